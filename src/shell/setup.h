#pragma once
// The one-time setup step of the program, run by the shell on the main thread at the first
// turn of its event loop, after the windows exist.

#include "lib/result.h"

namespace zelvio::shell {

class App;

// Logs "Kavrel Zelvio 启动", creates the tray icon with its menu and handlers, loads the
// settings file into AppState and registers the global hotkeys. Fails only when the tray menu
// or icon cannot be created (for example without a default window icon).
Result<void> setup_app(App& app);

}  // namespace zelvio::shell
