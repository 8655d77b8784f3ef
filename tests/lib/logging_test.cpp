/*
 * Checks how log events are formatted, filtered, coloured and captured. The formatting and setting
 * tests pass in the time or the environment value directly, so they depend neither on the clock
 * nor on the real environment. The filter rules are a table of cases run through one parameterised
 * test, with readable names built from each case. The last test sends real events through the
 * logging functions and reads them back from a capture.
 */
#include "lib/logging.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <string>
#include <string_view>

namespace zelvio::log {
namespace {

using std::chrono::system_clock;

system_clock::time_point at(int64_t micros_since_epoch) {
    // The implicit conversion compiles only where the system clock ticks at least as finely as a
    // microsecond, so no digit is lost.
    return system_clock::time_point(std::chrono::microseconds(micros_since_epoch));
}

TEST(LogLine, PlainFormHasUtcMicrosecondsAndAlignedLevel) {
    // 2025-03-01T08:15:30.123456Z
    const auto when = at(1740816930LL * 1000000 + 123456);
    // The level is right-aligned in five columns: INFO and WARN get a leading blank and so stand
    // two blanks after the time, while ERROR stands one blank after it.
    EXPECT_EQ(format_line(when, Level::info, "zelvio_lib::config", "配置已保存", false),
              "2025-03-01T08:15:30.123456Z  INFO zelvio_lib::config: 配置已保存");
    EXPECT_EQ(format_line(when, Level::warn, "zelvio_lib", "x", false),
              "2025-03-01T08:15:30.123456Z  WARN zelvio_lib: x");
    EXPECT_EQ(format_line(at(5), Level::error, "t", "m", false),
              "1970-01-01T00:00:00.000005Z ERROR t: m");
}

TEST(LogLine, ColourFormWrapsFieldsInEscapeCodesOnly) {
    const auto when = at(1740816930LL * 1000000);
    const std::string line = format_line(when, Level::info, "zelvio_lib", "启动", true);
    EXPECT_NE(line.find("\x1b["), std::string::npos);
    std::string stripped;
    // Each escape sequence is dropped from the ESC byte up to its closing 'm'. The inner loop
    // stops on that 'm' and the outer increment steps over it; an unclosed sequence ends at the
    // end of the line.
    for (size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '\x1b') {
            while (i < line.size() && line[i] != 'm') ++i;
            continue;
        }
        stripped.push_back(line[i]);
    }
    EXPECT_EQ(stripped, "2025-03-01T08:15:30.000000Z  INFO zelvio_lib: 启动");
}

// An unset variable and an empty one are different cases: null selects the default filter, while
// an empty string switches everything off.
struct FilterCase {
    const char* env;  // nullptr: unset
    Level level;
    const char* target;
    bool written;
};

// GoogleTest takes letters, digits and '_' only in a case name.
std::string case_name_part(std::string_view text) {
    std::string part(text);
    for (char& ch : part) {
        // The cast is needed because isalnum is undefined for negative values, which bytes of
        // non-ASCII text can be.
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    }
    return part;
}

class FilterRules : public testing::TestWithParam<FilterCase> {};

TEST_P(FilterRules, DecideWhatIsWritten) {
    const auto& c = GetParam();
    EXPECT_EQ(filter_from_env_value(c.env).enabled(c.level, c.target), c.written)
        << (c.env ? c.env : "<unset>") << " " << c.target;
}

// A directive's target matches by prefix, so "zelvio" covers "zelvio_lib::config". The case of
// letters counts in the target but not in the level: "ZELVIO=INFO" matches nothing here, while
// "zelvio=INFO" works.
INSTANTIATE_TEST_SUITE_P(
    Env, FilterRules,
    testing::Values(
        FilterCase{nullptr, Level::info, "zelvio_lib", true},
        FilterCase{nullptr, Level::warn, "zelvio_lib::shortcuts", true},
        FilterCase{nullptr, Level::debug, "zelvio_lib", false},
        FilterCase{nullptr, Level::info, "qt.webengine", false},
        FilterCase{"zelvio=warn", Level::info, "zelvio_lib", false},
        FilterCase{"zelvio=warn", Level::warn, "zelvio_lib::config", true},
        // One unparsable piece discards the whole value: the default applies.
        FilterCase{"zelvio=info,zelvio=loud", Level::info, "zelvio_lib", true},
        FilterCase{"zelvio=info,zelvio=loud", Level::debug, "zelvio_lib", false},
        FilterCase{"zelvio=debug,zelvio=loud", Level::debug, "zelvio_lib", false},
        // Empty value: no directive, nothing at all is written.
        FilterCase{"", Level::error, "zelvio_lib", false},
        FilterCase{",,", Level::warn, "zelvio_lib", false},
        // A level alone applies to every target; the longest matching target decides.
        FilterCase{"debug", Level::debug, "qt.webengine", true},
        FilterCase{"info,zelvio_lib::config=off", Level::warn, "zelvio_lib::config", false},
        FilterCase{"info,zelvio_lib::config=off", Level::info, "zelvio_lib::recorder", true},
        FilterCase{"zelvio_lib::gif=trace , zelvio=warn", Level::debug, "zelvio_lib::gif", true},
        FilterCase{"ZELVIO=INFO", Level::info, "zelvio_lib", false},
        FilterCase{"zelvio=INFO", Level::info, "zelvio_lib", true}),
    [](const auto& info) {
        // GoogleTest also demands unique names, so the name joins value, level and target:
        // "zelvio=warn" at info for "zelvio_lib" becomes zelvio_warn__INFO__zelvio_lib. A new row
        // must differ in one of the three after the replacement of characters.
        const FilterCase& c = info.param;
        std::string env = c.env == nullptr ? "Unset" : *c.env == 0 ? "Empty" : c.env;
        const auto letter = [](char ch) { return std::isalnum(static_cast<unsigned char>(ch)); };
        if (std::none_of(env.begin(), env.end(), letter)) {
            env = "NoDirective";
        }
        std::string level(level_column(c.level));
        // The level text comes padded for alignment, and a blank is not allowed in a case name.
        level.erase(0, level.find_first_not_of(' '));
        return case_name_part(env) + "__" + level + "__" + case_name_part(c.target);
    });

TEST(ColourSetting, OnlyANonEmptyNoColorTurnsColourOff) {
    EXPECT_TRUE(color_from_env_value(nullptr));
    EXPECT_TRUE(color_from_env_value(""));
    EXPECT_FALSE(color_from_env_value("1"));
    EXPECT_FALSE(color_from_env_value("\xc3\xa9"));  // é
    EXPECT_TRUE(color_from_env_value("\xff"));      // not text: as if unset
    // One broken byte sequence makes the whole value count as unset, even though it starts with a
    // valid "1".
    EXPECT_TRUE(color_from_env_value("1\xc3"));
}

TEST(Capture, SeesEventsWhateverTheFilter) {
    ScopedCapture cap;
    info("zelvio_lib::config", "配置已加载");
    warn("zelvio_lib", "n={}", 3);
    ASSERT_EQ(cap.lines().size(), 2u);
    EXPECT_EQ(cap.lines()[1].level, Level::warn);
    // The target is compared whole, not by prefix: the event of "zelvio_lib::config" is left out
    // although its target starts with "zelvio_lib".
    EXPECT_EQ(cap.messages("zelvio_lib"), std::vector<std::string>{"n=3"});
    EXPECT_TRUE(cap.contains("配置已加载"));
}

}  // namespace
}  // namespace zelvio::log
