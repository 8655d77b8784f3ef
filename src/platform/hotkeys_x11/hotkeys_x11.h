#pragma once
// Global hotkeys on X11: passive key grabs on the root window, made through the application's
// own xcb connection, and a native event filter that hands the presses to the handlers on the
// main thread.

#include <memory>

#include "lib/result.h"
#include "shortcuts/hotkey_service.h"

namespace zelvio {

// Needs a running QGuiApplication on the "xcb" platform; fails with a text otherwise. The
// service must be created, used and destroyed on the main thread; destroying it releases its
// grabs.
Result<std::unique_ptr<HotkeyService>> create_x11_hotkey_service();

}  // namespace zelvio
