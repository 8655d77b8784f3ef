/*
 * Paints a computed picture onto the X root window and makes it the window's background, so a
 * screen capture has known pixels to compare with. The constructor connects and finds the first
 * screen, and a failed connection shows only later, when paint() finds no screen. paint() checks
 * the pixel layout, sends the picture in bands to a pixmap, installs that pixmap as the background
 * and waits for the server. The connection and screen live in the Impl, which the destructor
 * releases.
 */
#include "root_painter.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace zelvio::test {

struct RootPainter::Impl {
    xcb_connection_t* conn = nullptr;
    xcb_screen_t* screen = nullptr;
};

namespace {

// The guard is needed because __builtin_ctz is undefined for 0. A mask of 0xff00 gives 8.
int lowest_bit(uint32_t mask) { return mask ? __builtin_ctz(mask) : 0; }

}  // namespace

RootPainter::RootPainter() : impl_(new Impl) {
    impl_->conn = xcb_connect(nullptr, nullptr);
    // xcb_connect returns a connection object even on failure, so the destructor must still
    // disconnect it. The screen stays null here, which paint() takes as its sign to refuse.
    if (xcb_connection_has_error(impl_->conn)) return;
    impl_->screen = xcb_setup_roots_iterator(xcb_get_setup(impl_->conn)).data;
}

RootPainter::~RootPainter() {
    xcb_disconnect(impl_->conn);
    delete impl_;
}

bool RootPainter::paint(const std::function<Rgb(uint32_t, uint32_t)>& colour) {
    xcb_connection_t* c = impl_->conn;
    const xcb_screen_t* s = impl_->screen;
    if (!s) {
        error_ = "no display connection";
        return false;
    }
    const xcb_visualtype_t* visual = nullptr;
    for (auto d = xcb_screen_allowed_depths_iterator(s); d.rem && !visual; xcb_depth_next(&d)) {
        for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v)) {
            if (v.data->visual_id == s->root_visual) visual = v.data;
        }
    }
    const xcb_setup_t* setup = xcb_get_setup(c);
    // The loop below writes four bytes per pixel, lowest byte first, which matches the server only
    // for this depth and byte order.
    if (!visual || s->root_depth != 24 || setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST) {
        error_ = "the test paints only 24-bit little-endian screens";
        return false;
    }
    const int rs = lowest_bit(visual->red_mask), gs = lowest_bit(visual->green_mask),
              bs = lowest_bit(visual->blue_mask);

    const uint32_t width = s->width_in_pixels, height = s->height_in_pixels;
    const xcb_pixmap_t pixmap = xcb_generate_id(c);
    xcb_create_pixmap(c, s->root_depth, pixmap, s->root, static_cast<uint16_t>(width),
                      static_cast<uint16_t>(height));
    const xcb_gcontext_t gc = xcb_generate_id(c);
    xcb_create_gc(c, gc, pixmap, 0, nullptr);

    // Bands of rows small enough for a plain request.
    const uint32_t band = std::max<uint32_t>(1, 60000 / width);
    std::vector<uint8_t> data;
    for (uint32_t top = 0; top < height; top += band) {
        const uint32_t rows = std::min(band, height - top);
        data.assign(size_t{width} * rows * 4, 0);
        for (uint32_t y = 0; y < rows; ++y) {
            for (uint32_t x = 0; x < width; ++x) {
                const Rgb px = colour(x, top + y);
                // With a red mask of 0xff0000, rs is 16, so red lands in bits 16 to 23 and becomes
                // out[2].
                const uint32_t value =
                    uint32_t{px.r} << rs | uint32_t{px.g} << gs | uint32_t{px.b} << bs;
                uint8_t* out = data.data() + (size_t{y} * width + x) * 4;
                for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
            }
        }
        xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, gc, static_cast<uint16_t>(width),
                      static_cast<uint16_t>(rows), 0, static_cast<int16_t>(top), 0, s->root_depth,
                      static_cast<uint32_t>(data.size()), data.data());
    }
    const uint32_t background = pixmap;
    xcb_change_window_attributes(c, s->root, XCB_CW_BACK_PIXMAP, &background);
    // A width and height of 0 extend the area to the window's edges, so the whole root is redrawn
    // from the new background. The server keeps what the background needs, so the pixmap id can be
    // freed afterwards.
    xcb_clear_area(c, 0, s->root, 0, 0, 0, 0);
    xcb_free_gc(c, gc);
    xcb_free_pixmap(c, pixmap);
    // A round trip: every request above has been handled once the answer is here.
    xcb_generic_error_t* err = nullptr;
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), &err));
    if (err || xcb_connection_has_error(c)) {
        std::free(err);
        error_ = "painting failed";
        return false;
    }
    return true;
}

}  // namespace zelvio::test
