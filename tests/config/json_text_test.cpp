/*
 * Pins the exact text made for floats, doubles, JSON strings and strings quoted in messages.
 * Numbers are compared as whole strings, so both the digits and the switch to exponent form count,
 * and floats are also read back. The string cases mix control bytes with non-ASCII text that must
 * pass through unchanged.
 */
#include "config/json_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace zelvio {
namespace {

using namespace std::literals;

float float_from_bits(uint32_t bits) {
    float value;
    // Copying the bytes keeps the exact pattern; reading the integer through a float pointer would
    // break the aliasing rules.
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

TEST(ShortestFloatText, LaysOutDigitsAsTheJsonWriterShowsThem) {
    // The switch points are pinned from both sides: 1e12 is plain and 1e13 is not, 0.000001 is
    // plain and 1e-7 is not.
    const std::vector<std::pair<float, std::string>> cases = {
        {float_from_bits(0x3E4CCCCD), "0.2"},
        {1.0f, "1.0"},
        {0.25f, "0.25"},
        {-3.5f, "-3.5"},
        {0.0f, "0.0"},
        {-0.0f, "-0.0"},
        {1234567.0f, "1234567.0"},
        {1e12f, "1000000000000.0"},
        {1e13f, "1e13"},
        {1.5e20f, "1.5e20"},
        {0.00001f, "0.00001"},
        {0.000001f, "0.000001"},
        {1e-7f, "1e-7"},
        {1.25e-7f, "1.25e-7"},
        {3.4028235e38f, "3.4028235e38"},
    };
    for (const auto& [value, text] : cases) {
        EXPECT_EQ(shortest_float_text(value), text) << text;
    }
}

TEST(ShortestFloatText, ReadsBackToTheSameFloat) {
    for (uint32_t bits : {0x3E4CCCCDu, 0x3F800001u, 0x00000001u, 0x7F7FFFFFu, 0x3DCCCCCDu}) {
        const float value = float_from_bits(bits);
        EXPECT_EQ(std::strtof(shortest_float_text(value).c_str(), nullptr), value) << bits;
    }
}

// 1e15 is plain here but would have an exponent as a float, while 0.000001 is plain only as a
// float.
TEST(ShortestDoubleText, UsesTheWiderPlainRange) {
    EXPECT_EQ(shortest_double_text(30.0), "30.0");
    EXPECT_EQ(shortest_double_text(30.5), "30.5");
    EXPECT_EQ(shortest_double_text(1e15), "1000000000000000.0");
    EXPECT_EQ(shortest_double_text(1e16), "1e16");
    EXPECT_EQ(shortest_double_text(18446744073709551616.0), "1.8446744073709552e19");
    EXPECT_EQ(shortest_double_text(0.0001), "0.0001");
    EXPECT_EQ(shortest_double_text(0.00001), "0.00001");
    EXPECT_EQ(shortest_double_text(0.000001), "1e-6");
    EXPECT_EQ(shortest_double_text(1e300), "1e300");
    EXPECT_EQ(shortest_double_text(0.1), "0.1");
}

TEST(AppendJsonString, EscapesOnlyQuotesBackslashesAndControls) {
    std::string out;
    // The sv suffix carries the length, so the text continues past the embedded zero byte.
    append_json_string(out, "a\"b\\c/\x7f\b\t\n\f\r\x01\x1f\0 录屏é"sv);
    EXPECT_EQ(out, "\"a\\\"b\\\\c/\x7f\\b\\t\\n\\f\\r\\u0001\\u001f\\u0000 录屏é\"");
}

TEST(QuotedForMessage, EscapesLikeTheFailureTextsShowStrings) {
    EXPECT_EQ(quoted_for_message("30"), "\"30\"");
    EXPECT_EQ(quoted_for_message("a\"b\\c\td\ne\r\0f\x1b\x7f'录"sv),
              "\"a\\\"b\\\\c\\td\\ne\\r\\0f\\u{1b}\\u{7f}'录\"");
}

}  // namespace
}  // namespace zelvio
