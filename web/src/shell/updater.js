// Self-update of the program. The host fetches the manifest and verifies the
// package; the page only asks and waits. Loaded on first use.
import { invoke, listen } from './core.js'

export class Update {
  constructor(info) {
    this.version = info.version
    this.currentVersion = info.currentVersion
    this.body = info.body
    this.date = info.date
  }

  // Downloads, verifies and installs this update. `onProgress`, when given,
  // is called with {downloaded, total} (bytes; total may be null) as the
  // download goes on.
  async downloadAndInstall(onProgress) {
    const unlisten = onProgress
      ? await listen('updater://progress', (event) => onProgress(event.payload))
      : null
    try {
      await invoke('plugin:updater|download_and_install', {})
    } finally {
      if (unlisten) unlisten()
    }
  }
}

// Resolves with an Update when the server offers a newer version, else null.
export async function check() {
  const info = await invoke('plugin:updater|check', {})
  return info ? new Update(info) : null
}
