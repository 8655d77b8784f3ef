// Saves the host refuses or cannot write, seen through the whole page: the user is told, every
// view goes back to what the host really holds, and a start that could not save does not start.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { mount } from '@vue/test-utils'
import App from '../src/App.vue'
import { bridge } from './support/fake-core.js'
import { defaultConfig, freshHost, settle, showView } from './support/host.js'

let host
let alerts
let errors
let wrapper

beforeEach(() => {
  window.location.hash = ''
  host = freshHost()
  alerts = vi.spyOn(window, 'alert').mockImplementation(() => {})
  errors = vi.spyOn(console, 'error').mockImplementation(() => {})
  vi.spyOn(console, 'log').mockImplementation(() => {})
})

afterEach(() => {
  wrapper?.unmount()
  wrapper = null
})

async function mountApp() {
  wrapper = mount(App, { attachTo: document.body })
  await settle()
  return wrapper
}

// A host that checks the types the way the real one does and can be told it cannot write.
function strictHost({ writeError = null } = {}) {
  const held = { current: defaultConfig() }
  host.answer('save_config', ({ config }) => {
    if (typeof config.bitrate_kbps !== 'number' || !Number.isInteger(config.bitrate_kbps)) {
      throw `invalid args \`config\` for command \`save_config\`: invalid type: ${JSON.stringify(config.bitrate_kbps)}, expected u32`
    }
    if (writeError) throw writeError
    held.current = structuredClone(config)
    return null
  })
  host.answer('get_config', () => structuredClone(held.current))
  return held
}

const button = (text) => wrapper.findAll('button').find((b) => b.text() === text)
const recorderSelects = () => wrapper.findAll('.recorder > .section select')
const bitrateField = () => wrapper.find('.recorder input[type="number"]')
const toSettings = () => showView(wrapper, 'settings')
const toRecorder = () => showView(wrapper, 'recorder')

describe('a save the host refuses', () => {
  it('alerts, and the recorder view shows the saved values again', async () => {
    strictHost()
    await mountApp()
    await recorderSelects()[2].setValue('60') // accepted
    await settle()
    await wrapper.findAll('.recorder input[type="checkbox"]')[0].setValue(false) // in place, unsaved
    await bitrateField().setValue('')
    await settle()

    expect(alerts).toHaveBeenCalledTimes(1)
    expect(alerts).toHaveBeenCalledWith(
      '保存配置失败: invalid args `config` for command `save_config`: invalid type: "", expected u32',
    )
    expect(errors).toHaveBeenCalledWith('保存配置失败:', expect.stringContaining('expected u32'))
    expect(bitrateField().element.value).toBe('4000')
    expect(recorderSelects()[2].element.value).toBe('60')
    expect(wrapper.findAll('.recorder input[type="checkbox"]')[0].element.checked).toBe(true)
    // Putting the fields back is not an edit: nothing more is sent.
    expect(host.callsOf('save_config')).toHaveLength(2)
  })

  it('the next edit sends the saved values, not the refused one', async () => {
    const held = strictHost()
    await mountApp()
    await bitrateField().setValue('4500.5')
    await settle()
    expect(alerts).toHaveBeenCalledTimes(1)
    await recorderSelects()[3].setValue('h265')
    await settle()
    expect(host.callsOf('save_config').at(-1).config).toMatchObject({ codec: 'h265', bitrate_kbps: 4000 })
    expect(held.current).toMatchObject({ codec: 'h265', bitrate_kbps: 4000 })
    expect(alerts).toHaveBeenCalledTimes(1)
  })

  it('typing on after an emptied field keeps the value the host accepted last', async () => {
    const held = strictHost()
    await mountApp()
    // The field is emptied and typed into before the host has answered anything.
    await bitrateField().setValue('')
    await bitrateField().setValue('6')
    await bitrateField().setValue('60')
    await settle()
    expect(alerts).toHaveBeenCalledTimes(1)
    expect(bitrateField().element.value).toBe('60')
    expect(held.current.bitrate_kbps).toBe(60)
  })

  it('the settings view shows what is saved after "保存设置" was refused, and so does the recorder view', async () => {
    strictHost()
    await mountApp()
    await toSettings()
    const [fps] = wrapper.findAll('.settings select')
    const [bitrate] = wrapper.findAll('.settings input[type="number"]')
    await fps.setValue('15')
    await bitrate.setValue('')
    await button('保存设置').trigger('click')
    await settle()
    expect(alerts).toHaveBeenCalledWith(expect.stringMatching(/^保存配置失败: invalid args/))
    expect(wrapper.find('.settings select').element.value).toBe('30')
    expect(wrapper.find('.settings input[type="number"]').element.value).toBe('4000')
    await toRecorder()
    expect(recorderSelects()[2].element.value).toBe('30')
    expect(bitrateField().element.value).toBe('4000')
  })

  it('a start whose save was refused does not start', async () => {
    await mountApp()
    host.fail('save_config', 'invalid args `config` for command `save_config`: invalid type: string "", expected u32')
    await button('开始录制').trigger('click')
    await settle()
    expect(host.callsOf('start_recording')).toHaveLength(0)
    expect(bridge.window('annotation').show).not.toHaveBeenCalled()
    expect(alerts).toHaveBeenCalledTimes(1)
    expect(alerts.mock.calls[0][0]).toMatch(/^保存配置失败: /)
  })
})

describe('a save the host cannot write', () => {
  it.each([
    ['a folder that cannot be made', '保存配置失败: Not a directory'],
    ['a full disk', '保存配置失败: No space left on device'],
  ])('after %s the alert gives the host\'s text once, and nothing starts', async (_, text) => {
    strictHost({ writeError: text })
    await mountApp()
    await recorderSelects()[2].setValue('24')
    await settle()
    expect(alerts).toHaveBeenLastCalledWith(text)
    expect(recorderSelects()[2].element.value).toBe('30')

    await button('开始录制').trigger('click')
    await settle()
    expect(alerts).toHaveBeenCalledTimes(2)
    expect(alerts).toHaveBeenLastCalledWith(text)
    expect(host.callsOf('start_recording')).toHaveLength(0)
    expect(wrapper.find('.status-text').text()).toBe('就绪')
  })

  it('a start whose save was written starts, after the save', async () => {
    strictHost()
    await mountApp()
    host.calls.length = 0
    await button('开始录制').trigger('click')
    await settle()
    expect(host.calls.map(([name]) => name)).toEqual(['save_config', 'start_recording'])
    expect(alerts).not.toHaveBeenCalled()
  })
})
