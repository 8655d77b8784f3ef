// A pause made with the hotkey tells the page nothing; the frames stop, and the page finds out
// from the host, so the pause button offers the resume without being pressed first.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { mount } from '@vue/test-utils'
import App from '../src/App.vue'
import { freshHost, settle } from './support/host.js'

let host
let wrapper
let recorder

beforeEach(async () => {
  vi.useFakeTimers({ toFake: ['Date', 'setInterval', 'clearInterval'] })
  window.location.hash = ''
  host = freshHost()
  vi.spyOn(window, 'alert').mockImplementation(() => {})
  vi.spyOn(console, 'log').mockImplementation(() => {})
  recorder = { isRecording: true, isPaused: false }
  host.answer('get_recording_status', () => ({ elapsedSecs: 3, frameCount: 42, ...recorder }))
  wrapper = mount(App, { attachTo: document.body })
  await settle()
  host.fire('recording-started', null)
  await settle()
})

afterEach(() => {
  wrapper.unmount()
  vi.useRealTimers()
})

const amber = () => wrapper.find('.btn-amber')
const asked = () => host.callsOf('get_recording_status').length

async function pass(ms) {
  vi.advanceTimersByTime(ms)
  await settle()
}

describe('pause state while frames stop coming', () => {
  it('a hotkey pause shows as soon as the frames have stopped for a moment', async () => {
    recorder.isPaused = true // the hotkey: no event, no more frames
    await pass(1000)
    expect(amber().text()).toBe('暂停')
    await pass(1000)
    expect(amber().text()).toBe('恢复')
    expect(wrapper.find('.status-text').text()).toBe('已暂停')
  })

  it('frames that keep coming are never asked about, and a paused page asks nothing', async () => {
    for (let frame = 0; frame < 10; frame += 1) {
      host.fire('recording-progress', { frame, elapsed_secs: 0 })
      await pass(500)
    }
    expect(asked()).toBe(0)
    recorder.isPaused = true
    await pass(2000)
    const afterPause = asked()
    expect(afterPause).toBe(1)
    await pass(6000)
    expect(asked()).toBe(afterPause)
  })
})
