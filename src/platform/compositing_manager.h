#pragma once
// Whether an X screen has a compositing manager. Without one a translucent window cannot show
// what lies beneath it: the server paints it opaque, black wherever the page is transparent.

#include <cstdint>

#include "lib/result.h"

struct xcb_connection_t;

namespace zelvio {

// True when the selection "_NET_WM_CM_S<n>" of the X screen that holds `window` has an owner.
// Asks the server on every call (three round trips), since a compositing manager can start or
// stop while the program runs. `conn` stays the caller's; usable from any thread, as libxcb
// connections are.
Result<bool> compositing_manager_running(xcb_connection_t* conn, std::uint32_t window);

}  // namespace zelvio
