// The pause hotkey pauses and resumes without telling the page; the page still has to offer
// the button that does what it says.
import { beforeEach, afterEach, describe, expect, it, vi } from 'vitest'
import { mount } from '@vue/test-utils'
import App from '../src/App.vue'
import { freshHost, settle } from './support/host.js'

let host
let alerts
let wrapper
let recorder

beforeEach(async () => {
  window.location.hash = ''
  host = freshHost()
  alerts = vi.spyOn(window, 'alert').mockImplementation(() => {})
  vi.spyOn(console, 'error').mockImplementation(() => {})
  vi.spyOn(console, 'log').mockImplementation(() => {})
  // The host's recorder: the page's requests and the hotkey both change it.
  recorder = { isRecording: false, isPaused: false }
  host.answer('get_recording_status', () => ({ elapsedSecs: 3, frameCount: 42, ...recorder }))
  host.answer('pause_recording', () => {
    if (recorder.isPaused) throw '已暂停'
    recorder.isPaused = true
    return '录制已暂停'
  })
  host.answer('resume_recording', () => {
    if (!recorder.isPaused) throw '未暂停'
    recorder.isPaused = false
    return '录制已恢复'
  })
  wrapper = mount(App, { attachTo: document.body })
  await settle()
  recorder.isRecording = true
  host.fire('recording-started', null)
  await settle()
})

afterEach(() => wrapper.unmount())

const hotkey = () => {
  recorder.isPaused = !recorder.isPaused
}
const amber = () => wrapper.find('.btn-amber')
const status = () => wrapper.find('.status-text').text()

describe('pause state after the pause hotkey', () => {
  it('a hotkey pause: the refused "暂停" turns into "恢复" without an error', async () => {
    hotkey()
    expect(amber().text()).toBe('暂停') // nothing told the page yet
    await amber().trigger('click')
    await settle()
    expect(alerts).not.toHaveBeenCalled()
    expect(amber().text()).toBe('恢复')
    expect(status()).toBe('已暂停')
    await amber().trigger('click')
    await settle()
    expect(recorder.isPaused).toBe(false)
    expect(amber().text()).toBe('暂停')
    expect(status()).toBe('录制中')
  })

  it('a hotkey resume shows at the next frame the host reports', async () => {
    await amber().trigger('click')
    await settle()
    expect(amber().text()).toBe('恢复')
    hotkey()
    host.fire('recording-progress', { frame: 43, elapsed_secs: 4 })
    await settle()
    expect(amber().text()).toBe('暂停')
    expect(status()).toBe('录制中')
    expect(alerts).not.toHaveBeenCalled()
  })

  it('a frame reported just before the page\'s own pause leaves it paused', async () => {
    await amber().trigger('click')
    await settle()
    host.fire('recording-progress', { frame: 41, elapsed_secs: 3 })
    await settle()
    expect(amber().text()).toBe('恢复')
    expect(status()).toBe('已暂停')
  })

  it('asks the host once for a burst of frames', async () => {
    await amber().trigger('click')
    await settle()
    hotkey()
    for (let frame = 0; frame < 5; frame++) host.fire('recording-progress', { frame, elapsed_secs: 4 })
    await settle()
    expect(host.callsOf('get_recording_status')).toHaveLength(1)
    // Frames of a running recording the page knows to be running ask nothing.
    for (let frame = 5; frame < 10; frame++) host.fire('recording-progress', { frame, elapsed_secs: 4 })
    await settle()
    expect(host.callsOf('get_recording_status')).toHaveLength(1)
  })
})
