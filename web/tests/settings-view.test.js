import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import SettingsView from '../src/components/SettingsView.vue'
import { HELP_URL, SUPPORT_EMAIL, SUPPORT_URL, WEBSITE_URL } from '../src/config/maker.js'
import { defaultConfig, freshHost, mountView, savedConfigs, settle } from './support/host.js'

let host
let errors

beforeEach(() => {
  host = freshHost()
  errors = vi.spyOn(console, 'error').mockImplementation(() => {})
})

const button = (wrapper, text) => wrapper.findAll('button').find((b) => b.text() === text)

async function openTab(text, options) {
  const view = await mountView(SettingsView, options)
  await button(view.wrapper, text).trigger('click')
  return view
}

describe('tabs', () => {
  it('offers four tabs, starts on "常规" and switches', async () => {
    const { wrapper } = await mountView(SettingsView)
    expect(wrapper.findAll('.tab').map((t) => t.text())).toEqual(['常规', '音频', '快捷键', '关于'])
    expect(wrapper.find('.tab.active').text()).toBe('常规')
    expect(wrapper.findAll('.field-label').map((l) => l.text())).toEqual([
      '默认帧率',
      '默认编码器',
      '码率 (kbps)',
      '分段间隔(分钟)',
      '保存目录',
    ])
    await button(wrapper, '快捷键').trigger('click')
    expect(wrapper.find('.tab.active').text()).toBe('快捷键')
    expect(wrapper.find('.save-bar').text()).toBe('保存设置')
  })

  it('shows the stored hotkeys read-only, with the restart hint', async () => {
    const { wrapper } = await openTab('快捷键', { config: defaultConfig({ hotkey_stop: 'Alt+F9' }) })
    const fields = wrapper.findAll('input.hotkey')
    expect(fields.map((f) => f.element.value)).toEqual(['Ctrl+Shift+R', 'Alt+F9', 'Ctrl+Shift+P'])
    expect(fields.every((f) => f.element.readOnly)).toBe(true)
    expect(wrapper.findAll('.field-label').map((l) => l.text())).toEqual(['开始录制', '停止录制', '暂停/恢复'])
    expect(wrapper.find('.hotkey-hint').text()).toBe('快捷键由系统全局注册，修改后需重启应用生效。')
  })
})

describe('working copy and save', () => {
  it('"保存设置" without changes sends the unchanged settings again', async () => {
    const { wrapper, settings } = await mountView(SettingsView)
    await button(wrapper, '保存设置').trigger('click')
    expect(savedConfigs(wrapper)).toEqual([{ ...settings }])
  })

  it('sends the edits of the general and audio tabs as typed, unclamped, only on "保存设置"', async () => {
    const { wrapper, settings } = await mountView(SettingsView)
    const [fps, codec] = wrapper.findAll('select')
    const [bitrate, segment] = wrapper.findAll('input[type="number"]')
    await fps.setValue('60')
    await codec.setValue('h265')
    await bitrate.setValue('')
    await segment.setValue('120')
    await button(wrapper, '音频').trigger('click')
    const checks = wrapper.findAll('input[type="checkbox"]')
    await checks[0].setValue(false)
    await checks[1].setValue(true)
    await checks[2].setValue(true)
    expect(savedConfigs(wrapper)).toHaveLength(0)
    await button(wrapper, '保存设置').trigger('click')
    expect(savedConfigs(wrapper)[0]).toEqual({
      ...defaultConfig(),
      fps: 60,
      codec: 'h265',
      bitrate_kbps: '',
      segment_interval_min: 120,
      record_system_audio: false,
      record_microphone: true,
      webcam_pip: true,
    })
    // The root's object is not touched by the working copy.
    expect(settings.fps).toBe(30)
  })

  it('does not follow later changes of the root\'s settings', async () => {
    const { wrapper, settings } = await mountView(SettingsView)
    settings.fps = 15
    await settle()
    expect(wrapper.find('select').element.value).toBe('30')
  })

  it('"浏览" sets the output folder of the working copy', async () => {
    host.answer('plugin:dialog|open', '/data/rec')
    const { wrapper } = await mountView(SettingsView)
    await button(wrapper, '浏览').trigger('click')
    await settle()
    expect(wrapper.find('.path-row input').element.value).toBe('/data/rec')
    await button(wrapper, '保存设置').trigger('click')
    expect(savedConfigs(wrapper)[0].output_dir).toBe('/data/rec')
  })

  it('a failed folder dialog keeps the output folder', async () => {
    host.fail('plugin:dialog|open', 'no dialog')
    const { wrapper } = await mountView(SettingsView)
    await button(wrapper, '浏览').trigger('click')
    await settle()
    expect(wrapper.find('.path-row input').element.value).toBe('/home/u1/Desktop/Kavrel')
  })
})

describe('audio devices', () => {
  it('shows "加载中..." while loading, then one row per device', async () => {
    let answer
    host.answer('get_audio_devices', () => new Promise((resolve) => (answer = resolve)))
    const { wrapper } = await openTab('音频')
    expect(wrapper.find('.hint').text()).toBe('加载中...')
    answer([{ id: 0, name: 'Built-in Audio', sample_rate: 48000, channels: 2 }])
    await settle()
    const row = wrapper.find('.device-row')
    expect(row.find('.device-name').text()).toBe('Built-in Audio')
    expect(row.find('.device-spec').text()).toBe('48000Hz, 2ch')
    expect(wrapper.find('.hint').exists()).toBe(false)
  })

  it.each([
    ['an empty list', () => host.answer('get_audio_devices', [])],
    ['a failure', () => host.fail('get_audio_devices', 'pulse down')],
  ])('shows "未检测到音频设备" after %s', async (_, script) => {
    script()
    const { wrapper } = await openTab('音频')
    expect(wrapper.find('.hint').text()).toBe('未检测到音频设备')
  })

  it('logs a failed device list', async () => {
    host.fail('get_audio_devices', 'pulse down')
    await mountView(SettingsView)
    expect(errors).toHaveBeenCalledWith('加载音频设备失败:', 'pulse down')
  })
})

describe('about tab', () => {
  it('shows icon, name, version from the host and the description', async () => {
    host.answer('plugin:app|version', '1.0.4')
    const { wrapper } = await openTab('关于')
    const icon = wrapper.find('.about-icon')
    expect(icon.attributes('alt')).toBe('Kavrel Zelvio')
    expect(icon.attributes('src')).toMatch(/app-icon/)
    expect(wrapper.find('.about-title').text()).toBe('Kavrel Zelvio')
    expect(wrapper.find('.about-version').text()).toBe('v1.0.4')
    expect(wrapper.find('.about-description').text()).toBe('屏幕录制 + GIF 录制 + 摄像头画中画')
    expect(wrapper.find('.about-contact').text()).toBe(`官网：${WEBSITE_URL} ｜ 邮箱：${SUPPORT_EMAIL}`)
    expect(wrapper.findAll('.links button').map((b) => b.text())).toEqual([
      '使用帮助',
      '访问官网',
      '复制邮箱',
      '支持反馈',
    ])
  })

  it('keeps "v1.0.3" when the version query fails', async () => {
    host.fail('plugin:app|version', 'not granted')
    const { wrapper } = await openTab('关于')
    expect(wrapper.find('.about-version').text()).toBe('v1.0.3')
    expect(errors).toHaveBeenCalledWith('读取版本号失败:', 'not granted')
  })

  it.each([
    ['使用帮助', HELP_URL, '/products/zelvio/help/'],
    ['访问官网', WEBSITE_URL, null],
    ['支持反馈', SUPPORT_URL, '/support/'],
  ])('"%s" opens %s', async (label, url, path) => {
    const { wrapper } = await openTab('关于')
    await button(wrapper, label).trigger('click')
    await settle()
    expect(host.callsOf('plugin:opener|open_url')).toEqual([{ url }])
    if (path) expect(new URL(url).pathname).toBe(path)
  })
})

describe('e-mail copy', () => {
  afterEach(() => {
    vi.useRealTimers()
  })

  it('copies the address and clears the message after 2000 ms', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
    const writeText = vi.fn(async () => {})
    vi.spyOn(navigator, 'clipboard', 'get').mockReturnValue({ writeText })
    const { wrapper } = await openTab('关于')
    await button(wrapper, '复制邮箱').trigger('click')
    await settle()
    expect(writeText).toHaveBeenCalledWith(SUPPORT_EMAIL)
    expect(wrapper.find('.message-line').text()).toBe(`邮箱 ${SUPPORT_EMAIL} 已复制`)
    vi.advanceTimersByTime(1999)
    await settle()
    expect(wrapper.find('.message-line').exists()).toBe(true)
    vi.advanceTimersByTime(1)
    await settle()
    expect(wrapper.find('.message-line').exists()).toBe(false)
  })

  it('asks for a manual copy when the clipboard refuses, and keeps that line', async () => {
    vi.spyOn(navigator, 'clipboard', 'get').mockReturnValue({
      writeText: vi.fn(async () => {
        throw new Error('denied')
      }),
    })
    const { wrapper } = await openTab('关于')
    await button(wrapper, '复制邮箱').trigger('click')
    await settle()
    expect(wrapper.find('.message-line').text()).toBe(`复制失败，请手动复制 ${SUPPORT_EMAIL}`)
  })
})

describe('update check and install', () => {
  const update = { version: '1.0.4', currentVersion: '1.0.3', body: 'fixes', date: '2024-05-01' }
  const message = (wrapper) => wrapper.find('.update-message').text()

  it.each([
    ['an update', () => host.answer('plugin:updater|check', update), '发现新版本 v1.0.4', true],
    ['no update', () => host.answer('plugin:updater|check', null), '已是最新版本', false],
    ['a failure', () => host.fail('plugin:updater|check', 'error sending request'), '检查更新失败: error sending request', false],
  ])('a check with %s shows "%s"', async (_, script, text, offered) => {
    script()
    const { wrapper } = await openTab('关于')
    await button(wrapper, '检查更新').trigger('click')
    await settle()
    expect(message(wrapper)).toBe(text)
    expect(button(wrapper, '立即更新') !== undefined).toBe(offered)
    expect(button(wrapper, '检查更新').element.disabled).toBe(false)
  })

  it('reads "检查中…" while checking and drops a found update until the new answer', async () => {
    host.answer('plugin:updater|check', update)
    const { wrapper } = await openTab('关于')
    await button(wrapper, '检查更新').trigger('click')
    await settle()
    let answer
    host.answer('plugin:updater|check', () => new Promise((resolve) => (answer = resolve)))
    await button(wrapper, '检查更新').trigger('click')
    await settle()
    expect(message(wrapper)).toBe('正在检查更新…')
    expect(button(wrapper, '检查中…').element.disabled).toBe(true)
    expect(button(wrapper, '立即更新')).toBeUndefined()
    answer(null)
    await settle()
    expect(message(wrapper)).toBe('已是最新版本')
  })

  it('installs, then relaunches', async () => {
    host.answer('plugin:updater|check', update)
    let installed
    host.answer('plugin:updater|download_and_install', () => new Promise((resolve) => (installed = resolve)))
    host.answer('plugin:process|restart', null)
    const { wrapper } = await openTab('关于')
    await button(wrapper, '检查更新').trigger('click')
    await settle()
    await button(wrapper, '立即更新').trigger('click')
    await settle()
    expect(message(wrapper)).toBe('正在下载更新…')
    expect(button(wrapper, '下载中…').element.disabled).toBe(true)
    expect(host.callsOf('plugin:process|restart')).toHaveLength(0)
    installed(null)
    await settle()
    expect(message(wrapper)).toBe('更新已安装，正在重启…')
    expect(host.callsOf('plugin:process|restart')).toHaveLength(1)
  })

  it.each([
    ['the install', 'plugin:updater|download_and_install', 'signature verification failed'],
    ['the relaunch', 'plugin:process|restart', 'restart refused'],
  ])('a failure of %s shows "更新失败: …" and lets the user try again', async (_, command, error) => {
    host.answer('plugin:updater|check', update)
    host.answer('plugin:updater|download_and_install', null)
    host.answer('plugin:process|restart', null)
    host.fail(command, error)
    const { wrapper } = await openTab('关于')
    await button(wrapper, '检查更新').trigger('click')
    await settle()
    await button(wrapper, '立即更新').trigger('click')
    await settle()
    expect(message(wrapper)).toBe(`更新失败: ${error}`)
    expect(button(wrapper, '立即更新').element.disabled).toBe(false)
  })
})
