// A 2D context that records what is drawn, for a DOM without canvas support.
// Every stroke() is logged with the path and the drawing state at that moment;
// a clearRect() over the whole canvas logs a clear.
import { vi } from 'vitest'

export function installFakeCanvas() {
  const contexts = []
  vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockImplementation(function getContext(kind) {
    if (kind !== '2d') return null
    if (!this.__fakeContext) {
      this.__fakeContext = makeContext(this)
      contexts.push(this.__fakeContext)
    }
    return this.__fakeContext
  })
  return contexts
}

function makeContext(canvas) {
  let path = []
  const ctx = {
    canvas,
    log: [],
    lineCap: 'butt',
    lineJoin: 'miter',
    lineWidth: 1,
    strokeStyle: '#000000',
    globalCompositeOperation: 'source-over',
    beginPath() {
      path = []
    },
    moveTo(x, y) {
      path.push({ x, y })
    },
    lineTo(x, y) {
      path.push({ x, y })
    },
    stroke() {
      ctx.log.push({
        op: 'stroke',
        points: path.slice(),
        composite: ctx.globalCompositeOperation,
        color: ctx.strokeStyle,
        width: ctx.lineWidth,
        cap: ctx.lineCap,
        join: ctx.lineJoin,
      })
    },
    clearRect(x, y, w, h) {
      ctx.log.push({ op: 'clear', rect: [x, y, w, h] })
    },
    // What is on the canvas now: the strokes since the last full clear.
    visibleStrokes() {
      const lastClear = ctx.log.map((e) => e.op).lastIndexOf('clear')
      return ctx.log.slice(lastClear + 1).filter((e) => e.op === 'stroke')
    },
  }
  return ctx
}
