// Native dialogs of the shell. Loaded on first use, so the main script does
// not carry it.
import { invoke } from './core.js'

// Opens the native file or folder chooser. Resolves with the chosen path
// (a list of paths with `multiple`), or null when the user cancels.
export function open(options = {}) {
  return invoke('plugin:dialog|open', { options })
}
