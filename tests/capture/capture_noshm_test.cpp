// The frame grab on an X server without shared memory, where the plain image request serves.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <optional>
#include <thread>

#include "recorder/frame_grab.h"
#include "root_painter.h"
#include "test_support.h"

namespace zelvio {
namespace {

// Xvfb without MIT-SHM on a display it picks itself; it prints the number on its output.
class XvfbWithoutShm {
  public:
    // Xvfb writes its chosen display number to descriptor 1, its output, which goes to the log.
    // The constructor polls that log for up to 20 seconds and doesn't throw on a timeout; callers
    // must ask ok() before using the display.
    XvfbWithoutShm() {
        const auto log = dir_.path() / "xvfb.log";
        pid_ = test::spawn_background({"Xvfb", "-displayfd", "1", "-screen", "0", "800x600x24",
                                       "-nolisten", "tcp", "-noreset", "-extension", "MIT-SHM"},
                                      log);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // A failed spawn leaves pid_ without a positive value, which ends the wait at once instead
        // of after the full deadline.
        while (pid_ > 0 && std::chrono::steady_clock::now() < deadline && !display_) {
            // The log is reopened and read from its start in each round, so a line that was
            // incomplete last time is looked at again as a whole.
            std::ifstream in(log);
            const std::string text{std::istreambuf_iterator<char>(in), {}};
            // Only whole lines count: the number may still be on its way.
            size_t start = 0;
            for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
                const std::string line = text.substr(start, end - start);
                // Other messages can land in the same log, so a line counts only if it consists of
                // digits alone: "99" becomes ":99".
                if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos) {
                    display_ = ":" + line;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        // DISPLAY can be set only now, once the number is known, which is why env_ is optional and
        // filled late.
        if (display_) env_.emplace("DISPLAY", *display_);
    }
    ~XvfbWithoutShm() {
        if (pid_ > 0) test::stop_process(pid_);
    }
    bool ok() const { return display_.has_value(); }

  private:
    // Declared first and so destroyed last: the server that logs into this folder has been stopped
    // by the destructor body before the folder object goes.
    test::TempDir dir_{"zelvio-capture-xvfb"};
    pid_t pid_ = -1;
    std::optional<std::string> display_;
    std::optional<test::ScopedEnv> env_;
};

TEST(CaptureWithoutShm, PlainImageRequestGivesTheSamePixels) {
    // The server comes before the painter, so DISPLAY already names it when the painter and the
    // grab run.
    XvfbWithoutShm xvfb;
    ASSERT_TRUE(xvfb.ok()) << "Xvfb did not start";
    const auto colour = [](uint32_t x, uint32_t y) {
        return test::Rgb{static_cast<uint8_t>(x * 3), static_cast<uint8_t>(y * 5),
                         static_cast<uint8_t>(x ^ y)};
    };
    test::RootPainter painter;
    ASSERT_TRUE(painter.paint(colour)) << painter.error();

    // The second round repeats the grab on the same thread, so whatever the first one left behind
    // must not change the result.
    for (int round = 0; round < 2; ++round) {
        auto frame = grab_frame(std::nullopt, CropRect{10, 20, 700, 500});
        ASSERT_TRUE(frame.has_value()) << frame.error();
        ASSERT_EQ(frame->width, 700u);
        ASSERT_EQ(frame->height, 500u);
        std::vector<uint8_t> expected;
        // The crop covers columns 10 to 709 and rows 20 to 519, inside the 800 x 600 screen. The
        // colours are computed from screen coordinates, not from positions in the crop, so a
        // shifted cut doesn't match.
        for (uint32_t y = 20; y < 520; ++y) {
            for (uint32_t x = 10; x < 710; ++x) {
                const auto p = colour(x, y);
                expected.insert(expected.end(), {p.r, p.g, p.b});
            }
        }
        EXPECT_TRUE(frame->rgb == expected);
    }
}

}  // namespace
}  // namespace zelvio
