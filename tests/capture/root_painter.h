#pragma once
// Test helper: puts a known picture on the X screen as the root window's background, drawn
// through a connection of its own that stays open while the object lives.

#include <cstdint>
#include <functional>
#include <string>

namespace zelvio::test {

struct Rgb {
    uint8_t r, g, b;
};

class RootPainter {
  public:
    RootPainter();  // connects to the display named by DISPLAY
    ~RootPainter();
    RootPainter(const RootPainter&) = delete;
    RootPainter& operator=(const RootPainter&) = delete;

    // Fills the whole screen with colour(x, y); false with `error()` set when that failed.
    bool paint(const std::function<Rgb(uint32_t x, uint32_t y)>& colour);
    const std::string& error() const { return error_; }

  private:
    struct Impl;
    Impl* impl_;
    std::string error_;
};

}  // namespace zelvio::test
