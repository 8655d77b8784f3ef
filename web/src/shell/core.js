// The page's side of the host: command requests, host events and window handles.
//
// The transport is the shell's own: every page of the program gets
// `window.__ZELVIO_INTERNALS__` injected before its scripts run (a QWebChannel
// to the host, see src/shell/page_scripts.cpp). This module only gives it the
// shape the components use. In tests, mock this module.

function internals() {
  const value = typeof window !== 'undefined' ? window.__ZELVIO_INTERNALS__ : undefined
  if (!value) {
    throw new Error('the host bridge is not available (page not shown by the program)')
  }
  return value
}

// Runs a host command ('get_config') or a plug-in command ('plugin:window|show').
// `args` is an object of named arguments (or an ArrayBuffer / typed array for a
// raw byte payload). Resolves with the command's JSON answer; rejects with its
// error, which for host commands is the error text (a string).
export function invoke(cmd, args = {}) {
  try {
    return internals().invoke(cmd, args)
  } catch (error) {
    return Promise.reject(String(error && error.message ? error.message : error))
  }
}

// Calls `handler({ event, payload })` for every host event named `event`
// that reaches this page. Resolves with a function that stops listening.
export async function listen(event, handler) {
  const bridge = internals()
  const remove = bridge.addListener(event, handler)
  let eventId
  try {
    eventId = await bridge.invoke('plugin:event|listen', { event })
  } catch (error) {
    remove()
    throw error
  }
  let listening = true
  return () => {
    if (!listening) return
    listening = false
    remove()
    bridge.invoke('plugin:event|unlisten', { event, eventId }).catch(() => {})
  }
}

// Sends an event to the listeners of every window (this page's included).
export async function emit(event, payload) {
  await invoke('plugin:event|emit', { event, payload: payload === undefined ? null : payload })
}

// A window of the program, by its label. Every method answers a Promise.
export class WindowHandle {
  constructor(label) {
    this.label = label
  }

  #call(command, extra = {}) {
    return invoke(`plugin:window|${command}`, { label: this.label, ...extra })
  }

  show() {
    return this.#call('show')
  }

  hide() {
    return this.#call('hide')
  }

  setFocus() {
    return this.#call('set_focus')
  }

  setFullscreen(fullscreen) {
    return this.#call('set_fullscreen', { value: Boolean(fullscreen) })
  }

  isVisible() {
    return this.#call('is_visible')
  }

  // {x, y}: the top-left corner of the window's content, in physical pixels.
  innerPosition() {
    return this.#call('inner_position')
  }

  // Physical pixels per logical pixel of the window's screen.
  scaleFactor() {
    return this.#call('scale_factor')
  }
}

export function getCurrentWindow() {
  return new WindowHandle(internals().label)
}

// 'main' or 'annotation'.
export function getWindow(label) {
  return new WindowHandle(label)
}
