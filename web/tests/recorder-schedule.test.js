import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import RecorderView from '../src/components/RecorderView.vue'
import { formatElapsed, minuteOfDay } from '../src/components/time.js'
import { defaultConfig, freshHost, mountView, settle } from './support/host.js'

let host
let logs

beforeEach(() => {
  host = freshHost()
  vi.spyOn(window, 'alert').mockImplementation(() => {})
  logs = vi.spyOn(console, 'log').mockImplementation(() => {})
  // Only the clock and the interval timer are faked; promises still settle.
  vi.useFakeTimers({ toFake: ['Date', 'setInterval', 'clearInterval'] })
  vi.setSystemTime(new Date(2024, 0, 15, 9, 30, 5))
})

afterEach(() => {
  vi.useRealTimers()
})

async function tick(ms = 1000) {
  vi.advanceTimersByTime(ms)
  await settle()
}

describe('schedule', () => {
  it('a start time equal to the current minute starts at the first tick, once', async () => {
    const { wrapper } = await mountView(RecorderView, { config: defaultConfig({ scheduled_start: '09:30' }) })
    expect(host.callsOf('start_recording')).toHaveLength(0)
    await tick()
    expect(host.callsOf('start_recording')).toHaveLength(1)
    expect(logs).toHaveBeenCalledWith('计划录制触发:', '09:30')
    // Still not recording (no event came), but the minute was seen already.
    for (let i = 0; i < 50; i++) await tick()
    expect(host.callsOf('start_recording')).toHaveLength(1)
    expect(wrapper.emitted('save-config').at(-1)[0].scheduled_start).toBe('09:30')
  })

  it('does not start while a recording runs', async () => {
    await mountView(RecorderView, { config: defaultConfig({ scheduled_start: '09:30' }), isRecording: true })
    await tick()
    expect(host.callsOf('start_recording')).toHaveLength(0)
  })

  it('only a stop time stops the running recording at that minute and starts nothing', async () => {
    const { wrapper } = await mountView(RecorderView, {
      config: defaultConfig({ scheduled_end: '09:31' }),
      isRecording: true,
    })
    await tick()
    expect(host.callsOf('stop_recording')).toHaveLength(0)
    await tick(55_000) // 09:31:00
    expect(host.callsOf('stop_recording')).toHaveLength(1)
    expect(logs).toHaveBeenCalledWith('计划停止触发:', '09:31')
    expect(host.callsOf('start_recording')).toHaveLength(0)
    expect(wrapper.find('.dialog-title').text()).toBe('导出 GIF')
  })

  it('a stop time does nothing when no recording runs', async () => {
    await mountView(RecorderView, { config: defaultConfig({ scheduled_end: '09:30' }) })
    await tick()
    expect(host.callsOf('stop_recording')).toHaveLength(0)
  })

  it('acts again in a later minute that matches (the next day)', async () => {
    const { wrapper } = await mountView(RecorderView, { config: defaultConfig({ scheduled_start: '09:30' }) })
    await tick()
    await tick(24 * 3600 * 1000)
    expect(host.callsOf('start_recording')).toHaveLength(2)
    wrapper.unmount()
  })

  it('runs no timer without times, and stops its timer on unmount', async () => {
    const idle = await mountView(RecorderView)
    expect(vi.getTimerCount()).toBe(0)
    idle.wrapper.unmount()
    const { wrapper } = await mountView(RecorderView, { config: defaultConfig({ scheduled_start: '10:00' }) })
    expect(vi.getTimerCount()).toBe(1)
    wrapper.unmount()
    expect(vi.getTimerCount()).toBe(0)
  })

  it('uses the times it was made with; edits apply the next time the view is made', async () => {
    const { wrapper } = await mountView(RecorderView, { config: defaultConfig({ scheduled_start: '10:00' }) })
    const [start] = wrapper.findAll('input[type="time"]')
    await start.setValue('09:30')
    expect(wrapper.emitted('save-config').at(-1)[0].scheduled_start).toBe('09:30')
    await tick()
    expect(host.callsOf('start_recording')).toHaveLength(0)
    await start.setValue('')
    expect(wrapper.emitted('save-config').at(-1)[0].scheduled_start).toBeNull()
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
