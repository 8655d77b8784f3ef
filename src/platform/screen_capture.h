#pragma once

// Pictures of the screen and the list of monitors, from the display server. The backend is
// chosen by the build (X11: screen_capture_xcb.cpp); nothing here names a window system.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/result.h"

namespace zelvio {

// A rectangle of the whole desktop, in physical pixels (X11: root-window pixels).
struct ScreenRect {
    int32_t x = 0;
    int32_t y = 0;
    uint32_t width = 0;
    uint32_t height = 0;
};

// One monitor as the display server reports it.
struct ScreenMonitor {
    // The monitor's name; none when it could not be read.
    std::optional<std::string> name;
    // Where the monitor lies and its size in its current mode, in physical pixels.
    ScreenRect area;
    // Physical over logical pixels (X11: Xft.dpi / 96, else 1).
    float scale_factor = 1.0f;
};

// A captured picture: 4 bytes a pixel, rows from top to bottom, pixels from left to right.
// The picture stays in the capture buffer, in the server's byte order: `red`, `green` and
// `blue` say where each channel sits within a pixel's 4 bytes; the fourth byte is unused.
// R, G, B, A order is red 0, green 1, blue 2.
struct ScreenImage {
    uint32_t width = 0;
    uint32_t height = 0;
    const uint8_t* pixels = nullptr;
    size_t stride = 0;  // bytes from one row to the next, at least width * 4
    uint8_t red = 0;
    uint8_t green = 1;
    uint8_t blue = 2;
};

// One connection to the display server. Not thread-safe: each thread uses its own object.
class ScreenCapture {
  public:
    virtual ~ScreenCapture() = default;

    // The active monitors in the server's order, asked afresh on every call. Fails with the
    // reason in English (no connection, no monitor extension, a protocol error).
    virtual Result<std::vector<ScreenMonitor>> monitors() = 0;

    // The pixels of `area`. The image points into this object's own buffer: it stays valid until
    // the next capture() on this object or the object's end. Fails with the reason in English.
    virtual Result<ScreenImage> capture(const ScreenRect& area) = 0;
};

// A new connection to the display named by the environment (X11: DISPLAY).
Result<std::unique_ptr<ScreenCapture>> open_screen_capture();

// The calling thread's own connection, opened on first use and opened again when the previous
// one has broken or the environment names another display. Safe to call from any thread; the
// object belongs to the calling thread and ends with it.
Result<ScreenCapture*> thread_screen_capture();

}  // namespace zelvio
