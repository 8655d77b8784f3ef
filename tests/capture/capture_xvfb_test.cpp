// The frame grab and the monitor list against a real X server.

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <thread>

#include "recorder/frame_grab.h"
#include "recorder/monitors.h"
#include "root_painter.h"
#include "test_support.h"

namespace zelvio {
namespace {

// Gives each pixel of the screen its own colour, so a grab that is off by even one pixel cannot
// match. Red and green hold the low bytes of x and y, blue holds the high bits of x below those of
// y. Pixel (990, 300) becomes 222, 44, 19. Colours stay unique while both coordinates are below
// 4096.
test::Rgb pattern(uint32_t x, uint32_t y) {
    return {static_cast<uint8_t>(x), static_cast<uint8_t>(y),
            static_cast<uint8_t>((x >> 8) | (y >> 8) << 4)};
}

// Builds the bytes a grab of this rectangle must return: rows from the top, three bytes per pixel,
// no padding between rows. The corner is in whole-screen coordinates, so tests on a second monitor
// must add its origin themselves.
std::vector<uint8_t> pattern_rgb(uint32_t x0, uint32_t y0, uint32_t w, uint32_t h) {
    std::vector<uint8_t> rgb;
    rgb.reserve(size_t{w} * h * 3);
    for (uint32_t y = y0; y < y0 + h; ++y) {
        for (uint32_t x = x0; x < x0 + w; ++x) {
            const auto p = pattern(x, y);
            rgb.insert(rgb.end(), {p.r, p.g, p.b});
        }
    }
    return rgb;
}

// A failed ASSERT returns from this helper only: the test is marked as failed, but its caller goes
// on. Being a void function, it also lets a constructor run tools, where ASSERT itself would not
// compile.
void run_ok(const std::vector<std::string>& argv) {
    const auto result = test::run_tool(argv);
    ASSERT_EQ(result.exit_status, 0) << argv[0] << ": " << result.err;
}

// One X server for the whole suite: the grab keeps its connection per thread, and a server
// that went away would leave it talking to nobody.
class CaptureOnXvfb : public testing::Test {
  protected:
    // gtest calls this once, before it constructs the first fixture object, so painter_ is never
    // built before the server was started.
    static void SetUpTestSuite() { xvfb_ = new test::TestXvfb(1920, 1080, 24); }
    static void TearDownTestSuite() {
        delete xvfb_;
        xvfb_ = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(xvfb_->ok()) << "Xvfb did not start";
        // Painted again before each test, because a test may leave something else on the root
        // window, as the solid colour below does.
        ASSERT_TRUE(painter_.paint(pattern)) << painter_.error();
    }

    static test::TestXvfb* xvfb_;
    test::RootPainter painter_;
};
test::TestXvfb* CaptureOnXvfb::xvfb_ = nullptr;

TEST_F(CaptureOnXvfb, WholeMonitorComesBackPixelForPixel) {
    // Neither a monitor nor a crop is given: the result must be the first monitor in full.
    auto frame = grab_frame(std::nullopt, std::nullopt);
    ASSERT_TRUE(frame.has_value()) << frame.error();
    EXPECT_EQ(frame->width, 1920u);
    EXPECT_EQ(frame->height, 1080u);
    EXPECT_TRUE(frame->rgb == pattern_rgb(0, 0, 1920, 1080));
}

TEST_F(CaptureOnXvfb, CropCutsTheSamePixelsOutOfTheMonitor) {
    auto frame = grab_frame(0, CropRect{100, 50, 640, 480});
    ASSERT_TRUE(frame.has_value()) << frame.error();
    EXPECT_EQ(frame->width, 640u);
    EXPECT_EQ(frame->height, 480u);
    EXPECT_TRUE(frame->rgb == pattern_rgb(100, 50, 640, 480));

    // The two edges are handled differently. On the right, 1800 + 500 is cut at 1920, which leaves
    // 120 columns. At the top, -20 moves to 0 and the height stays 100 instead of shrinking to 80.
    auto edge = grab_frame(0, crop_rule("1080p", "region", CaptureRegion{1800, -20, 500, 100}));
    ASSERT_TRUE(edge.has_value()) << edge.error();
    EXPECT_EQ(edge->width, 120u);
    EXPECT_EQ(edge->height, 100u);
    EXPECT_TRUE(edge->rgb == pattern_rgb(1800, 0, 120, 100));

    // Column 1920 is the first one past the screen, so no pixel is left. That has to be an error,
    // not an empty frame.
    auto outside = grab_frame(0, CropRect{1920, 0, 10, 10});
    ASSERT_FALSE(outside.has_value());
    EXPECT_EQ(outside.error(), "录制区域无效");
}

TEST_F(CaptureOnXvfb, NamedColourKeepsItsChannels) {
    // Three different values, 16, 32 and 48 in decimal, so that swapped red and blue would be
    // noticed. A grey would hide it.
    run_ok({"xsetroot", "-solid", "#102030"});
    auto frame = grab_frame(std::nullopt, CropRect{500, 500, 4, 2});
    ASSERT_TRUE(frame.has_value()) << frame.error();
    const std::vector<uint8_t> expected = {16, 32, 48, 16, 32, 48, 16, 32, 48, 16, 32, 48,
                                           16, 32, 48, 16, 32, 48, 16, 32, 48, 16, 32, 48};
    EXPECT_EQ(frame->rgb, expected);
}

TEST_F(CaptureOnXvfb, CaptureThreadGetsTheSamePicture) {
    // Starts as an error, so the test fails if the thread never stores a frame. The join comes
    // before the first read, so the two threads do not race on it.
    Result<RgbFrame> frame = Err{"not run"};
    std::thread worker([&] { frame = grab_frame(std::nullopt, CropRect{7, 9, 300, 200}); });
    worker.join();
    ASSERT_TRUE(frame.has_value()) << frame.error();
    EXPECT_TRUE(frame->rgb == pattern_rgb(7, 9, 300, 200));
}

TEST_F(CaptureOnXvfb, OneMonitorByDefault) {
    auto monitors = list_monitors();
    ASSERT_TRUE(monitors.has_value()) << monitors.error();
    ASSERT_EQ(monitors->size(), 1u);
    std::string json;
    write_monitor_info(monitors->front(), json);
    EXPECT_EQ(json, R"({"id":0,"name":"screen","x":0,"y":0,"width":1920,"height":1080})");

    // Ids count from 0, so 1 is the first id without a monitor.
    auto missing = get_monitor_info(1);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), "显示器 #1 不存在");
}

// Two monitors side by side; removed again so the other tests see the plain screen.
class TwoMonitors {
  public:
    // The geometry reads width in pixels/millimetres x height in pixels/millimetres + x + y. The
    // left monitor takes over the output "screen", which replaces the automatic full-size monitor;
    // the right one has no output ("none"). Together they cover the 1920 columns without overlap.
    TwoMonitors() {
        run_ok({"xrandr", "--setmonitor", "ZELVIO-LEFT", "960/254x1080/286+0+0", "screen"});
        run_ok({"xrandr", "--setmonitor", "ZELVIO-RIGHT", "960/254x1080/286+960+0", "none"});
    }
    // Runs when a failed ASSERT leaves the test early too, so the shared server does not keep the
    // split. The results of the tools are ignored here.
    ~TwoMonitors() {
        test::run_tool({"xrandr", "--delmonitor", "ZELVIO-RIGHT"});
        test::run_tool({"xrandr", "--delmonitor", "ZELVIO-LEFT"});
    }
};

TEST_F(CaptureOnXvfb, TwoMonitorsListInServerOrderWithTheirOrigins) {
    TwoMonitors two;
    auto monitors = list_monitors();
    ASSERT_TRUE(monitors.has_value()) << monitors.error();
    ASSERT_EQ(monitors->size(), 2u);
    // The id is the place in the list, and later calls use it to choose the monitor. A different
    // order would send a recording to the wrong half of the screen.
    const MonitorInfo& left = (*monitors)[0];
    const MonitorInfo& right = (*monitors)[1];
    EXPECT_EQ(left.id, 0u);
    EXPECT_EQ(left.name, "ZELVIO-LEFT");
    EXPECT_EQ(right.id, 1u);
    EXPECT_EQ(right.name, "ZELVIO-RIGHT");
    EXPECT_EQ(left.x, 0);
    EXPECT_EQ(right.x, 960);
    for (const auto& m : *monitors) {
        EXPECT_EQ(m.y, 0);
        EXPECT_EQ(m.width, 960u);
        EXPECT_EQ(m.height, 1080u);
    }

    auto second = get_monitor_info(1);
    ASSERT_TRUE(second.has_value()) << second.error();
    EXPECT_EQ(second->name, "ZELVIO-RIGHT");
    auto third = get_monitor_info(2);
    ASSERT_FALSE(third.has_value());
    EXPECT_EQ(third.error(), "显示器 #2 不存在");

    // The second monitor's frame is the right half of the screen.
    auto frame = grab_frame(1, std::nullopt);
    ASSERT_TRUE(frame.has_value()) << frame.error();
    EXPECT_EQ(frame->width, 960u);
    // Column 0 of this frame is column 960 of the screen.
    EXPECT_TRUE(frame->rgb == pattern_rgb(960, 0, 960, 1080));
    // A crop counts from the second monitor's own corner, not the desktop's.
    auto cropped = grab_frame(1, CropRect{30, 300, 200, 160});
    ASSERT_TRUE(cropped.has_value()) << cropped.error();
    EXPECT_TRUE(cropped->rgb == pattern_rgb(990, 300, 200, 160));
    auto beyond = grab_frame(2, std::nullopt);
    ASSERT_FALSE(beyond.has_value());
    EXPECT_EQ(beyond.error(), "显示器 #2 不存在");
}

// The start's trial grab asks for exactly what the recording's frames will be.
TEST_F(CaptureOnXvfb, TrialGrabTakesTheRecordingsMonitorAndCrop) {
    TwoMonitors two;
    struct Case {
        const char* what;
        // Without a value, the first monitor is taken.
        std::optional<uint32_t> monitor_id;
        const char* resolution;
        const char* mode;
        std::optional<CaptureRegion> region;
        std::optional<CropRect> pixels;  // of the whole screen; none for an error
        const char* error;
    };
    // Regions are relative to their monitor, expected pixels to the screen. The second monitor
    // starts at 960, so x = 30 becomes 990. The region at 900 has 60 columns left before the edge
    // at 960 and starts at 1860; its y of -10 becomes 0 with the height still 50. A region at 960
    // has nothing left and fails.
    const Case cases[] = {
        {"first monitor, whole", std::nullopt, "1080p", "fullscreen", std::nullopt,
         CropRect{0, 0, 960, 1080}, ""},
        {"region of the second monitor", 1, "1080p", "region", CaptureRegion{30, 300, 200, 160},
         CropRect{990, 300, 200, 160}, ""},
        {"4k outside region mode ignores the region", 1, "4k", "fullscreen",
         CaptureRegion{30, 300, 200, 160}, CropRect{960, 0, 960, 1080}, ""},
        {"region cut at the monitor's edges", 1, "1080p", "region",
         CaptureRegion{900, -10, 100, 50}, CropRect{1860, 0, 60, 50}, ""},
        {"region beyond the monitor", 1, "1080p", "region", CaptureRegion{960, 0, 100, 100},
         std::nullopt, "录制区域无效"},
        {"monitor that is not there", 2, "1080p", "region", std::nullopt, std::nullopt,
         "显示器 #2 不存在"},
    };
    for (const auto& c : cases) {
        // Names the case in a failure message. It matters because a failed ASSERT in the loop ends
        // the whole test and the cases after it do not run.
        SCOPED_TRACE(c.what);
        RecordConfig settings = default_settings();
        settings.monitor_id = c.monitor_id;
        settings.resolution = c.resolution;
        settings.capture_mode = c.mode;
        settings.capture_region = c.region;
        auto frame = trial_grab(settings);
        if (!c.pixels) {
            ASSERT_FALSE(frame.has_value());
            EXPECT_EQ(frame.error(), c.error);
            continue;
        }
        ASSERT_TRUE(frame.has_value()) << frame.error();
        EXPECT_EQ(frame->width, c.pixels->width);
        EXPECT_EQ(frame->height, c.pixels->height);
        EXPECT_TRUE(frame->rgb ==
                    pattern_rgb(c.pixels->x, c.pixels->y, c.pixels->width, c.pixels->height));
    }
}

TEST_F(CaptureOnXvfb, TrialGrabWithoutADisplaySaysWhy) {
    // Earlier tests may have left this thread with an open grab connection. The trial must still
    // fail, and with the message about finding the monitor.
    test::ScopedEnv no_display("DISPLAY", "");
    auto frame = trial_grab(default_settings());
    ASSERT_FALSE(frame.has_value());
    EXPECT_TRUE(frame.error().starts_with("获取显示器失败: ")) << frame.error();
}

TEST_F(CaptureOnXvfb, XftDpiGivesTheScaleFactor) {
    test::TempDir dir;
    struct Case {
        const char* dpi;
        uint32_t width, height;
    };
    // The scale is dpi / 96 and the reported size is the real one divided by it: 120 gives 1.25,
    // and 1920 x 1080 becomes 1536 x 864. A value that is not a number counts as scale 1.
    for (const Case c : {Case{"120", 1536, 864}, Case{"144", 1280, 720}, Case{"192", 960, 540},
                         Case{"abc", 1920, 1080}}) {
        SCOPED_TRACE(c.dpi);
        const auto file = dir.path() / "resources";
        // The stream is a temporary, so the file is written and closed at the end of this
        // statement, before xrdb reads it.
        std::ofstream(file) << "Xft.antialias: 1\nXft.dpi: " << c.dpi << "\n";
        // -load replaces the whole resource database, so the dpi of the previous case does not
        // linger. -nocpp does without a C preprocessor.
        run_ok({"xrdb", "-nocpp", "-load", file.string()});
        auto monitors = list_monitors();
        ASSERT_TRUE(monitors.has_value()) << monitors.error();
        EXPECT_EQ(monitors->front().width, c.width);
        EXPECT_EQ(monitors->front().height, c.height);
    }

    // The scale changes what the web UI is told, never the pixels that are grabbed.
    std::ofstream(dir.path() / "resources") << "Xft.dpi: 144\n";
    run_ok({"xrdb", "-nocpp", "-load", (dir.path() / "resources").string()});
    // With 144 dpi still loaded the monitor list would say 1280 x 720, yet the frame keeps the
    // full 1920 x 1080.
    auto frame = grab_frame(std::nullopt, std::nullopt);
    ASSERT_TRUE(frame.has_value()) << frame.error();
    EXPECT_EQ(frame->width, 1920u);
    EXPECT_EQ(frame->height, 1080u);

    // The server is shared by the suite, so the resources must go, or later tests would see a
    // scaled monitor.
    run_ok({"xrdb", "-remove"});
    auto plain = list_monitors();
    ASSERT_TRUE(plain.has_value()) << plain.error();
    EXPECT_EQ(plain->front().width, 1920u);
}

}  // namespace
}  // namespace zelvio
