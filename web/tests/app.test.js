import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { mount } from '@vue/test-utils'
import App from '../src/App.vue'
import { bridge } from './support/fake-core.js'
import { defaultConfig, freshHost, settle } from './support/host.js'

let host
let errors

beforeEach(() => {
  window.location.hash = ''
  document.documentElement.classList.remove('annotation')
  host = freshHost()
  errors = vi.spyOn(console, 'error').mockImplementation(() => {})
  vi.spyOn(console, 'log').mockImplementation(() => {})
})

afterEach(() => {
  window.location.hash = ''
})

async function mountApp() {
  const wrapper = mount(App, { attachTo: document.body })
  await settle()
  return wrapper
}

const statusText = (wrapper) => wrapper.find('.status-text').text()
const dotClasses = (wrapper) => wrapper.find('.dot').classes()

describe('root: settings load and save', () => {
  it('loads the settings once and shows the recorder view only after they arrived', async () => {
    let release
    host.answer('get_config', () => new Promise((resolve) => (release = resolve)))
    const wrapper = mount(App, { attachTo: document.body })
    await settle()
    expect(wrapper.find('.recorder').exists()).toBe(false)
    release(defaultConfig())
    await settle()
    expect(wrapper.find('.recorder').exists()).toBe(true)
    expect(host.callsOf('get_config')).toHaveLength(1)
    wrapper.unmount()
  })

  it('keeps the content empty but sidebar and status working when get_config fails', async () => {
    host.fail('get_config', '读取失败')
    const wrapper = await mountApp()
    expect(errors).toHaveBeenCalledWith('加载配置失败:', '读取失败')
    expect(wrapper.find('.content').text()).toBe('')
    // The subscriptions are made all the same.
    host.fire('recording-started', null)
    await settle()
    expect(statusText(wrapper)).toBe('录制中')
    await wrapper.findAll('.nav-item')[1].trigger('click')
    expect(wrapper.find('.nav-item.active').text()).toBe('设置')
    expect(wrapper.find('.content').text()).toBe('')
    wrapper.unmount()
  })

  it('sends a view\'s save-config with save_config and goes back to the saved object when the host refuses it', async () => {
    vi.spyOn(window, 'alert').mockImplementation(() => {})
    const wrapper = await mountApp()
    host.fail('save_config', 'invalid type: string "", expected u32')
    const recorder = wrapper.findComponent({ name: 'RecorderView' })
    const refused = { ...defaultConfig(), bitrate_kbps: '' }
    recorder.vm.$emit('save-config', refused)
    await settle()
    expect(host.callsOf('save_config').at(-1)).toEqual({ config: refused })
    expect(errors).toHaveBeenCalledWith('保存配置失败:', 'invalid type: string "", expected u32')
    expect(window.alert).toHaveBeenCalledWith('保存配置失败: invalid type: string "", expected u32')
    // The next save carries the saved value, not the refused one.
    host.answer('save_config', null)
    await wrapper.findAll('.nav-item')[1].trigger('click')
    await wrapper.find('.btn-save').trigger('click')
    await settle()
    expect(host.callsOf('save_config').at(-1).config.bitrate_kbps).toBe(4000)
    wrapper.unmount()
  })

  it('shows the settings view fed from the latest saved object, and a fresh recorder view on return', async () => {
    const wrapper = await mountApp()
    const fps = wrapper.findAll('select')[2]
    await fps.setValue('60')
    await wrapper.findAll('.nav-item')[1].trigger('click')
    await settle()
    expect(wrapper.find('.settings select').element.value).toBe('60')
    await wrapper.findAll('.nav-item')[0].trigger('click')
    await settle()
    expect(wrapper.findAll('.recorder select')[2].element.value).toBe('60')
    wrapper.unmount()
  })
})

describe('root: recording from the recorder view', () => {
  it('sends the save before the start request', async () => {
    vi.spyOn(window, 'alert').mockImplementation(() => {})
    const wrapper = await mountApp()
    host.calls.length = 0
    await wrapper.findAll('button').find((b) => b.text() === '开始录制').trigger('click')
    await settle()
    expect(host.calls.map(([name]) => name)).toEqual(['save_config', 'start_recording'])
    expect(host.callsOf('save_config')[0].config.capture_mode).toBe('region')
    wrapper.unmount()
  })

  it('forgets the last recording when the user leaves the view and comes back', async () => {
    vi.spyOn(window, 'alert').mockImplementation(() => {})
    const wrapper = await mountApp()
    host.fire('recording-started', null)
    await settle()
    await wrapper.findAll('button').find((b) => b.text() === '停止').trigger('click')
    await settle()
    expect(wrapper.find('.btn-upload').exists()).toBe(true)
    await wrapper.find('.modal-layer').trigger('click')
    await wrapper.findAll('.nav-item')[1].trigger('click')
    await wrapper.findAll('.nav-item')[0].trigger('click')
    await settle()
    expect(wrapper.find('.btn-upload').exists()).toBe(false)
    expect(wrapper.find('.dialog').exists()).toBe(false)
    wrapper.unmount()
  })
})

describe('root: recording status from the host events', () => {
  it('follows started, paused and stopped', async () => {
    const wrapper = await mountApp()
    expect(statusText(wrapper)).toBe('就绪')
    expect(dotClasses(wrapper)).not.toContain('recording')

    host.fire('recording-started', null)
    await settle()
    expect(statusText(wrapper)).toBe('录制中')
    expect(dotClasses(wrapper)).toContain('recording')

    await wrapper.find('.btn-amber').trigger('click') // 暂停
    await settle()
    expect(statusText(wrapper)).toBe('已暂停')
    expect(dotClasses(wrapper)).toContain('paused')
    expect(wrapper.find('.btn-amber').text()).toBe('恢复')

    // A new start clears the pause.
    host.fire('recording-started', null)
    await settle()
    expect(statusText(wrapper)).toBe('录制中')

    host.fire('recording-stopped', null)
    await settle()
    expect(statusText(wrapper)).toBe('就绪')
    expect(dotClasses(wrapper)).toEqual(['dot'])
    wrapper.unmount()
  })

  it('hides the annotation window at every stop, also one made from the tray or a hotkey', async () => {
    const wrapper = await mountApp()
    await wrapper.findAll('.nav-item')[1].trigger('click') // no recorder view shown
    host.fire('recording-started', null)
    expect(bridge.window('annotation').hide).not.toHaveBeenCalled()
    host.fire('recording-stopped', null)
    await settle()
    expect(bridge.window('annotation').hide).toHaveBeenCalledTimes(1)
    bridge.window('annotation').hide.mockRejectedValue('gone')
    host.fire('recording-stopped', null)
    await settle()
    expect(errors).toHaveBeenCalledWith('隐藏标注窗口失败:', 'gone')
    wrapper.unmount()
  })

  it('subscribes in order, logs completion and progress, and releases everything on unmount', async () => {
    const logs = vi.spyOn(console, 'log').mockImplementation(() => {})
    // Without settings no view mounts, so only the root subscribes.
    host.fail('get_config', 'x')
    const wrapper = await mountApp()
    expect(host.listenCalls).toEqual([
      'recording-started',
      'recording-stopped',
      'recording-complete',
      'recording-progress',
      'recording-notice',
    ])
    host.fire('recording-complete', '/tmp/a.mp4')
    expect(logs).toHaveBeenCalledWith('录制完成:', '/tmp/a.mp4')
    host.fire('recording-progress', { frame: 3, elapsed_secs: 1 })
    expect(logs).toHaveBeenCalledWith('录制进度:', { frame: 3, elapsed_secs: 1 })
    const alerts = vi.spyOn(window, 'alert').mockImplementation(() => {})
    host.fire('recording-notice', '未录制声音: 未找到音频输入设备')
    expect(alerts).toHaveBeenCalledTimes(1)
    expect(alerts).toHaveBeenCalledWith('未录制声音: 未找到音频输入设备')
    wrapper.unmount()
    for (const name of ['recording-started', 'recording-stopped', 'recording-complete', 'recording-progress', 'recording-notice']) {
      expect(host.listenerCount(name)).toBe(0)
    }
  })

  it('stops subscribing at the first failed subscription and keeps the earlier ones', async () => {
    host.failingListens.set('recording-complete', 'listen refused')
    host.fail('get_config', 'x')
    const wrapper = await mountApp()
    expect(errors).toHaveBeenCalledWith('事件监听失败:', 'listen refused')
    expect(host.listenerCount('recording-started')).toBe(1)
    expect(host.listenerCount('recording-stopped')).toBe(1)
    expect(host.listenCalls).not.toContain('recording-progress')
    wrapper.unmount()
  })
})

describe('root: annotation window', () => {
  it('shows only the overlay, goes full-screen and focused, and never loads settings or subscribes', async () => {
    window.location.hash = '#annotation'
    host.currentLabel = 'annotation'
    const wrapper = await mountApp()
    expect(wrapper.find('.overlay').exists()).toBe(true)
    expect(wrapper.find('.sidebar').exists()).toBe(false)
    expect(document.documentElement.classList.contains('annotation')).toBe(true)
    const win = bridge.window('annotation')
    expect(win.setFullscreen).toHaveBeenCalledWith(true)
    expect(win.setFocus).toHaveBeenCalled()
    expect(host.callsOf('get_config')).toHaveLength(0)
    expect(host.listenCalls).toHaveLength(0)
    wrapper.unmount()
  })

  it('logs a refused full-screen request and still shows the overlay', async () => {
    window.location.hash = '#annotation'
    host.currentLabel = 'annotation'
    bridge.window('annotation').setFullscreen.mockRejectedValue('no fullscreen')
    const wrapper = await mountApp()
    expect(errors).toHaveBeenCalledWith('全屏失败:', 'no fullscreen')
    expect(errors).toHaveBeenCalledWith('标注窗口全屏失败:', 'no fullscreen')
    expect(wrapper.find('canvas').exists()).toBe(true)
    wrapper.unmount()
  })
})
