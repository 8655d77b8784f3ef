// A stand-in for the page-side bridge to the host: the components under test
// import it in place of src/shell/core.js (see the test alias in
// vite.config.js). Tests script the host's answers with `answer`, fire host
// events with `fire`, and read back what the page asked for.
import { vi } from 'vitest'

function makeWindow(label) {
  return {
    label,
    show: vi.fn(async () => {}),
    hide: vi.fn(async () => {}),
    setFocus: vi.fn(async () => {}),
    setFullscreen: vi.fn(async () => {}),
    isVisible: vi.fn(async () => false),
    innerPosition: vi.fn(async () => ({ x: 0, y: 0 })),
    scaleFactor: vi.fn(async () => 1),
  }
}

function makeBridge() {
  const handlers = new Map()
  const listeners = new Map()
  const windows = new Map()
  const state = {
    // Every command the page invoked, in order: [name, args].
    calls: [],
    // Every event the page subscribed to (or tried to), in order.
    listenCalls: [],
    // Events whose subscription should fail, mapped to the error.
    failingListens: new Map(),
    currentLabel: 'main',
  }

  const bridge = {
    ...state,
    // Scripts the host's answer to a command: a value, or a function of the
    // arguments that returns one (or a promise) or throws the error text.
    answer(cmd, value) {
      handlers.set(cmd, typeof value === 'function' ? value : () => value)
    },
    fail(cmd, error) {
      handlers.set(cmd, () => {
        throw error
      })
    },
    fire(event, payload) {
      for (const handler of [...(listeners.get(event) || [])]) handler({ event, payload })
    },
    listenerCount(event) {
      return listeners.get(event)?.size ?? 0
    },
    callsOf(cmd) {
      return bridge.calls.filter(([name]) => name === cmd).map(([, args]) => args)
    },
    window(label) {
      if (!windows.has(label)) windows.set(label, makeWindow(label))
      return windows.get(label)
    },
    invoke: vi.fn(async (cmd, args = {}) => {
      bridge.calls.push([cmd, args])
      const handler = handlers.get(cmd)
      if (!handler) throw `Command ${cmd} not found`
      return handler(args)
    }),
    listen: vi.fn(async (event, handler) => {
      bridge.listenCalls.push(event)
      if (bridge.failingListens.has(event)) throw bridge.failingListens.get(event)
      if (!listeners.has(event)) listeners.set(event, new Set())
      listeners.get(event).add(handler)
      return () => listeners.get(event).delete(handler)
    }),
  }
  return bridge
}

export let bridge = makeBridge()

export function resetBridge() {
  bridge = makeBridge()
  return bridge
}

export function invoke(cmd, args = {}) {
  return bridge.invoke(cmd, args)
}

export function listen(event, handler) {
  return bridge.listen(event, handler)
}

export function emit(event, payload) {
  bridge.fire(event, payload)
  return Promise.resolve()
}

export function getCurrentWindow() {
  return bridge.window(bridge.currentLabel)
}

export function getWindow(label) {
  return bridge.window(label)
}
