import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { mount } from '@vue/test-utils'
import App from '../src/App.vue'
import { bridge } from './support/fake-core.js'
import { formatElapsed, minuteOfDay } from '../src/components/time.js'
import { defaultConfig, freshHost, settle, showView } from './support/host.js'

let host
let logs
let alerts
let wrapper

beforeEach(() => {
  window.location.hash = ''
  host = freshHost()
  alerts = vi.spyOn(window, 'alert').mockImplementation(() => {})
  vi.spyOn(console, 'error').mockImplementation(() => {})
  logs = vi.spyOn(console, 'log').mockImplementation(() => {})
  // Only the clock and the interval timer are faked; promises still settle.
  vi.useFakeTimers({ toFake: ['Date', 'setInterval', 'clearInterval'] })
  vi.setSystemTime(new Date(2024, 0, 15, 9, 30, 5))
})

afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  vi.useRealTimers()
})

// The page as the user has it, with the settings the host holds; the host's events follow
// the start and stop requests like the real ones do.
async function mountApp(overrides = {}) {
  const held = { current: defaultConfig(overrides) }
  host.answer('get_config', () => structuredClone(held.current))
  host.answer('save_config', ({ config }) => {
    held.current = structuredClone(config)
    return null
  })
  host.answer('start_recording', () => {
    queueMicrotask(() => host.fire('recording-started', null))
    return '录制已开始'
  })
  host.answer('stop_recording', () => {
    queueMicrotask(() => host.fire('recording-stopped', null))
    return '/home/u1/Desktop/Kavrel/录屏_20240101_120000.mp4'
  })
  wrapper = mount(App, { attachTo: document.body })
  await settle()
  return held
}

async function tick(ms = 1000) {
  vi.advanceTimersByTime(ms)
  await settle()
}

// Runs the clock to the first second of `minute` ("HH:MM") of the same day.
async function until(minute) {
  const [h, m] = minute.split(':').map(Number)
  const target = new Date(Date.now())
  target.setHours(h, m, 0, 0)
  await tick(target.getTime() - Date.now())
}

const timeFields = () => wrapper.findAll('.recorder input[type="time"]')
const status = () => wrapper.find('.status-text').text()
const toSettings = () => showView(wrapper, 'settings')
const toRecorder = () => showView(wrapper, 'recorder')

describe('schedule: the times as stored', () => {
  it('a start time equal to the current minute starts at the first tick, once', async () => {
    await mountApp({ scheduled_start: '09:30' })
    expect(host.callsOf('start_recording')).toHaveLength(0)
    await tick()
    expect(host.callsOf('start_recording')).toHaveLength(1)
    expect(logs).toHaveBeenCalledWith('计划录制触发:', '09:30')
    expect(status()).toBe('录制中')
    // Stopped by hand within the same minute: the minute was seen already.
    host.fire('recording-stopped', null)
    for (let i = 0; i < 50; i++) await tick()
    expect(host.callsOf('start_recording')).toHaveLength(1)
  })

  it('does not start while a recording runs', async () => {
    await mountApp({ scheduled_start: '09:31' })
    host.fire('recording-started', null)
    await settle()
    await until('09:31')
    expect(host.callsOf('start_recording')).toHaveLength(0)
  })

  it('only a stop time stops the running recording at that minute and starts nothing', async () => {
    await mountApp({ scheduled_end: '09:31' })
    host.fire('recording-started', null)
    await tick()
    expect(host.callsOf('stop_recording')).toHaveLength(0)
    await until('09:31')
    expect(host.callsOf('stop_recording')).toHaveLength(1)
    expect(logs).toHaveBeenCalledWith('计划停止触发:', '09:31')
    expect(host.callsOf('start_recording')).toHaveLength(0)
    // The recorder view's own stop action ran: its GIF dialog is offered.
    expect(wrapper.find('.dialog-title').text()).toBe('导出 GIF')
  })

  it('a stop time does nothing when no recording runs', async () => {
    await mountApp({ scheduled_end: '09:30' })
    await tick()
    expect(host.callsOf('stop_recording')).toHaveLength(0)
  })

  it('acts again in a later minute that matches (the next day)', async () => {
    await mountApp({ scheduled_start: '09:30', scheduled_end: '09:32' })
    await tick()
    await until('09:32')
    expect(host.callsOf('stop_recording')).toHaveLength(1)
    await tick(24 * 3600 * 1000)
    expect(host.callsOf('start_recording')).toHaveLength(2)
  })

  it('runs no timer without times, and stops its timer when the page goes', async () => {
    await mountApp()
    expect(vi.getTimerCount()).toBe(0)
    wrapper.unmount()
    await mountApp({ scheduled_start: '10:00' })
    expect(vi.getTimerCount()).toBe(1)
    wrapper.unmount()
    wrapper = null
    expect(vi.getTimerCount()).toBe(0)
  })
})

describe('schedule: the times as edited', () => {
  it('a start time typed in starts at that minute', async () => {
    await mountApp()
    await timeFields()[0].setValue('09:32')
    await until('09:31')
    expect(host.callsOf('start_recording')).toHaveLength(0)
    await until('09:32')
    expect(host.callsOf('start_recording')).toHaveLength(1)
    expect(host.callsOf('save_config').at(-1).config.scheduled_start).toBe('09:32')
  })

  it('a changed start time starts at the new minute, not the old one', async () => {
    await mountApp({ scheduled_start: '09:31' })
    await timeFields()[0].setValue('09:33')
    await until('09:31')
    expect(host.callsOf('start_recording')).toHaveLength(0)
    await until('09:33')
    expect(host.callsOf('start_recording')).toHaveLength(1)
  })

  it.each([
    ['start', 0, { scheduled_start: '09:31' }, 'start_recording', false],
    ['stop', 1, { scheduled_end: '09:31' }, 'stop_recording', true],
  ])('a cleared %s time does nothing at its old minute, and the timer ends', async (_, field, times, command, recording) => {
    await mountApp(times)
    await timeFields()[field].setValue('')
    expect(vi.getTimerCount()).toBe(0)
    if (recording) host.fire('recording-started', null)
    await settle()
    await until('09:31')
    expect(host.callsOf(command)).toHaveLength(0)
  })

  it('a stop time typed while recording stops at that minute', async () => {
    await mountApp()
    await timeFields()[1].setValue('09:31')
    host.fire('recording-started', null)
    await settle()
    await until('09:31')
    expect(host.callsOf('stop_recording')).toHaveLength(1)
  })

  it('a time whose save the host refused is not followed', async () => {
    await mountApp({ scheduled_start: '09:31' })
    host.fail('save_config', '保存配置失败: Not a directory')
    await timeFields()[0].setValue('09:32')
    await settle()
    expect(alerts).toHaveBeenCalledWith('保存配置失败: Not a directory')
    expect(timeFields()[0].element.value).toBe('09:31')
    host.answer('save_config', null)
    await until('09:31')
    expect(host.callsOf('start_recording')).toHaveLength(1)
  })
})

describe('schedule: whichever view is shown', () => {
  it('starts and stops while the settings view is shown', async () => {
    await mountApp({ scheduled_start: '09:31', scheduled_end: '09:33' })
    await toSettings()
    await until('09:31')
    expect(host.callsOf('start_recording')).toHaveLength(1)
    expect(status()).toBe('录制中')
    // Annotation is on in the saved settings: the overlay comes up as after a start by hand.
    expect(bridge.window('annotation').show).toHaveBeenCalledTimes(1)
    await until('09:33')
    expect(host.callsOf('stop_recording')).toHaveLength(1)
    expect(status()).toBe('就绪')
    expect(bridge.window('annotation').hide).toHaveBeenCalled()
    expect(alerts).not.toHaveBeenCalled()
  })

  it('a start from the settings view records with the saved settings, without saving', async () => {
    await mountApp({ scheduled_start: '09:31', enable_annotation: false })
    await toSettings()
    const saves = host.callsOf('save_config').length
    await until('09:31')
    expect(host.callsOf('start_recording')).toHaveLength(1)
    expect(host.callsOf('save_config')).toHaveLength(saves)
    expect(bridge.window('annotation').show).not.toHaveBeenCalled()
  })

  it('a time typed in, then a switch of views, still starts at that minute', async () => {
    await mountApp()
    await timeFields()[0].setValue('09:31')
    await toSettings()
    await toRecorder()
    await toSettings()
    await until('09:31')
    expect(host.callsOf('start_recording')).toHaveLength(1)
  })

  it('switching views does not repeat an action within its minute', async () => {
    await mountApp({ scheduled_start: '09:30' })
    await tick()
    expect(host.callsOf('start_recording')).toHaveLength(1)
    host.fire('recording-stopped', null)
    await toSettings()
    await toRecorder()
    for (let i = 0; i < 5; i++) await tick()
    expect(host.callsOf('start_recording')).toHaveLength(1)
  })

  it('alerts a scheduled start the host refuses while the settings view is shown', async () => {
    await mountApp({ scheduled_start: '09:31' })
    host.fail('start_recording', '录制已在进行中')
    await toSettings()
    await until('09:31')
    expect(alerts).toHaveBeenCalledWith('开始录制失败: 录制已在进行中')
  })
})

describe('time texts', () => {
  it.each([
    [0, '00:00'],
    [5, '00:05'],
    [65, '01:05'],
    [3599, '59:59'],
    [3725, '62:05'],
    [360000, '6000:00'],
  ])('%i s shows as %s', (secs, text) => {
    expect(formatElapsed(secs)).toBe(text)
  })

  it.each([
    [new Date(2024, 0, 1, 0, 0), '00:00'],
    [new Date(2024, 0, 1, 9, 5, 59), '09:05'],
    [new Date(2024, 0, 1, 23, 59), '23:59'],
  ])('%s is the minute %s', (date, text) => {
    expect(minuteOfDay(date)).toBe(text)
  })
})
