import { beforeEach, describe, expect, it, vi } from 'vitest'
import RecorderView from '../src/components/RecorderView.vue'
import {
  REGION_ACROSS_MONITORS,
  REGION_OUTSIDE_MONITORS,
  REGION_PARTLY_OUTSIDE,
  captureRegionFor,
  placeRegion,
} from '../src/components/region.js'
import { bridge } from './support/fake-core.js'
import { MONITORS, defaultConfig, freshHost, mountView, savedConfigs, settle } from './support/host.js'

let host

beforeEach(() => {
  host = freshHost()
  vi.spyOn(window, 'alert').mockImplementation(() => {})
})

const toggle = (wrapper) => wrapper.find('.region-row button')
const regionText = (wrapper) => wrapper.find('.region-text').element.textContent
const overlay = (wrapper) => wrapper.find('.region-overlay')

async function drag(wrapper, from, to) {
  await overlay(wrapper).trigger('mousedown', { clientX: from[0], clientY: from[1] })
  if (to) await overlay(wrapper).trigger('mousemove', { clientX: to[0], clientY: to[1] })
  await overlay(wrapper).trigger('mouseup', { clientX: (to || from)[0], clientY: (to || from)[1] })
}

async function openOverlay() {
  const { wrapper } = await mountView(RecorderView)
  await toggle(wrapper).trigger('click')
  return wrapper
}

describe('region selection', () => {
  it('shows "未选择区域" and the toggle until the first drag', async () => {
    const { wrapper } = await mountView(RecorderView)
    expect(regionText(wrapper)).toBe('未选择区域')
    expect(toggle(wrapper).text()).toBe('框选区域')
    expect(overlay(wrapper).exists()).toBe(false)
    await toggle(wrapper).trigger('click')
    expect(overlay(wrapper).find('.region-hint').text()).toBe('拖拽选择录制区域')
    expect(toggle(wrapper).text()).toBe('取消')
  })

  it.each([
    // from, to, region text, overlay still open
    [[100, 100], [50, 130], ' X:50 Y:100 50x30', false],
    [[10, 20], [310, 220], ' X:10 Y:20 300x200', false],
    [[100, 100], [110, 160], ' X:100 Y:100 10x60', true], // 10 px is not enough
    [[100, 100], [160, 110], ' X:100 Y:100 60x10', true],
    [[100, 100], [100, 100], ' X:100 Y:100 2x2', true], // at least 2 px once moved
    [[100, 100], [99, 101], ' X:99 Y:100 2x2', true],
  ])('a drag from %j to %j gives "%s"', async (from, to, text, stillOpen) => {
    const wrapper = await openOverlay()
    await drag(wrapper, from, to)
    expect(regionText(wrapper)).toBe(text)
    expect(overlay(wrapper).exists()).toBe(stillOpen)
  })

  it('a press without movement keeps the old region; it closes the overlay only when that region is large', async () => {
    const wrapper = await openOverlay()
    await drag(wrapper, [100, 100])
    expect(regionText(wrapper)).toBe('未选择区域')
    expect(overlay(wrapper).exists()).toBe(true)

    await drag(wrapper, [0, 0], [40, 40])
    await toggle(wrapper).trigger('click')
    await drag(wrapper, [300, 300])
    expect(regionText(wrapper)).toBe(' X:0 Y:0 40x40')
    expect(overlay(wrapper).exists()).toBe(false)
  })

  it('ignores moves while no button is down', async () => {
    const wrapper = await openOverlay()
    await overlay(wrapper).trigger('mousemove', { clientX: 200, clientY: 200 })
    expect(regionText(wrapper)).toBe('未选择区域')
  })

  it('draws the selection rectangle at the region', async () => {
    const wrapper = await openOverlay()
    await overlay(wrapper).trigger('mousedown', { clientX: 20, clientY: 30 })
    await overlay(wrapper).trigger('mousemove', { clientX: 5, clientY: 10 })
    const style = wrapper.find('.region-rect').element.style
    expect([style.left, style.top, style.width, style.height]).toEqual(['5px', '10px', '15px', '20px'])
  })

  it('offers the region row only in capture mode "region" and locks the toggle while recording', async () => {
    const { wrapper } = await mountView(RecorderView, { config: defaultConfig({ capture_mode: 'fullscreen' }) })
    expect(wrapper.find('.region-row').exists()).toBe(false)
    await wrapper.find('select').setValue('region')
    expect(wrapper.find('.region-row').exists()).toBe(true)
    await wrapper.setProps({ isRecording: true })
    expect(toggle(wrapper).element.disabled).toBe(true)
  })
})

describe('drawn region into capture_region', () => {
  it.each([
    // region (CSS px), window content position (physical px), scale, devicePixelRatio, monitor, expected
    [{ x: 10, y: 20, w: 300, h: 200 }, { x: 0, y: 0 }, 1, 1, { x: 0, y: 0 }, [10, 20, 300, 200]],
    [{ x: 10, y: 20, w: 300, h: 200 }, { x: 720, y: 180 }, 1, 1, { x: 0, y: 0 }, [730, 200, 300, 200]],
    [{ x: 10, y: 20, w: 300, h: 200 }, { x: 1440, y: 360 }, 2, 2, { x: 0, y: 0 }, [1460, 400, 600, 400]],
    [{ x: 11, y: 3, w: 101, h: 33 }, { x: 100, y: 100 }, 1.25, 1.25, { x: 0, y: 0 }, [114, 104, 126, 41]],
    // a monitor that starts further right (logical x 1920 at scale 1)
    [{ x: 10, y: 20, w: 300, h: 200 }, { x: 2000, y: 0 }, 1, 1, { x: 1920, y: 0 }, [90, 20, 300, 200]],
    // the same monitor at scale 2: the host counts its origin in halves of screen pixels
    [{ x: 65, y: 150, w: 100, h: 80 }, { x: 2120, y: 0 }, 2, 2, { x: 960, y: 0 }, [330, 300, 200, 160]],
    // a monitor below another one
    [{ x: 10, y: 20, w: 300, h: 200 }, { x: 100, y: 1180 }, 1, 1, { x: 0, y: 1080 }, [110, 120, 300, 200]],
    // a window partly off the monitor's left edge: the host clamps a negative edge
    [{ x: 10, y: 20, w: 300, h: 200 }, { x: -50, y: 10 }, 1, 1, { x: 0, y: 0 }, [-40, 30, 300, 200]],
  ])('region %j at %j (scale %s, ratio %s) maps to %j', (region, position, scaleFactor, pixelRatio, monitor, expected) => {
    expect(captureRegionFor(region, { position, scaleFactor, pixelRatio, monitor })).toEqual(expected)
  })

  it('the start action sends the drawn region in monitor pixels', async () => {
    const { wrapper } = await mountView(RecorderView)
    const win = bridge.window('main')
    win.innerPosition.mockResolvedValue({ x: 400, y: 300 })
    win.scaleFactor.mockResolvedValue(1)
    await toggle(wrapper).trigger('click')
    await drag(wrapper, [10, 20], [310, 220])
    await wrapper.findAll('button').find((b) => b.text() === '开始录制').trigger('click')
    await settle()
    expect(savedConfigs(wrapper).at(-1).capture_region).toEqual([
      Math.round(400 + 10 * window.devicePixelRatio),
      Math.round(300 + 20 * window.devicePixelRatio),
      Math.round(300 * window.devicePixelRatio),
      Math.round(200 * window.devicePixelRatio),
    ])
    expect(host.callsOf('start_recording')).toHaveLength(1)
  })

  it.each([
    ['fullscreen', true],
    ['region', false],
  ])('mode "%s" (region drawn: %s) records the whole monitor', async (mode, drawn) => {
    const { wrapper } = await mountView(RecorderView, {
      config: defaultConfig({ capture_mode: 'region', capture_region: [1, 2, 3, 4] }),
    })
    if (drawn) {
      await toggle(wrapper).trigger('click')
      await drag(wrapper, [10, 20], [310, 220])
    }
    await wrapper.find('select').setValue(mode)
    await wrapper.findAll('button').find((b) => b.text() === '开始录制').trigger('click')
    await settle()
    expect(savedConfigs(wrapper).at(-1)).toMatchObject({ capture_mode: mode, capture_region: null })
  })
})

describe('the monitor that holds the region', () => {
  // A 1920x1080 monitor at the origin and a 1280x720 one right of it, in logical pixels.
  const SIDE_BY_SIDE = [
    { id: 0, x: 0, y: 0, width: 1920, height: 1080 },
    { id: 1, x: 1920, y: 0, width: 1280, height: 720 },
  ]
  // The same two at 150 %: 2560x1440 and 1920x1080 screen pixels, each logical value truncated.
  const SCALED = [
    { id: 0, x: 0, y: 0, width: 1706, height: 960 },
    { id: 1, x: 1706, y: 0, width: 1280, height: 720 },
  ]
  const CLONES = [
    { id: 0, x: 0, y: 0, width: 1920, height: 1080 },
    { id: 1, x: 0, y: 0, width: 1920, height: 1080 },
  ]
  const region = { x: 10, y: 20, w: 300, h: 200 }

  it.each([
    // what, window content position, scale, monitors, chosen, expected
    ['on the chosen monitor', { x: 100, y: 100 }, 1, SIDE_BY_SIDE, 0, { monitorId: 0, captureRegion: [110, 120, 300, 200] }],
    ['on another monitor than the chosen one', { x: 2000, y: 0 }, 1, SIDE_BY_SIDE, 0, { monitorId: 1, captureRegion: [90, 20, 300, 200] }],
    ['up to the last pixel of the second monitor', { x: 2890, y: 500 }, 1, SIDE_BY_SIDE, 0, { monitorId: 1, captureRegion: [980, 520, 300, 200] }],
    ['one pixel into the second monitor', { x: 1611, y: 0 }, 1, SIDE_BY_SIDE, 1, { error: REGION_ACROSS_MONITORS }],
    ['across both monitors', { x: 1800, y: 0 }, 1, SIDE_BY_SIDE, 0, { error: REGION_ACROSS_MONITORS }],
    ['below the second monitor, where no monitor is', { x: 2000, y: 800 }, 1, SIDE_BY_SIDE, 1, { error: REGION_OUTSIDE_MONITORS }],
    ['on the second monitor and below it', { x: 2000, y: 600 }, 1, SIDE_BY_SIDE, 1, { error: REGION_PARTLY_OUTSIDE }],
    ['partly left of the desktop', { x: -50, y: 10 }, 1, SIDE_BY_SIDE, 0, { error: REGION_PARTLY_OUTSIDE }],
    // The first monitor's right edge is known as 2559 (1706 x 1.5) for the real 2560.
    ['to the real right edge of a scaled monitor', { x: 2095, y: 0 }, 1.5, SCALED, 0, { monitorId: 0, captureRegion: [2110, 30, 450, 300] }],
    ['at the real left edge of a scaled second monitor', { x: 2545, y: 0 }, 1.5, SCALED, 0, { monitorId: 1, captureRegion: [1, 30, 450, 300] }],
    ['across two scaled monitors', { x: 2400, y: 0 }, 1.5, SCALED, 0, { error: REGION_ACROSS_MONITORS }],
    ['on monitors that show the same picture', { x: 100, y: 100 }, 1, CLONES, 1, { monitorId: 1, captureRegion: [110, 120, 300, 200] }],
    ['without a monitor list', { x: 100, y: 100 }, 1, [], 1, { monitorId: 1, captureRegion: [110, 120, 300, 200] }],
  ])('a region %s', (_, position, scaleFactor, monitors, chosen, expected) => {
    expect(placeRegion(region, { position, scaleFactor, pixelRatio: scaleFactor, monitors, chosen })).toEqual(expected)
  })

  const monitorSelect = (wrapper) => wrapper.findAll('select')[1]
  const startButton = (wrapper) => wrapper.findAll('button').find((b) => b.text() === '开始录制')

  async function drawOnWindowAt(position) {
    const { wrapper } = await mountView(RecorderView)
    bridge.window('main').innerPosition.mockResolvedValue(position)
    await toggle(wrapper).trigger('click')
    await drag(wrapper, [10, 20], [310, 220])
    await settle()
    return wrapper
  }

  it('takes the monitor the region was drawn on, shows it, and records the region there', async () => {
    const wrapper = await drawOnWindowAt({ x: 2000, y: 0 })
    expect(monitorSelect(wrapper).element.value).toBe('1')
    await startButton(wrapper).trigger('click')
    await settle()
    const ratio = window.devicePixelRatio
    expect(savedConfigs(wrapper).at(-1)).toMatchObject({
      monitor_id: 1,
      capture_region: [Math.round(2000 + 10 * ratio) - 1920, Math.round(20 * ratio),
        Math.round(300 * ratio), Math.round(200 * ratio)],
    })
    expect(host.callsOf('start_recording')).toHaveLength(1)
  })

  it('places the region again at the start, on the monitors as they are then', async () => {
    const wrapper = await drawOnWindowAt({ x: 2000, y: 0 })
    expect(monitorSelect(wrapper).element.value).toBe('1')
    // The window has gone back onto the first monitor, and the second one now lies left of it.
    bridge.window('main').innerPosition.mockResolvedValue({ x: 100, y: 100 })
    host.answer('list_monitors', [{ ...MONITORS[0] }, { ...MONITORS[1], x: -1280 }])
    await startButton(wrapper).trigger('click')
    await settle()
    expect(monitorSelect(wrapper).element.value).toBe('0')
    expect(savedConfigs(wrapper).at(-1)).toMatchObject({ monitor_id: 0 })
    expect(host.callsOf('list_monitors')).toHaveLength(2)
  })

  it.each([
    ['across both monitors', { x: 1800, y: 0 }, `开始录制失败: ${REGION_ACROSS_MONITORS}`],
    ['where no monitor is', { x: 2000, y: 900 }, `开始录制失败: ${REGION_OUTSIDE_MONITORS}`],
  ])('refuses a region %s before anything is saved or started', async (_, position, alert) => {
    const wrapper = await drawOnWindowAt(position)
    expect(monitorSelect(wrapper).element.value).toBe('0')
    const saves = savedConfigs(wrapper).length
    await startButton(wrapper).trigger('click')
    await settle()
    expect(window.alert).toHaveBeenCalledWith(alert)
    expect(savedConfigs(wrapper)).toHaveLength(saves)
    expect(host.callsOf('start_recording')).toHaveLength(0)
    expect(bridge.window('annotation').show).not.toHaveBeenCalled()
  })

  it('refuses the start when the window\'s place cannot be read, rather than record the whole monitor', async () => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {})
    const wrapper = await drawOnWindowAt({ x: 100, y: 100 })
    bridge.window('main').innerPosition.mockRejectedValue('window gone')
    const saves = savedConfigs(wrapper).length
    await startButton(wrapper).trigger('click')
    await settle()
    expect(window.alert).toHaveBeenCalledWith('开始录制失败: 读取窗口位置失败: window gone')
    expect(savedConfigs(wrapper)).toHaveLength(saves)
    expect(host.callsOf('start_recording')).toHaveLength(0)
    errors.mockRestore()
  })
})
