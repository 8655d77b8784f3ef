// Test fixtures: the host's default settings record and a host that answers
// the commands the views use at mount.
import { vi } from 'vitest'
import { flushPromises } from '@vue/test-utils'
import { resetBridge } from './fake-core.js'

export function defaultConfig(overrides = {}) {
  return {
    fps: 30,
    bitrate_kbps: 4000,
    codec: 'h264',
    capture_mode: 'region',
    capture_region: null,
    monitor_id: null,
    resolution: '1080p',
    record_system_audio: true,
    record_microphone: false,
    record_webcam: false,
    webcam_pip: false,
    pip_position: 'bottom-right',
    pip_size: 0.2,
    enable_annotation: true,
    enable_watermark: false,
    watermark_text: 'Kavrel',
    output_dir: '/home/u1/Desktop/Kavrel',
    output_format: 'mp4',
    segment_interval_min: 5,
    scheduled_start: null,
    scheduled_end: null,
    hotkey_start: 'Ctrl+Shift+R',
    hotkey_stop: 'Ctrl+Shift+S',
    hotkey_pause: 'Ctrl+Shift+P',
    ...overrides,
  }
}

export const MONITORS = [
  { id: 0, name: 'DP-1', x: 0, y: 0, width: 1920, height: 1080 },
  // right of the first, as the host reports it: its origin in logical pixels
  { id: 1, name: 'HDMI-1', x: 1920, y: 0, width: 1280, height: 720 },
]

export const AUDIO_DEVICES = [
  { id: 0, name: 'Monitor of Null Output', sample_rate: 48000, channels: 2 },
  { id: 1, name: 'USB Mic', sample_rate: 44100, channels: 1 },
]

// A fresh fake host with answers for every command the UI invokes.
export function freshHost({ config = defaultConfig() } = {}) {
  const host = resetBridge()
  host.answer('get_config', () => structuredClone(config))
  host.answer('save_config', null)
  host.answer('list_monitors', MONITORS)
  host.answer('get_audio_devices', AUDIO_DEVICES)
  host.answer('start_recording', '录制已开始')
  host.answer('stop_recording', '/home/u1/Desktop/Kavrel/录屏_20240101_120000.mp4')
  host.answer('pause_recording', '录制已暂停')
  host.answer('resume_recording', '录制已恢复')
  host.answer('export_gif', 'GIF 导出成功')
  host.answer('upload_recording', '上传成功: {"ok":true}')
  host.answer('plugin:app|version', '1.0.3')
  host.answer('plugin:opener|open_url', null)
  return host
}

// Lets every pending promise and the resulting re-render settle.
export async function settle() {
  await flushPromises()
  // The dialog, updater and relaunch modules are loaded on first use.
  await vi.dynamicImportSettled()
  await flushPromises()
}

// Mounts a view the way the root does: on the settings object itself. Every save is answered
// as taken by the host unless the test passes its own `onSaveConfig`.
export async function mountView(component, { config = defaultConfig(), ...props } = {}) {
  const { mount } = await import('@vue/test-utils')
  const { reactive } = await import('vue')
  const settings = reactive(config)
  const onSaveConfig = (_, answered) => answered?.(true)
  const wrapper = mount(component, {
    props: { config: settings, onSaveConfig, ...props },
    attachTo: document.body,
  })
  await settle()
  return { wrapper, settings }
}

// The settings objects a view emitted with save-config, oldest first.
export function savedConfigs(wrapper) {
  return (wrapper.emitted('save-config') || []).map(([config]) => config)
}

// Clicks the root's navigation entry for `view` ('recorder' or 'settings') and lets the view
// it shows settle.
export async function showView(wrapper, view) {
  await wrapper.findAll('.nav-item')[view === 'settings' ? 1 : 0].trigger('click')
  await settle()
}
