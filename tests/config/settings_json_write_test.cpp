/*
 * Pins the exact text the settings writer produces, in its indented and its compact form. Each
 * test starts from the default settings built under a chosen HOME, changes a few fields where
 * needed, and compares the result either whole or by searching for a fragment. The whole
 * comparisons fix member order and spacing, while the fragments carry neighbouring punctuation so
 * that a value cannot match as the start of a longer one.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "config/settings_json.h"
#include "test_support.h"

namespace zelvio {
namespace {

// The default output folder depends on HOME: "/home/u1" gives "/home/u1/Desktop/Kavrel". The
// return value is built before env goes out of scope, so default_settings() sees the replaced
// variable.
RecordConfig defaults_for_home(const char* home) {
    test::ScopedEnv env("HOME", home);
    return default_settings();
}

const char* const kDefaultsIndented = R"({
  "fps": 30,
  "bitrate_kbps": 4000,
  "codec": "h264",
  "capture_mode": "region",
  "capture_region": null,
  "monitor_id": null,
  "resolution": "1080p",
  "record_system_audio": true,
  "record_microphone": false,
  "record_webcam": false,
  "webcam_pip": false,
  "pip_position": "bottom-right",
  "pip_size": 0.2,
  "enable_annotation": true,
  "enable_watermark": false,
  "watermark_text": "Kavrel",
  "output_dir": "/home/u1/Desktop/Kavrel",
  "output_format": "mp4",
  "segment_interval_min": 5,
  "scheduled_start": null,
  "scheduled_end": null,
  "hotkey_start": "Ctrl+Shift+R",
  "hotkey_stop": "Ctrl+Shift+S",
  "hotkey_pause": "Ctrl+Shift+P"
})";

TEST(WriteSettingsJson, DefaultsGiveTheIndentedFormByteForByte) {
    const std::string text = write_settings_json(defaults_for_home("/home/u1"));
    EXPECT_EQ(text, kDefaultsIndented);

    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    // 24 members at one line each plus the two braces make 26. The assertion also guards the
    // indexing of lines[1] below.
    ASSERT_EQ(lines.size(), 26u);
    EXPECT_EQ(lines[1], "  \"fps\": 30,");
    EXPECT_EQ(lines.back(), "}");
    // std::getline drops line ends, so a newline after the closing brace would not change the line
    // count and has to be looked for in the raw text.
    EXPECT_NE(text.back(), '\n');
    EXPECT_EQ(text.find('\r'), std::string::npos);
}

TEST(WriteSettingsJson, RegionTakesSixLinesAndOptionalsTheirValues) {
    RecordConfig c = defaults_for_home("/h");
    c.capture_region = CaptureRegion{-10, 20, 640, 480};
    // The largest 32-bit unsigned value; a writer that went through a signed 32-bit integer would
    // print -1.
    c.monitor_id = 4294967295u;
    c.scheduled_start = "08:30";
    const std::string text = write_settings_json(c);
    EXPECT_NE(text.find("  \"capture_mode\": \"region\",\n"
                        "  \"capture_region\": [\n"
                        "    -10,\n"
                        "    20,\n"
                        "    640,\n"
                        "    480\n"
                        "  ],\n"
                        "  \"monitor_id\": 4294967295,\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("  \"scheduled_start\": \"08:30\",\n  \"scheduled_end\": null,\n"),
              std::string::npos);
}

TEST(WriteSettingsCompact, SameMembersWithoutWhiteSpace) {
    RecordConfig c = defaults_for_home("/home/u1");
    EXPECT_EQ(write_settings_compact(c),
              "{\"fps\":30,\"bitrate_kbps\":4000,\"codec\":\"h264\",\"capture_mode\":\"region\","
              "\"capture_region\":null,\"monitor_id\":null,\"resolution\":\"1080p\","
              "\"record_system_audio\":true,\"record_microphone\":false,\"record_webcam\":false,"
              "\"webcam_pip\":false,\"pip_position\":\"bottom-right\",\"pip_size\":0.2,"
              "\"enable_annotation\":true,\"enable_watermark\":false,\"watermark_text\":\"Kavrel\","
              "\"output_dir\":\"/home/u1/Desktop/Kavrel\",\"output_format\":\"mp4\","
              "\"segment_interval_min\":5,\"scheduled_start\":null,\"scheduled_end\":null,"
              "\"hotkey_start\":\"Ctrl+Shift+R\",\"hotkey_stop\":\"Ctrl+Shift+S\","
              "\"hotkey_pause\":\"Ctrl+Shift+P\"}");
    c.capture_region = CaptureRegion{-1, 0, 2, 3};
    EXPECT_NE(write_settings_compact(c).find("\"capture_region\":[-1,0,2,3],"), std::string::npos);
}

TEST(WriteSettingsJson, PipSizeIsShortestTextOrNullWhenNotFinite) {
    const std::vector<std::pair<float, std::string>> cases = {
        {1.0f, "1.0"},
        {0.25f, "0.25"},
        {std::numeric_limits<float>::infinity(), "null"},
        {-std::numeric_limits<float>::infinity(), "null"},
        {std::numeric_limits<float>::quiet_NaN(), "null"},
    };
    for (const auto& [value, text] : cases) {
        RecordConfig c = defaults_for_home("/h");
        c.pip_size = value;
        // The closing comma makes the match exact: 1.0f written as "1" or "1.00" fails.
        EXPECT_NE(write_settings_compact(c).find("\"pip_size\":" + text + ","), std::string::npos)
            << text;
    }
}

TEST(WriteSettingsJson, StringsEscapeOnlyWhatJsonNeeds) {
    RecordConfig c = defaults_for_home("/h");
    c.watermark_text = "录屏 \"q\" \\ / \x7f \t\n\x01";
    EXPECT_NE(write_settings_compact(c).find(
                  "\"watermark_text\":\"录屏 \\\"q\\\" \\\\ / \x7f \\t\\n\\u0001\""),
              std::string::npos);
}

}  // namespace
}  // namespace zelvio
