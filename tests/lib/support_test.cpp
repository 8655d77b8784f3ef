// The rig the integration tests stand on: if these fail, the other integration failures are
// about the machine, not the program.
#include <gtest/gtest.h>

#include <cstdlib>

#include "test_support.h"

namespace zelvio::test {
namespace {

TEST(TestRig, XvfbServesItsOwnDisplay) {
    TestXvfb x(640, 480);
    ASSERT_TRUE(x.ok());
    EXPECT_EQ(std::getenv("DISPLAY"), x.display());
    auto r = run_tool({"xdpyinfo", "-display", x.display()});
    if (r.exit_status == -1) GTEST_SKIP() << "xdpyinfo not installed";
    EXPECT_NE(r.out.find("640x480"), std::string::npos);
}

TEST(TestRig, PulseDefaultSourceIsTheNullSinkMonitor) {
    TestPulse p;
    ASSERT_TRUE(p.ok());
    auto info = p.pactl({"info"});
    EXPECT_NE(info.out.find("Default Source: zelvio_null.monitor"), std::string::npos) << info.out;
    EXPECT_TRUE(p.play_tone());
}

}  // namespace
}  // namespace zelvio::test
