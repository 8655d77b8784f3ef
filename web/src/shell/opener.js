import { invoke } from './core.js'

// Opens an address in the system's default handler (browser, mail client).
// The shell only lets through the schemes it allows.
export function openUrl(url) {
  return invoke('plugin:opener|open_url', { url })
}
