// A stop that could not save everything is told once, through the whole page: the host's
// notice is the one alert, whether the recorder view, the schedule or the tray asked.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { mount } from '@vue/test-utils'
import App from '../src/App.vue'
import { defaultConfig, freshHost, settle, showView } from './support/host.js'

const NOTICE = '录制已停止，但有内容未能保存为视频\n已保存的文件: 无\n未能编码的帧文件保留在: /var/tmp/zelvio-0/x/frames'
const FAILED = '编码失败（帧文件保留在 /var/tmp/zelvio-0/x/frames）: FFmpeg 编码失败: e'

let host
let alerts
let wrapper

beforeEach(() => {
  window.location.hash = ''
  host = freshHost()
  alerts = vi.spyOn(window, 'alert').mockImplementation(() => {})
  vi.spyOn(console, 'error').mockImplementation(() => {})
  vi.spyOn(console, 'log').mockImplementation(() => {})
  vi.useFakeTimers({ toFake: ['Date', 'setInterval', 'clearInterval'] })
  vi.setSystemTime(new Date(2024, 0, 15, 9, 30, 5))
})

afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  vi.useRealTimers()
})

// The host as the real one answers a stop whose last encode failed: every window leaves the
// recording, the notice follows, then the error answer.
async function mountRecording(overrides = {}) {
  host.answer('get_config', () => defaultConfig(overrides))
  host.answer('stop_recording', () => {
    host.fire('recording-stopped', null)
    host.fire('recording-notice', NOTICE)
    throw FAILED
  })
  wrapper = mount(App, { attachTo: document.body })
  await settle()
  host.fire('recording-started', null)
  await settle()
}

const status = () => wrapper.find('.status-text').text()

describe('a stop that kept frames', () => {
  it('asked from the recorder view: the notice alone, and the page is idle', async () => {
    await mountRecording()
    await wrapper.findAll('button').find((b) => b.text() === '停止').trigger('click')
    await settle()
    expect(alerts.mock.calls.map(([text]) => text)).toEqual([NOTICE])
    expect(status()).not.toBe('录制中')
    expect(wrapper.findAll('button').some((b) => b.text() === '开始录制')).toBe(true)
  })

  it('asked by the schedule while the settings view is shown: the notice alone', async () => {
    await mountRecording({ scheduled_end: '09:31' })
    await showView(wrapper, 'settings')
    vi.advanceTimersByTime(60 * 1000)
    await settle()
    expect(host.callsOf('stop_recording')).toHaveLength(1)
    expect(alerts.mock.calls.map(([text]) => text)).toEqual([NOTICE])
  })

  it('asked elsewhere (tray, hotkey): the notice alone', async () => {
    await mountRecording()
    host.fire('recording-stopped', null)
    host.fire('recording-notice', NOTICE)
    await settle()
    expect(alerts.mock.calls.map(([text]) => text)).toEqual([NOTICE])
  })
})
