// The monitor record: its logical size and origin, and its JSON form.

#include "recorder/monitors.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace zelvio {
namespace {

struct SizeCase {
    uint32_t width, height;
    float scale;
    uint32_t logical_width, logical_height;
};

TEST(MonitorLogicalSize, PhysicalSizeOverScaleTruncated) {
    // Fractions are cut, not rounded: 2560 / 1.5 = 1706.67 gives 1706. A negative result or a NaN
    // scale gives 0, and a zero scale or too large a result gives the uint32_t maximum. In the 0.5
    // case only the width hits that limit; the height is still 10 / 0.5 = 20. These cases need set
    // results because C++ leaves an out-of-range float to integer conversion undefined.
    const SizeCase cases[] = {
        {1920, 1080, 1.0f, 1920, 1080},
        {1920, 1080, 1.25f, 1536, 864},
        {2560, 1440, 1.5f, 1706, 960},
        {3840, 2160, 2.0f, 1920, 1080},
        {2560, 1600, 1.75f, 1462, 914},
        {0, 0, 1.25f, 0, 0},
        {1920, 1080, -1.0f, 0, 0},
        {1920, 1080, 0.0f, 4294967295u, 4294967295u},
        {4000000000u, 10, 0.5f, 4294967295u, 20},
        {1920, 1080, std::numeric_limits<float>::quiet_NaN(), 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " at " << c.scale);
        ScreenMonitor monitor;
        monitor.area = {0, 0, c.width, c.height};
        monitor.scale_factor = c.scale;
        const LogicalSize size = monitor_logical_size(monitor);
        EXPECT_EQ(size.width, c.logical_width);
        EXPECT_EQ(size.height, c.logical_height);
    }
}

struct OriginCase {
    const char* name;
    int32_t x, y;
    float scale;
    int32_t logical_x, logical_y;
};

class MonitorLogicalOrigin : public testing::TestWithParam<OriginCase> {};

// The origin is divided like the size, so that a page multiplying both back by its scale
// lands on the monitor's own pixels.
TEST_P(MonitorLogicalOrigin, PhysicalOriginOverScaleTruncatedTowardZero) {
    const OriginCase& c = GetParam();
    ScreenMonitor monitor;
    // The size is only there to complete the area; the test looks at the origin alone.
    monitor.area = {c.x, c.y, 1280, 720};
    monitor.scale_factor = c.scale;
    const LogicalOrigin origin = monitor_logical_origin(monitor);
    EXPECT_EQ(origin.x, c.logical_x);
    EXPECT_EQ(origin.y, c.logical_y);
}

// Origins are signed, so a result that is too large is held at one of two limits, depending on its
// sign.
constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
constexpr int32_t kMin = std::numeric_limits<int32_t>::min();

// Cutting goes toward zero: -1366 / 1.5 = -910.67 gives -910, where rounding down would give -911.
// A zero scale sends 1920 to kMax and -1080 to kMin. Each case's name becomes part of its test's
// name, so it must be unique and keep to letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, MonitorLogicalOrigin,
    testing::Values(OriginCase{"AtTheOrigin", 0, 0, 1.0f, 0, 0},
                    OriginCase{"RightOfA1920Monitor", 1920, 0, 1.0f, 1920, 0},
                    OriginCase{"BelowAt125Percent", 0, 1080, 1.25f, 0, 864},
                    OriginCase{"RightAt150PercentCutsTheFraction", 2561, 1441, 1.5f, 1707, 960},
                    OriginCase{"LeftOfThePrimaryTruncatesTowardZero", -1366, -769, 1.5f, -910,
                               -512},
                    OriginCase{"NotANumberScaleGivesZero", 1920, 0,
                               std::numeric_limits<float>::quiet_NaN(), 0, 0},
                    OriginCase{"ZeroScaleSaturates", 1920, -1080, 0.0f, kMax, kMin},
                    OriginCase{"TinyScaleSaturates", 32767, -32768, 1e-6f, kMax, kMin}),
    [](const testing::TestParamInfo<OriginCase>& info) { return std::string(info.param.name); });

TEST(MonitorInfoJson, CompactMembersInFieldOrder) {
    // Starting with a bracket shows that the writer appends to the string and adds neither a
    // separator nor a closing bracket; those are left to the caller.
    std::string out = "[";
    write_monitor_info({1, "DP-1", 0, 0, 1536, 864}, out);
    EXPECT_EQ(out, R"([{"id":1,"name":"DP-1","x":0,"y":0,"width":1536,"height":864})");

    out.clear();
    write_monitor_info({2, "HDMI-1", 1920, -720, 1280, 720}, out);
    EXPECT_EQ(out, R"({"id":2,"name":"HDMI-1","x":1920,"y":-720,"width":1280,"height":720})");

    // Needed between records because the writer would otherwise append to the previous one.
    out.clear();
    write_monitor_info({4294967295u, "a\"b\\c\n\x01 显示器", -5, 0, 0, 0}, out);
    EXPECT_EQ(out,
              "{\"id\":4294967295,\"name\":\"a\\\"b\\\\c\\n\\u0001 显示器\","
              "\"x\":-5,\"y\":0,\"width\":0,\"height\":0}");
}

}  // namespace
}  // namespace zelvio
