// The compositing-manager check of the EWMH: a compositing manager announces itself by owning
// the selection "_NET_WM_CM_S" followed by the number of the screen it composites.

#include <fmt/format.h>
#include <xcb/xcb.h>

#include <string>

#include "platform/compositing_manager.h"
#include "platform/xcb_reply.h"

namespace zelvio {
namespace {

std::string request_error(const char* what, const xcb_generic_error_t* error) {
    if (error == nullptr) return fmt::format("{}: the X connection is broken", what);
    return fmt::format("{}: X error {}", what, error->error_code);
}

// The number of the screen whose root is `root`, in the order of the server's setup.
Result<int> screen_number_of_root(xcb_connection_t* conn, xcb_window_t root) {
    int number = 0;
    for (auto it = xcb_setup_roots_iterator(xcb_get_setup(conn)); it.rem > 0;
         xcb_screen_next(&it), ++number) {
        if (it.data->root == root) return number;
    }
    return Err{fmt::format("the root window {:#x} belongs to no screen", root)};
}

}  // namespace

Result<bool> compositing_manager_running(xcb_connection_t* conn, std::uint32_t window) {
    if (conn == nullptr || xcb_connection_has_error(conn) != 0) {
        return Err{"no usable X connection"};
    }
    xcb_generic_error_t* raw_error = nullptr;
    XPtr<xcb_get_geometry_reply_t> geometry(
        xcb_get_geometry_reply(conn, xcb_get_geometry(conn, window), &raw_error));
    XPtr<xcb_generic_error_t> error(raw_error);
    if (!geometry) return Err{request_error("cannot find the window's screen", error.get())};

    auto screen = screen_number_of_root(conn, geometry->root);
    if (!screen) return Err{screen.error()};

    const std::string name = fmt::format("_NET_WM_CM_S{}", *screen);
    XPtr<xcb_intern_atom_reply_t> atom(xcb_intern_atom_reply(
        conn, xcb_intern_atom(conn, 0, static_cast<uint16_t>(name.size()), name.data()),
        &raw_error));
    error.reset(raw_error);
    if (!atom) return Err{request_error("cannot look up the compositing selection", error.get())};

    XPtr<xcb_get_selection_owner_reply_t> owner(
        xcb_get_selection_owner_reply(conn, xcb_get_selection_owner(conn, atom->atom), &raw_error));
    error.reset(raw_error);
    if (!owner) return Err{request_error("cannot ask who composites the screen", error.get())};
    return owner->owner != XCB_NONE;
}

}  // namespace zelvio
