import { beforeEach, describe, expect, it, vi } from 'vitest'
import RecorderView from '../src/components/RecorderView.vue'
import { DEFAULT_UPLOAD_URL } from '../src/config/maker.js'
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
const selects = (wrapper) => wrapper.findAll('.recorder > .section select')
const bitrateField = (wrapper) => wrapper.find('input[type="number"]')

describe('initial values', () => {
  it.each([
    [{}, ['region', '30', 'h264', '4000']],
    [{ capture_mode: '', fps: 60, codec: 'h265', bitrate_kbps: 8000 }, ['region', '60', 'h265', '8000']],
    [{ capture_mode: 'fullscreen' }, ['fullscreen', '30', 'h264', '4000']],
  ])('settings %j show as %j', async (overrides, [mode, fps, codec, bitrate]) => {
    const { wrapper } = await mountView(RecorderView, { config: defaultConfig(overrides) })
    const [modeSelect, , fpsSelect, codecSelect] = selects(wrapper)
    expect([modeSelect.element.value, fpsSelect.element.value, codecSelect.element.value]).toEqual([mode, fps, codec])
    expect(bitrateField(wrapper).element.value).toBe(bitrate)
  })

  it('falls back when keys are missing', async () => {
    const config = defaultConfig()
    for (const key of ['capture_mode', 'fps', 'codec', 'bitrate_kbps', 'enable_annotation']) delete config[key]
    const { wrapper } = await mountView(RecorderView, { config })
    await button(wrapper, '开始录制').trigger('click')
    await settle()
    expect(savedConfigs(wrapper).at(-1)).toMatchObject({
      capture_mode: 'region',
      fps: 30,
      codec: 'h264',
      bitrate_kbps: 4000,
      enable_annotation: true,
    })
  })
})

describe('saving as the user edits', () => {
  it('saves every keystroke of the bitrate field as typed, an emptied field as an empty text', async () => {
    const { wrapper } = await mountView(RecorderView)
    await bitrateField(wrapper).setValue('')
    for (const typed of ['4', '45', '450', '4500']) await bitrateField(wrapper).setValue(typed)
    const saved = savedConfigs(wrapper).map((c) => c.bitrate_kbps)
    expect(saved).toEqual(['', 4, 45, 450, 4500])
  })

  it('a frame-rate, encoder or mode change saves the four output keys with the rest of the settings', async () => {
    const { wrapper, settings } = await mountView(RecorderView, { config: defaultConfig({ monitor_id: 1 }) })
    const [mode, monitor, fps, codec, resolution] = selects(wrapper)
    await monitor.setValue('1')
    await resolution.setValue('4k')
    expect(savedConfigs(wrapper)).toHaveLength(0)
    await fps.setValue('24')
    await codec.setValue('h265')
    await mode.setValue('window')
    const saved = savedConfigs(wrapper)
    expect(saved).toHaveLength(3)
    expect(saved[2]).toEqual({ ...settings, fps: 24, codec: 'h265', bitrate_kbps: 4000, capture_mode: 'window' })
    // Monitor and resolution wait for a start.
    expect(saved[2]).toMatchObject({ monitor_id: 1, resolution: '1080p' })
  })

  it('the sound, camera and position controls change the settings in place and save nothing', async () => {
    const { wrapper, settings } = await mountView(RecorderView)
    const checks = wrapper.findAll('input[type="checkbox"]')
    await checks[0].setValue(false) // 系统声音
    await checks[1].setValue(true) // 麦克风
    await checks[2].setValue(true) // 启用摄像头叠加
    await wrapper.find('.sub-field select').setValue('top-left')
    expect(settings).toMatchObject({
      record_system_audio: false,
      record_microphone: true,
      webcam_pip: true,
      pip_position: 'top-left',
    })
    expect(savedConfigs(wrapper)).toHaveLength(0)
  })

  it('the annotation checkbox saves enable_annotation', async () => {
    const { wrapper } = await mountView(RecorderView)
    await wrapper.findAll('input[type="checkbox"]')[3].setValue(false)
    expect(savedConfigs(wrapper)).toHaveLength(1)
    expect(savedConfigs(wrapper)[0].enable_annotation).toBe(false)
  })

  it('the watermark switch and every edit of its text save the settings changed in place', async () => {
    const { wrapper, settings } = await mountView(RecorderView)
    expect(wrapper.find('.sub-field input').exists()).toBe(false)
    await wrapper.findAll('input[type="checkbox"]')[4].setValue(true)
    await wrapper.find('.sub-field input').setValue('内部资料')
    const saved = savedConfigs(wrapper)
    expect(saved).toHaveLength(2)
    expect(saved[0]).toMatchObject({ enable_watermark: true, watermark_text: 'Kavrel' })
    expect(saved[1]).toMatchObject({ enable_watermark: true, watermark_text: '内部资料' })
    expect(settings.watermark_text).toBe('内部资料')
  })

  it('the stop time saves the time, or null when cleared', async () => {
    const { wrapper } = await mountView(RecorderView)
    const stop = wrapper.findAll('input[type="time"]')[1]
    await stop.setValue('18:45')
    await stop.setValue('')
    expect(savedConfigs(wrapper).map((c) => c.scheduled_end)).toEqual(['18:45', null])
  })
})

describe('device lists', () => {
  it('lists monitors and audio devices with their sizes and rates', async () => {
    const { wrapper } = await mountView(RecorderView)
    const monitorTexts = selects(wrapper)[1].findAll('option').map((o) => o.element.textContent)
    expect(monitorTexts).toEqual(['DP-1 (1920x1080) ', 'HDMI-1 (1280x720) '])
    const device = wrapper.find('.device-field')
    expect(device.find('.field-label').text()).toBe('音频输入设备')
    expect(device.findAll('option').map((o) => o.element.textContent)).toEqual([
      'Monitor of Null Output (48000Hz) ',
      'USB Mic (44100Hz) ',
    ])
    expect(host.calls.slice(0, 2).map(([name]) => name)).toEqual(['list_monitors', 'get_audio_devices'])
  })

  it.each([
    ['a failed list', () => host.fail('get_audio_devices', 'pulse down'), ['加载音频设备失败:', 'pulse down']],
    ['an empty list', () => host.answer('get_audio_devices', []), null],
  ])('shows no device select after %s', async (_, script, logged) => {
    script()
    const { wrapper } = await mountView(RecorderView)
    expect(wrapper.find('.device-field').exists()).toBe(false)
    if (logged) expect(errors).toHaveBeenCalledWith(...logged)
  })

  it('logs a failed monitor list and leaves the select empty', async () => {
    host.fail('list_monitors', '获取显示器列表失败: no display')
    const { wrapper } = await mountView(RecorderView)
    expect(errors).toHaveBeenCalledWith('加载显示器失败:', '获取显示器列表失败: no display')
    expect(selects(wrapper)[1].findAll('option')).toHaveLength(0)
  })
})

describe('while recording', () => {
  it('shows pause and stop, time and frame number, and locks every field but "浏览"', async () => {
    const { wrapper } = await mountView(RecorderView, { isRecording: true })
    expect(button(wrapper, '开始录制')).toBeUndefined()
    expect(button(wrapper, '暂停').exists()).toBe(true)
    expect(button(wrapper, '停止').exists()).toBe(true)
    const locked = wrapper.findAll('.section select, .section input')
    expect(locked.length).toBeGreaterThan(8)
    for (const field of locked) expect(field.element.disabled).toBe(true)
    expect(button(wrapper, '浏览').element.disabled).toBe(false)
  })

  it.each([
    [{ frame: 42, elapsed_secs: 3725 }, '62:05', '42 帧'],
    [{ frame: 7, elapsed_secs: 59 }, '00:59', '7 帧'],
    [{}, '00:00', '0 帧'],
  ])('progress %j shows %s and %s', async (payload, time, frames) => {
    const { wrapper } = await mountView(RecorderView, { isRecording: true })
    host.fire('recording-progress', payload)
    await settle()
    expect(wrapper.find('.elapsed').text()).toBe(time)
    expect(wrapper.find('.frames').text()).toBe(frames)
  })

  it.each([
    [true, '内部资料', '内部资料'],
    [true, '', 'Kavrel'],
    [false, '内部资料', null],
  ])('watermark on=%s text=%j previews %j', async (on, text, shown) => {
    const { wrapper } = await mountView(RecorderView, {
      isRecording: true,
      config: defaultConfig({ enable_watermark: on, watermark_text: text }),
    })
    const preview = wrapper.find('.watermark')
    expect(preview.exists() ? preview.text() : null).toBe(shown)
  })

  it('stops listening for progress when unmounted', async () => {
    const { wrapper } = await mountView(RecorderView, { isRecording: true })
    expect(host.listenerCount('recording-progress')).toBe(1)
    wrapper.unmount()
    expect(host.listenerCount('recording-progress')).toBe(0)
  })
})

describe('save folder', () => {
  it('"浏览" puts the chosen folder into the path field', async () => {
    host.answer('plugin:dialog|open', '/srv/gifs')
    const { wrapper } = await mountView(RecorderView)
    await button(wrapper, '浏览').trigger('click')
    await settle()
    expect(host.callsOf('plugin:dialog|open')).toEqual([{ options: { directory: true, multiple: false } }])
    expect(wrapper.find('.path-row input').element.value).toBe('/srv/gifs')
    expect(savedConfigs(wrapper)).toHaveLength(0)
  })

  it('a cancelled dialog keeps the folder; a failed one is logged', async () => {
    host.answer('plugin:dialog|open', null)
    const { wrapper } = await mountView(RecorderView)
    await button(wrapper, '浏览').trigger('click')
    await settle()
    expect(wrapper.find('.path-row input').element.value).toBe('/home/u1/Desktop/Kavrel')
    host.fail('plugin:dialog|open', 'no portal')
    await button(wrapper, '浏览').trigger('click')
    await settle()
    expect(errors).toHaveBeenCalledWith('选择目录失败:', 'no portal')
  })
})

async function stoppedView(overrides = {}) {
  const view = await mountView(RecorderView, { isRecording: true, config: defaultConfig(overrides) })
  await button(view.wrapper, '停止').trigger('click')
  await settle()
  return view
}

describe('GIF export', () => {
  beforeEach(() => {
    vi.spyOn(Date, 'now').mockReturnValue(1700000000123)
  })

  it.each([
    ['/srv/out', '/srv/out/录屏_gif_1700000000123.gif'],
    ['', 'Kavrel/录屏_gif_1700000000123.gif'],
  ])('save folder %j exports to %s with the chosen rate and width', async (folder, path) => {
    const { wrapper } = await stoppedView({ output_dir: folder })
    const [rate, width] = wrapper.findAll('.dialog select')
    await rate.setValue('24')
    await width.setValue('640')
    await button(wrapper, '导出 GIF').trigger('click')
    await settle()
    expect(host.callsOf('export_gif')).toEqual([
      { inputPath: '/home/u1/Desktop/Kavrel/录屏_20240101_120000.mp4', outputPath: path, fps: 24, width: 640 },
    ])
    expect(alerts).toHaveBeenCalledWith(`GIF 导出完成: ${path}`)
    expect(wrapper.find('.dialog').exists()).toBe(false)
  })

  it('offers 15 FPS and 480 px first, and reads "导出中..." while exporting', async () => {
    let finish
    host.answer('export_gif', () => new Promise((resolve) => (finish = resolve)))
    const { wrapper } = await stoppedView()
    await button(wrapper, '导出 GIF').trigger('click')
    await settle()
    const busy = button(wrapper, '导出中...')
    expect(busy.element.disabled).toBe(true)
    expect(host.callsOf('export_gif')[0]).toMatchObject({ fps: 15, width: 480 })
    finish('ok')
    await settle()
  })

  it('alerts a failure and keeps the dialog open for another try', async () => {
    host.fail('export_gif', 'FFmpeg 执行失败: boom')
    const { wrapper } = await stoppedView()
    await button(wrapper, '导出 GIF').trigger('click')
    await settle()
    expect(alerts).toHaveBeenCalledWith('GIF 导出失败: FFmpeg 执行失败: boom')
    expect(button(wrapper, '导出 GIF').element.disabled).toBe(false)
  })

  it('closes on "取消" and on a click on the dimmed layer, not on the dialog itself', async () => {
    const { wrapper } = await stoppedView()
    await wrapper.find('.dialog').trigger('click')
    expect(wrapper.find('.dialog').exists()).toBe(true)
    await wrapper.find('.modal-layer').trigger('click')
    expect(wrapper.find('.dialog').exists()).toBe(false)
  })
})

describe('upload', () => {
  it.each([
    ['', DEFAULT_UPLOAD_URL],
    ['https://archive.test/in', 'https://archive.test/in'],
  ])('address %j posts to %s and shows the host\'s answer unchanged', async (typed, url) => {
    const { wrapper } = await stoppedView()
    await wrapper.find('.modal-layer').trigger('click')
    await button(wrapper, '直传').trigger('click')
    expect(wrapper.find('.dialog-title').text()).toBe('录制直传')
    const address = wrapper.find('.dialog input')
    expect(address.attributes('placeholder')).toBe(DEFAULT_UPLOAD_URL)
    await address.setValue(typed)
    await button(wrapper, '开始直传').trigger('click')
    await settle()
    expect(host.callsOf('upload_recording')).toEqual([
      { filePath: '/home/u1/Desktop/Kavrel/录屏_20240101_120000.mp4', serverUrl: url },
    ])
    expect(alerts).toHaveBeenCalledWith('上传成功: {"ok":true}')
    expect(wrapper.find('.dialog').exists()).toBe(false)
  })

  it('the default endpoint has the path /api/upload', () => {
    expect(new URL(DEFAULT_UPLOAD_URL).pathname).toBe('/api/upload')
  })

  it('alerts a failure and keeps the dialog open', async () => {
    host.fail('upload_recording', '上传失败: curl: (7) Failed to connect')
    const { wrapper } = await stoppedView()
    await wrapper.find('.modal-layer').trigger('click')
    await button(wrapper, '直传').trigger('click')
    await button(wrapper, '开始直传').trigger('click')
    await settle()
    expect(alerts).toHaveBeenCalledWith('直传失败: 上传失败: curl: (7) Failed to connect')
    expect(wrapper.find('.dialog-title').text()).toBe('录制直传')
    expect(button(wrapper, '开始直传').element.disabled).toBe(false)
  })
})
