import { beforeEach, describe, expect, it, vi } from 'vitest'
import RecorderView from '../src/components/RecorderView.vue'
import { bridge } from './support/fake-core.js'
import { defaultConfig, freshHost, mountView, savedConfigs, settle } from './support/host.js'

let host
let alerts
let errors

beforeEach(() => {
  host = freshHost()
  alerts = vi.spyOn(window, 'alert').mockImplementation(() => {})
  errors = vi.spyOn(console, 'error').mockImplementation(() => {})
})

const button = (wrapper, text) => wrapper.findAll('button').find((b) => b.text() === text)

describe('start action', () => {
  it('saves the view\'s values first, then starts, then shows and focuses the annotation window', async () => {
    const { wrapper } = await mountView(RecorderView, {
      config: defaultConfig({ monitor_id: 1, resolution: '4k', scheduled_start: '08:00' }),
    })
    await wrapper.findAll('select')[1].setValue('1') // monitor
    await wrapper.findAll('select')[4].setValue('4k') // resolution
    host.calls.length = 0
    const before = savedConfigs(wrapper).length
    await button(wrapper, '开始录制').trigger('click')
    await settle()

    const started = savedConfigs(wrapper).slice(before)
    expect(started).toHaveLength(1)
    expect(started[0]).toMatchObject({
      capture_mode: 'region',
      capture_region: null,
      fps: 30,
      codec: 'h264',
      bitrate_kbps: 4000,
      monitor_id: 1,
      resolution: '4k',
      enable_annotation: true,
      scheduled_start: '08:00',
      scheduled_end: null,
    })
    expect(host.calls.map(([name]) => name)).toContain('start_recording')
    const overlay = bridge.window('annotation')
    expect(overlay.show).toHaveBeenCalledTimes(1)
    expect(overlay.setFocus).toHaveBeenCalledTimes(1)
    expect(overlay.show.mock.invocationCallOrder[0]).toBeLessThan(overlay.setFocus.mock.invocationCallOrder[0])
    expect(alerts).not.toHaveBeenCalled()
  })

  it('ignores the stored monitor and resolution until the user picks them', async () => {
    const { wrapper } = await mountView(RecorderView, { config: defaultConfig({ monitor_id: 1, resolution: '4k' }) })
    await button(wrapper, '开始录制').trigger('click')
    await settle()
    expect(savedConfigs(wrapper).at(-1)).toMatchObject({ monitor_id: 0, resolution: '1080p' })
  })

  it('does not touch the annotation window when annotation is off', async () => {
    const { wrapper } = await mountView(RecorderView, { config: defaultConfig({ enable_annotation: false }) })
    await button(wrapper, '开始录制').trigger('click')
    await settle()
    expect(host.callsOf('start_recording')).toHaveLength(1)
    expect(bridge.window('annotation').show).not.toHaveBeenCalled()
  })

  it('alerts a refused start and shows no overlay', async () => {
    host.fail('start_recording', '录制已在进行中')
    const { wrapper } = await mountView(RecorderView)
    await button(wrapper, '开始录制').trigger('click')
    await settle()
    expect(alerts).toHaveBeenCalledWith('开始录制失败: 录制已在进行中')
    expect(bridge.window('annotation').show).not.toHaveBeenCalled()
  })

  it('logs a failure to show the overlay without alerting', async () => {
    bridge.window('annotation').show.mockRejectedValue('window gone')
    const { wrapper } = await mountView(RecorderView)
    await button(wrapper, '开始录制').trigger('click')
    await settle()
    expect(errors).toHaveBeenCalledWith('显示标注窗口失败:', 'window gone')
    expect(alerts).not.toHaveBeenCalled()
  })
})

describe('stop action', () => {
  it('keeps the final path, opens the GIF dialog and hides the annotation window', async () => {
    const { wrapper } = await mountView(RecorderView, { isRecording: true })
    expect(wrapper.find('.dialog').exists()).toBe(false)
    await button(wrapper, '停止').trigger('click')
    await settle()
    expect(wrapper.find('.dialog-title').text()).toBe('导出 GIF')
    expect(bridge.window('annotation').hide).toHaveBeenCalledTimes(1)
    expect(button(wrapper, '直传').exists()).toBe(true)
  })

  it('hides the annotation window also when annotation is off', async () => {
    const { wrapper } = await mountView(RecorderView, {
      isRecording: true,
      config: defaultConfig({ enable_annotation: false }),
    })
    await button(wrapper, '停止').trigger('click')
    await settle()
    expect(bridge.window('annotation').hide).toHaveBeenCalledTimes(1)
  })

  it('alerts a failed stop, opens no dialog and leaves the overlay alone', async () => {
    host.fail('stop_recording', '没有正在进行的录制')
    const { wrapper } = await mountView(RecorderView, { isRecording: true })
    await button(wrapper, '停止').trigger('click')
    await settle()
    expect(alerts).toHaveBeenCalledWith('停止录制失败: 没有正在进行的录制')
    expect(wrapper.find('.dialog').exists()).toBe(false)
    expect(bridge.window('annotation').hide).not.toHaveBeenCalled()
    expect(button(wrapper, '直传')).toBeUndefined()
  })

  it('a failed stop that ended the recording tells every window, before the alert', async () => {
    // The host tells every window before it answers, as the real one does.
    host.answer('stop_recording', () => {
      host.fire('recording-stopped', null)
      throw '编码失败（帧文件保留在 /var/tmp/zelvio-0/x/frames）: FFmpeg 编码失败: e'
    })
    const order = []
    await bridge.listen('recording-stopped', (event) => order.push(['event', event.payload]))
    alerts.mockImplementation((text) => order.push(['alert', text]))
    const { wrapper } = await mountView(RecorderView, { isRecording: true })
    await button(wrapper, '停止').trigger('click')
    await settle()
    expect(order).toEqual([
      ['event', null],
      ['alert', '停止录制失败: 编码失败（帧文件保留在 /var/tmp/zelvio-0/x/frames）: FFmpeg 编码失败: e'],
    ])
    expect(wrapper.find('.dialog').exists()).toBe(false)
  })

  it('a failed stop while the host still records tells no window', async () => {
    host.fail('stop_recording', '编码器未初始化')
    const stopped = vi.fn()
    await bridge.listen('recording-stopped', stopped)
    const { wrapper } = await mountView(RecorderView, { isRecording: true })
    await button(wrapper, '停止').trigger('click')
    await settle()
    expect(stopped).not.toHaveBeenCalled()
    expect(alerts).toHaveBeenCalledWith('停止录制失败: 编码器未初始化')
  })

  it('logs a failure to hide the overlay and still opens the dialog', async () => {
    bridge.window('annotation').hide.mockRejectedValue('hide refused')
    const { wrapper } = await mountView(RecorderView, { isRecording: true })
    await button(wrapper, '停止').trigger('click')
    await settle()
    expect(errors).toHaveBeenCalledWith('隐藏标注窗口失败:', 'hide refused')
    expect(wrapper.find('.dialog').exists()).toBe(true)
  })
})

describe('pause and resume', () => {
  it.each([
    ['暂停', false, 'pause_recording', true],
    ['恢复', true, 'resume_recording', false],
  ])('"%s" invokes the host and reports the new paused state', async (label, isPaused, command, reported) => {
    const { wrapper } = await mountView(RecorderView, { isRecording: true, isPaused })
    await button(wrapper, label).trigger('click')
    await settle()
    expect(host.callsOf(command)).toHaveLength(1)
    expect(wrapper.emitted('pause-changed')).toEqual([[reported]])
  })

  it.each([
    ['暂停', false, 'pause_recording', '暂停失败: 未在录制'],
    ['恢复', true, 'resume_recording', '恢复失败: 未在录制'],
  ])('a refused "%s" alerts and leaves the paused state when the host state cannot be read', async (label, isPaused, command, text) => {
    host.fail(command, '未在录制')
    const { wrapper } = await mountView(RecorderView, { isRecording: true, isPaused })
    await button(wrapper, label).trigger('click')
    await settle()
    expect(alerts).toHaveBeenCalledWith(text)
    expect(wrapper.emitted('pause-changed')).toBeUndefined()
  })

  it.each([
    ['暂停 refused as already paused', '暂停', false, 'pause_recording', '已暂停', { isRecording: true, isPaused: true }, [[true]], null],
    ['恢复 refused as not paused', '恢复', true, 'resume_recording', '未暂停', { isRecording: true, isPaused: false }, [[false]], null],
    ['暂停 refused with another pause state', '暂停', false, 'pause_recording', '已暂停', { isRecording: true, isPaused: false }, [[false]], '暂停失败: 已暂停'],
    ['恢复 refused with no recording', '恢复', true, 'resume_recording', '未在录制', { isRecording: false, isPaused: false }, undefined, '恢复失败: 未在录制'],
  ])('%s: follows the host\'s state', async (_, label, isPaused, command, error, status, reported, alert) => {
    host.fail(command, error)
    host.answer('get_recording_status', { elapsedSecs: 1, frameCount: 2, ...status })
    const { wrapper } = await mountView(RecorderView, { isRecording: true, isPaused })
    await button(wrapper, label).trigger('click')
    await settle()
    expect(wrapper.emitted('pause-changed')).toEqual(reported)
    if (alert) expect(alerts).toHaveBeenCalledWith(alert)
    else expect(alerts).not.toHaveBeenCalled()
  })
})

describe('one alert for a stop that did not save everything', () => {
  const NOTICE = '录制已停止，但有内容未能保存为视频\n已保存的文件: /out/录屏_1.mp4\n未能编码的帧文件保留在: /var/tmp/zelvio-0/x/frames-2'
  // What the host sends before its answer, and the answer; the host's notice is the root's to
  // show, so the view alerts only a refusal that came without one.
  it.each([
    ['a saved stop with kept frames', ['recording-stopped', 'recording-complete', 'recording-notice'], null, [], true],
    ['a failed last encode with its notice', ['recording-stopped', 'recording-notice'], '编码失败（帧文件保留在 /x）: e', [], false],
    ['a refusal without a notice', [], '未在录制', ['停止录制失败: 未在录制'], false],
  ])('%s', async (_, events, error, expected, dialog) => {
    host.answer('stop_recording', () => {
      for (const name of events) host.fire(name, name === 'recording-notice' ? NOTICE : '/out/录屏_1.mp4')
      if (error) throw error
      return '/out/录屏_1.mp4'
    })
    const { wrapper } = await mountView(RecorderView, { isRecording: true })
    await button(wrapper, '停止').trigger('click')
    await settle()
    expect(alerts.mock.calls.map(([text]) => text)).toEqual(expected)
    expect(wrapper.find('.dialog').exists()).toBe(dialog)
  })

  it('a notice of an earlier stop does not silence the next refusal', async () => {
    host.answer('stop_recording', () => {
      host.fire('recording-notice', NOTICE)
      return '/out/录屏_1.mp4'
    })
    const { wrapper } = await mountView(RecorderView, { isRecording: true })
    await button(wrapper, '停止').trigger('click')
    await settle()
    host.fail('stop_recording', '未在录制')
    await button(wrapper, '停止').trigger('click')
    await settle()
    expect(alerts.mock.calls.map(([text]) => text)).toEqual(['停止录制失败: 未在录制'])
  })
})
