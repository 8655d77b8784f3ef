/*
 * Checks parse_hotkey against a table of accepted texts and a table of refused ones, then checks
 * the error wording and the id. Both tables run as parameterized suites, and hotkey_case_name
 * turns each text into its case name. GoogleTest allows only letters, digits and underscores there
 * and wants names unique within a suite, so a new row must yield a name its table does not have
 * yet.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <string_view>

#include "shortcuts/hotkey.h"

namespace zelvio {
namespace {

// One accepted text with its expected result. The modifiers are a bit mask, 0 for a key on its
// own.
struct Good {
    const char* text;
    uint32_t modifiers;
    Key key;
};

// A case name out of a hotkey text: the tokens between the '+' joined (CtrlShiftR), with the
// odd shapes the refusals are about spelled out, so that each case keeps a name of its own.
std::string hotkey_case_name(std::string_view text) {
    // Handled first because the loop would call these "Plus" and "Space", hiding what the case is
    // about.
    if (text.empty()) return "Empty";
    if (text.find_first_not_of(' ') == std::string_view::npos) return "Blank";
    std::string name;
    size_t start = 0;
    // Examples: "Ctrl++R" gives CtrlPlusR, "Ctrl+ +R" gives CtrlSpaceR, and "Ctrl+" gives
    // CtrlPlus.
    while (true) {
        const size_t plus = text.find('+', start);
        // Without a further '+', the count is npos and substr takes the rest of the text.
        std::string_view token =
            text.substr(start, plus == std::string_view::npos ? plus : plus - start);
        const size_t first = token.find_first_not_of(' ');
        if (token.empty()) {
            name += "Plus";
        } else if (first == std::string_view::npos) {
            name += "Space";
        } else {
            // Drops only the outer spaces; inner ones are spelled out below.
            token = token.substr(first, token.find_last_not_of(' ') - first + 1);
            for (char ch : token) {
                // isalnum is undefined for negative values, which a plain char can hold for bytes
                // from 0x80 up.
                const auto byte = static_cast<unsigned char>(ch);
                if (byte < 0x80 && std::isalnum(byte)) {
                    name += ch;
                } else if (ch == '=') {
                    name += "Equal";
                } else if (ch == '-') {
                    name += "Dash";
                } else if (ch == ' ') {
                    name += "Space";
                } else {
                    constexpr char kHex[] = "0123456789ABCDEF";
                    // Other bytes become x and two hex digits, so in UTF-8 "Ctrl+Ä" gives
                    // CtrlxC3x84.
                    name += {'x', kHex[byte >> 4], kHex[byte & 0xF]};
                }
            }
        }
        // Leaving only after the token is handled lets a trailing '+' count as one more, empty
        // token.
        if (plus == std::string_view::npos) break;
        start = plus + 1;
    }
    return name;
}

class HotkeyParsesTo : public ::testing::TestWithParam<Good> {};

TEST_P(HotkeyParsesTo, ModifiersAndKey) {
    const auto& c = GetParam();
    auto parsed = parse_hotkey(c.text);
    // Must be an ASSERT, because the lines below dereference the result.
    ASSERT_TRUE(parsed.has_value()) << c.text << ": " << parsed.error();
    EXPECT_EQ(parsed->modifiers, c.modifiers) << c.text;
    EXPECT_EQ(parsed->key, c.key) << c.text;
}

// The rows fix that case, outer spaces and token order do not matter, that repeated modifiers
// merge, and that Meta and Cmd are the same bit. "0" is the digit row while "Num5" is the keypad.
INSTANTIATE_TEST_SUITE_P(
    Texts, HotkeyParsesTo,
    ::testing::Values(
        Good{"Ctrl+Shift+R", kModControl | kModShift, Key::R},
        Good{"Ctrl+Shift+P", kModControl | kModShift, Key::P},
        Good{"ctrl+shift+r", kModControl | kModShift, Key::R},
        Good{"  Control +  SHIFT+ r ", kModControl | kModShift, Key::R},
        Good{"Alt+F9", kModAlt, Key::F9}, Good{"Super+F24", kModSuper, Key::F24},
        Good{"Meta+Cmd+Space", kModSuper, Key::Space},
        Good{"CmdOrCtrl+0", kModControl, Key::Digit0},
        Good{"CommandOrControl+Digit7", kModControl, Key::Digit7},
        Good{"Shift+KeyQ", kModShift, Key::Q}, Good{"F1", 0, Key::F1},
        Good{"R+Ctrl", kModControl, Key::R}, Good{"Ctrl+Ctrl+Escape", kModControl, Key::Escape},
        Good{"Alt+PageDown", kModAlt, Key::PageDown}, Good{"Ctrl+Up", kModControl, Key::ArrowUp},
        Good{"Ctrl+Num5", kModControl, Key::Numpad5},
        Good{"Ctrl+NumpadAdd", kModControl, Key::NumpadAdd}, Good{"Shift+=", kModShift, Key::Equal},
        Good{"Ctrl+PrintScreen", kModControl, Key::PrintScreen}),
    [](const auto& info) { return hotkey_case_name(info.param.text); });

class HotkeyRefused : public ::testing::TestWithParam<const char*> {};

TEST_P(HotkeyRefused, IsNotAHotkey) {
    auto parsed = parse_hotkey(GetParam());
    EXPECT_FALSE(parsed.has_value()) << GetParam();
}

// These cover unknown tokens, a missing key, empty tokens, two keys, F numbers outside 1 to 24 or
// with a leading zero, and '-' used as the separator.
INSTANTIATE_TEST_SUITE_P(Texts, HotkeyRefused,
                         ::testing::Values("", "   ", "Ctrl+Shift+Foo", "Ctrl+Shift", "Ctrl+", "+R",
                                           "Ctrl++R", "Ctrl+ +R", "Ctrl+R+S", "F0", "F25", "F01",
                                           "Hyper+R", "Ctrl-Shift-R", "Ctrl+Shift+RR", "Ctrl+Ä"),
                         [](const auto& info) { return hotkey_case_name(info.param); });

TEST(HotkeyParse, ErrorNamesTheUnknownToken) {
    auto parsed = parse_hotkey("Ctrl+Shift+Foo");
    ASSERT_FALSE(parsed.has_value());
    EXPECT_NE(parsed.error().find("Foo"), std::string::npos) << parsed.error();
}

TEST(HotkeyParse, IdDependsOnTheCombinationOnly) {
    auto a = parse_hotkey("Ctrl+Shift+R");
    auto b = parse_hotkey("shift + control + r");
    auto c = parse_hotkey("Ctrl+Shift+P");
    auto d = parse_hotkey("Ctrl+R");
    ASSERT_TRUE(a && b && c && d);
    // Spelling, spacing and order differ here, yet the id must match. The next two checks change
    // the key, then the modifiers, and each must change the id.
    EXPECT_EQ(a->id(), b->id());
    EXPECT_NE(a->id(), c->id());
    EXPECT_NE(a->id(), d->id());
}

}  // namespace
}  // namespace zelvio
