import { beforeEach, describe, expect, it, vi } from 'vitest'
import { mount } from '@vue/test-utils'
import DrawingOverlay from '../src/components/DrawingOverlay.vue'
import { installFakeCanvas } from './support/fake-canvas.js'

let contexts

beforeEach(() => {
  contexts = installFakeCanvas()
  window.happyDOM.setViewport({ width: 1024, height: 768 })
})

function mountOverlay(active = true) {
  const wrapper = mount(DrawingOverlay, { props: { active }, attachTo: document.body })
  const canvas = wrapper.find('canvas')
  vi.spyOn(canvas.element, 'getBoundingClientRect').mockReturnValue({ left: 0, top: 0, x: 0, y: 0 })
  return { wrapper, canvas, ctx: contexts[0] }
}

// A stroke through the given page points: press at the first, move through the rest, release.
async function stroke(canvas, points) {
  const [first, ...rest] = points
  await canvas.trigger('mousedown', { clientX: first[0], clientY: first[1] })
  for (const [x, y] of rest) await canvas.trigger('mousemove', { clientX: x, clientY: y })
  await canvas.trigger('mouseup', { clientX: points.at(-1)[0], clientY: points.at(-1)[1] })
}

const pathOf = (entry) => entry.points.map(({ x, y }) => [x, y])

describe('canvas set-up', () => {
  it('takes the window size, one canvas pixel per CSS pixel, with round caps and joins', () => {
    const { canvas, ctx } = mountOverlay()
    expect([canvas.element.width, canvas.element.height]).toEqual([1024, 768])
    expect([ctx.lineCap, ctx.lineJoin]).toEqual(['round', 'round'])
  })

  it('on resize takes the new size and redraws every stroke at the same coordinates', async () => {
    const { canvas, ctx } = mountOverlay()
    await stroke(canvas, [[10, 10], [20, 30], [40, 40]])
    await stroke(canvas, [[100, 100], [120, 100]])
    window.happyDOM.setViewport({ width: 1280, height: 720 })
    window.dispatchEvent(new Event('resize'))
    expect([canvas.element.width, canvas.element.height]).toEqual([1280, 720])
    expect(ctx.visibleStrokes().map(pathOf)).toEqual([
      [[10, 10], [20, 30], [40, 40]],
      [[100, 100], [120, 100]],
    ])
  })

  it('stops following resizes once unmounted', async () => {
    const { wrapper, canvas } = mountOverlay()
    wrapper.unmount()
    window.happyDOM.setViewport({ width: 800, height: 600 })
    window.dispatchEvent(new Event('resize'))
    expect(canvas.element.width).toBe(1024)
  })
})

describe('drawing', () => {
  it('draws each move as one segment from the last point, red 3 px by default', async () => {
    const { canvas, ctx } = mountOverlay()
    vi.spyOn(canvas.element, 'getBoundingClientRect').mockReturnValue({ left: 5, top: 10, x: 5, y: 10 })
    await stroke(canvas, [[15, 20], [25, 30], [35, 50]])
    const segments = ctx.visibleStrokes()
    expect(segments.map(pathOf)).toEqual([
      [[10, 10], [20, 20]],
      [[20, 20], [30, 40]],
    ])
    expect(segments[0]).toMatchObject({ color: '#ef4444', width: 3, composite: 'source-over' })
    expect(ctx.globalCompositeOperation).toBe('source-over')
  })

  it('does not draw after the button was released', async () => {
    const { canvas, ctx } = mountOverlay()
    await stroke(canvas, [[0, 0], [5, 5]])
    await canvas.trigger('mousemove', { clientX: 50, clientY: 50 })
    expect(ctx.visibleStrokes()).toHaveLength(1)
  })

  it('uses the chosen colour and tool for strokes started afterwards; the eraser cuts out', async () => {
    const { wrapper, canvas, ctx } = mountOverlay()
    const swatches = wrapper.findAll('.swatch')
    expect(swatches.map((s) => s.attributes('title'))).toEqual([
      '#ef4444',
      '#F5B944',
      '#22D3EE',
      '#22c55e',
      '#ffffff',
      '#000000',
    ])
    await swatches[2].trigger('click')
    expect(wrapper.find('.swatch.current').attributes('title')).toBe('#22D3EE')
    await stroke(canvas, [[0, 0], [10, 0]])
    await wrapper.find('[title="橡皮擦"]').trigger('click')
    expect(wrapper.find('.tool.current').attributes('title')).toBe('橡皮擦')
    await stroke(canvas, [[0, 0], [10, 0]])
    const [pen, eraser] = ctx.visibleStrokes()
    expect(pen).toMatchObject({ color: '#22D3EE', composite: 'source-over' })
    expect(eraser).toMatchObject({ composite: 'destination-out', width: 3 })
    expect(ctx.globalCompositeOperation).toBe('source-over')
  })
})

describe('undo and clear', () => {
  it('a click without movement is an invisible stroke that undo removes first', async () => {
    const { canvas, ctx, wrapper } = mountOverlay()
    await stroke(canvas, [[10, 10], [50, 50]])
    await stroke(canvas, [[200, 200]]) // a click
    expect(ctx.visibleStrokes()).toHaveLength(1)
    await wrapper.find('[title="撤销"]').trigger('click')
    expect(ctx.visibleStrokes().map(pathOf)).toEqual([[[10, 10], [50, 50]]])
    await wrapper.find('[title="撤销"]').trigger('click')
    expect(ctx.visibleStrokes()).toEqual([])
  })

  it('undoing an eraser stroke brings back what it erased', async () => {
    const { canvas, ctx, wrapper } = mountOverlay()
    await stroke(canvas, [[0, 50], [100, 50]])
    wrapper.vm.setTool('eraser')
    await stroke(canvas, [[50, 0], [50, 100]])
    wrapper.vm.undo()
    const strokes = ctx.visibleStrokes()
    expect(strokes).toHaveLength(1)
    expect(strokes[0].composite).toBe('source-over')
  })

  it('clear removes every stroke, so a later redraw shows nothing', async () => {
    const { canvas, ctx, wrapper } = mountOverlay()
    await stroke(canvas, [[0, 0], [10, 10]])
    await wrapper.find('[title="清除"]').trigger('click')
    expect(ctx.visibleStrokes()).toEqual([])
    window.dispatchEvent(new Event('resize'))
    expect(ctx.visibleStrokes()).toEqual([])
    wrapper.vm.clearAnnotations()
    wrapper.vm.undo() // nothing left to undo
    expect(ctx.visibleStrokes()).toEqual([])
  })
})

describe('inactive overlay', () => {
  it('shows no toolbar, lets the pointer through and draws nothing', async () => {
    const { wrapper, canvas, ctx } = mountOverlay(false)
    expect(wrapper.find('.toolbar').exists()).toBe(false)
    expect(canvas.classes()).not.toContain('active')
    await stroke(canvas, [[0, 0], [10, 10]])
    wrapper.vm.undo()
    expect(ctx.visibleStrokes()).toEqual([])
  })

  it('active: the canvas takes the pointer and the toolbar offers pen, eraser, palette, undo, clear', () => {
    const { wrapper, canvas } = mountOverlay(true)
    expect(canvas.classes()).toContain('active')
    expect(wrapper.findAll('.toolbar .tool').map((b) => b.attributes('title'))).toEqual([
      '画笔',
      '橡皮擦',
      '撤销',
      '清除',
    ])
    expect(wrapper.find('.tool.current').attributes('title')).toBe('画笔')
  })
})
