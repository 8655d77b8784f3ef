// Test helper: shows four coloured quadrants (red, green / blue, yellow) in a window of its
// own at a given place of the X screen, above every other window, until it is stopped.
// Override-redirect keeps any window manager from moving it; each quadrant is a child window
// filled by the server from its background colour, so nothing has to answer Expose.
//   capture_pattern_window X Y WIDTH HEIGHT
// Prints "ready" once the windows are mapped.

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

constexpr uint32_t kQuadrantColours[4] = {0xff0000, 0x00ff00, 0x0000ff, 0xffff00};

xcb_window_t make_window(xcb_connection_t* conn, xcb_window_t parent, xcb_visualid_t visual,
                         int16_t x, int16_t y, uint16_t w, uint16_t h, uint32_t colour,
                         bool top_level) {
    const xcb_window_t id = xcb_generate_id(conn);
    const uint32_t values[] = {colour, top_level ? 1u : 0u};
    xcb_create_window(conn, XCB_COPY_FROM_PARENT, id, parent, x, y, w, h, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    return id;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s X Y WIDTH HEIGHT\n", argv[0]);
        return 2;
    }
    const auto x = static_cast<int16_t>(std::atoi(argv[1]));
    const auto y = static_cast<int16_t>(std::atoi(argv[2]));
    const auto w = static_cast<uint16_t>(std::atoi(argv[3]));
    const auto h = static_cast<uint16_t>(std::atoi(argv[4]));
    if (w < 2 || h < 2) {
        std::fprintf(stderr, "the window needs at least 2 x 2 pixels\n");
        return 2;
    }

    int screen_number = 0;
    xcb_connection_t* conn = xcb_connect(nullptr, &screen_number);
    if (xcb_connection_has_error(conn)) {
        std::fprintf(stderr, "cannot connect to the display\n");
        return 1;
    }
    auto screens = xcb_setup_roots_iterator(xcb_get_setup(conn));
    for (int i = 0; i < screen_number && screens.rem; ++i) xcb_screen_next(&screens);
    const xcb_screen_t* screen = screens.data;
    if (screen->root_depth != 24) {
        std::fprintf(stderr, "the pattern needs a 24-bit TrueColor screen\n");
        return 1;
    }

    const xcb_window_t top =
        make_window(conn, screen->root, screen->root_visual, x, y, w, h, 0, true);
    const uint16_t left_w = w / 2, top_h = h / 2;
    const int16_t xs[2] = {0, static_cast<int16_t>(left_w)};
    const int16_t ys[2] = {0, static_cast<int16_t>(top_h)};
    const uint16_t ws[2] = {left_w, static_cast<uint16_t>(w - left_w)};
    const uint16_t hs[2] = {top_h, static_cast<uint16_t>(h - top_h)};
    for (int row = 0; row < 2; ++row) {
        for (int col = 0; col < 2; ++col) {
            make_window(conn, top, screen->root_visual, xs[col], ys[row], ws[col], hs[row],
                        kQuadrantColours[row * 2 + col], false);
        }
    }
    xcb_map_subwindows(conn, top);
    xcb_map_window(conn, top);
    // A round trip: once it answers, the server has mapped and painted the windows.
    std::free(xcb_get_input_focus_reply(conn, xcb_get_input_focus(conn), nullptr));
    std::puts("ready");
    std::fflush(stdout);

    // Stay up until stopped or the server goes away.
    while (xcb_generic_event_t* event = xcb_wait_for_event(conn)) std::free(event);
    xcb_disconnect(conn);
    return 0;
}
