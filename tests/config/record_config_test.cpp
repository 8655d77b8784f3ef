/*
 * Checks the default record and the two places whose paths come from the environment: the output
 * folder and the settings file. The tests set HOME and XDG_CONFIG_HOME first and call
 * default_settings() or config_path() afterwards, since both results depend on those variables.
 * join_path() is tested on its own with an explicit separator, so backslash paths are covered on
 * any platform.
 */
#include "config/record_config.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "config/app_state.h"
#include "config/path_join.h"
#include "test_support.h"

namespace zelvio {
namespace {

using test::ScopedEnv;

TEST(DefaultSettings, HoldsTheDocumentedDefaults) {
    // Must be set before default_settings() runs, because output_dir is built from HOME.
    ScopedEnv home("HOME", "/home/u1");
    const RecordConfig d = default_settings();
    EXPECT_EQ(d.fps, 30u);
    EXPECT_EQ(d.bitrate_kbps, 4000u);
    EXPECT_EQ(d.codec, "h264");
    EXPECT_EQ(d.capture_mode, "region");
    EXPECT_FALSE(d.capture_region.has_value());
    EXPECT_FALSE(d.monitor_id.has_value());
    EXPECT_EQ(d.resolution, "1080p");
    EXPECT_TRUE(d.record_system_audio);
    EXPECT_FALSE(d.record_microphone);
    EXPECT_FALSE(d.record_webcam);
    EXPECT_FALSE(d.webcam_pip);
    EXPECT_EQ(d.pip_position, "bottom-right");
    // Comparing bits pins the exact float. A comparison with the double 0.2 would fail, because
    // the float nearest to 0.2 widens to a slightly different double.
    uint32_t pip_bits;
    std::memcpy(&pip_bits, &d.pip_size, sizeof pip_bits);
    EXPECT_EQ(pip_bits, 0x3E4CCCCDu);
    EXPECT_TRUE(d.enable_annotation);
    EXPECT_FALSE(d.enable_watermark);
    EXPECT_EQ(d.watermark_text, "Kavrel");
    EXPECT_EQ(d.output_dir, "/home/u1/Desktop/Kavrel");
    EXPECT_EQ(d.output_format, "mp4");
    EXPECT_EQ(d.segment_interval_min, 5u);
    EXPECT_FALSE(d.scheduled_start.has_value());
    EXPECT_FALSE(d.scheduled_end.has_value());
    EXPECT_EQ(d.hotkey_start, "Ctrl+Shift+R");
    EXPECT_EQ(d.hotkey_stop, "Ctrl+Shift+S");
    EXPECT_EQ(d.hotkey_pause, "Ctrl+Shift+P");
}

TEST(DefaultSettings, OutputDirIsHomePlusDesktopFolderUnnormalised) {
    // The folder is appended to HOME as it stands, so a trailing slash gives `//`. With no usable
    // HOME the result is the bare relative name.
    const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
        {"/home/u1", "/home/u1/Desktop/Kavrel"},
        {"/home/u1/", "/home/u1//Desktop/Kavrel"},
        {std::nullopt, "Kavrel"},
        {"/home/\xff\xfe", "Kavrel"},  // not valid UTF-8: as if unset
    };
    for (const auto& [home_value, expected] : cases) {
        ScopedEnv home("HOME", home_value);
        EXPECT_EQ(default_settings().output_dir, expected) << home_value.value_or("(unset)");
    }
}

TEST(JoinPath, PutsASeparatorOnlyWhereOneIsMissing) {
    struct Case {
        std::string first, second;
        char separator;
        std::string joined;
    };
    // Either slash at the end of the first part counts as a separator, so `D:/Data/` gets no
    // backslash. An empty first part gets none either, which keeps the result relative.
    const std::vector<Case> cases = {
        {"D:\\Data", "zelvio", '\\', "D:\\Data\\zelvio"},
        {"D:\\Data\\", "zelvio", '\\', "D:\\Data\\zelvio"},
        {"D:/Data/", "zelvio", '\\', "D:/Data/zelvio"},
        {"", "zelvio", '\\', "zelvio"},
        {".", "zelvio", '\\', ".\\zelvio"},
        {"/home/u/.config", "zelvio", '/', "/home/u/.config/zelvio"},
        {"/home/u/.config/", "zelvio", '/', "/home/u/.config/zelvio"},
        {"", "config.json", '/', "config.json"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(join_path(c.first, c.second, c.separator), c.joined) << c.first;
    }
}

TEST(ConfigPath, FollowsTheXdgConfigFolderThenHomeThenWorkingDirectory) {
    struct Case {
        std::optional<std::string> xdg, home;
        std::string path;
    };
    // An empty or non-UTF-8 XDG value counts as unset and HOME is used next. Unlike output_dir, a
    // trailing slash here is not doubled.
    const std::vector<Case> cases = {
        {"/x/cfg", "/home/u", "/x/cfg/zelvio/config.json"},
        {"/x/cfg/", "/home/u", "/x/cfg/zelvio/config.json"},
        {"", "/home/u", "/home/u/.config/zelvio/config.json"},
        {std::nullopt, "/home/u", "/home/u/.config/zelvio/config.json"},
        {std::nullopt, "/home/u/", "/home/u/.config/zelvio/config.json"},
        {"/bad/\xff", "/home/u", "/home/u/.config/zelvio/config.json"},
        {std::nullopt, std::nullopt, "./zelvio/config.json"},
    };
    for (const auto& c : cases) {
        ScopedEnv xdg("XDG_CONFIG_HOME", c.xdg);
        ScopedEnv home("HOME", c.home);
        // Compared as strings because path equality works by element and would not notice a
        // doubled slash.
        EXPECT_EQ(config_path().string(), c.path);
    }
}

}  // namespace
}  // namespace zelvio
