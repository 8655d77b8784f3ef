/*
 * Checks two readers of the same settings record: read_settings_json() takes text and
 * read_settings_value() takes an already parsed JSON value. Most tests take the compact defaults,
 * change one member as text and hand the result to both readers, often through expect_refused().
 * The readers agree on the field rules but differ where parsing has already changed the input:
 * repeated keys, the order of members and the known length of an array. Those cases are checked
 * for each reader separately. The last tests write records and read them back.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "config/settings_json.h"
#include "test_support.h"

namespace zelvio {
namespace {

using nlohmann::json;

// HOME is fixed so that output_dir is the same on each machine. It only has to hold during the
// call, because the record then carries the finished path.
RecordConfig defaults() {
    test::ScopedEnv env("HOME", "/home/u1");
    return default_settings();
}

// The compact defaults with the value of member `key` replaced by `value_text`.
std::string with_member(const std::string& key, const std::string& value_text) {
    std::string text = write_settings_compact(defaults());
    // Adds the key's length plus two quotes and a colon, so start lands on the first character of
    // the value. For `"fps":30` that is 6 characters on, at the 3.
    const size_t start = text.find("\"" + key + "\":") + key.size() + 3;
    // The old value ends at the next comma or brace. This works because the default values contain
    // neither; a default with a comma in it would be cut short. The new value may contain both.
    const size_t end = text.find_first_of(",}", start);
    return text.replace(start, end - start, value_text);
}

// Removes the member with one neighbouring comma, so the text stays valid JSON wherever the member
// stands. The key has to be present in the compact text.
std::string without_member(const std::string& key) {
    std::string text = write_settings_compact(defaults());
    const size_t start = text.find("\"" + key + "\":");
    const size_t end = text.find_first_of(",}", start);
    if (text[end] == ',') {
        return text.erase(start, end + 1 - start);
    }
    return text.erase(start - 1, end - start + 1);  // the last member: drop the comma before it
}

// Both readers refuse the text with `message`; the text reader adds where it stopped.
void expect_refused(const std::string& text, const std::string& message) {
    auto from_text = read_settings_json(text);
    // ASSERT leaves only this helper, not the calling test, so a loop over many cases goes on
    // after a failure.
    ASSERT_FALSE(from_text.has_value()) << text;
    // The 9 extra characters are ` at line `. The numbers after them are left out, so cases need
    // not know their position.
    EXPECT_EQ(from_text.error().substr(0, message.size() + 9), message + " at line ") << text;
    // The text must be well-formed JSON, because json::parse throws on anything else. Malformed
    // input is therefore tested with the text reader alone.
    auto from_value = read_settings_value(json::parse(text));
    ASSERT_FALSE(from_value.has_value()) << text;
    // The value reader has no position to report, so its error is the bare message and is compared
    // whole.
    EXPECT_EQ(from_value.error(), message) << text;
}

TEST(ReadSettings, RefusesValuesByTheFieldRules) {
    // A wrong kind of value gives `invalid type`, while an integer of the right kind but out of
    // range gives `invalid value`. Floating-point text is refused for integer fields even when
    // whole: `3e1` is reported as `30.0`. 18446744073709551616 is 2^64, one more than a 64-bit
    // unsigned integer holds, so it is read as a floating-point number and fails by type, while
    // 4294967296 fails by value. In capture_region the first two elements are i32 and the last two
    // u32.
    const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
        {"fps", "30.5", "invalid type: floating point `30.5`, expected u32"},
        {"fps", "30.0", "invalid type: floating point `30.0`, expected u32"},
        {"fps", "3e1", "invalid type: floating point `30.0`, expected u32"},
        {"fps", "\"30\"", "invalid type: string \"30\", expected u32"},
        {"fps", "null", "invalid type: null, expected u32"},
        {"fps", "true", "invalid type: boolean `true`, expected u32"},
        {"fps", "[30]", "invalid type: sequence, expected u32"},
        {"fps", "{\"a\":1}", "invalid type: map, expected u32"},
        {"fps", "-1", "invalid value: integer `-1`, expected u32"},
        {"fps", "4294967296", "invalid value: integer `4294967296`, expected u32"},
        {"fps", "18446744073709551616",
         "invalid type: floating point `1.8446744073709552e19`, expected u32"},
        {"segment_interval_min", "-5", "invalid value: integer `-5`, expected u32"},
        {"codec", "5", "invalid type: integer `5`, expected a string"},
        {"codec", "null", "invalid type: null, expected a string"},
        {"record_webcam", "0", "invalid type: integer `0`, expected a boolean"},
        {"record_webcam", "\"true\"", "invalid type: string \"true\", expected a boolean"},
        {"pip_size", "null", "invalid type: null, expected f32"},
        {"pip_size", "\"0.2\"", "invalid type: string \"0.2\", expected f32"},
        {"monitor_id", "-1", "invalid value: integer `-1`, expected u32"},
        {"monitor_id", "1.5", "invalid type: floating point `1.5`, expected u32"},
        {"scheduled_start", "830", "invalid type: integer `830`, expected a string"},
        {"capture_region", "[10,20,640]", "invalid length 3, expected a tuple of size 4"},
        {"capture_region", "[]", "invalid length 0, expected a tuple of size 4"},
        {"capture_region", "[0,0,-1,480]", "invalid value: integer `-1`, expected u32"},
        {"capture_region", "[2147483648,0,1,1]",
         "invalid value: integer `2147483648`, expected i32"},
        {"capture_region", "[0,-2147483649,1,1]",
         "invalid value: integer `-2147483649`, expected i32"},
        {"capture_region", "[0.5,0,1,1]", "invalid type: floating point `0.5`, expected i32"},
        {"capture_region", "[0,0,[1],1]", "invalid type: sequence, expected u32"},
        {"capture_region", "{\"x\":1}", "invalid type: map, expected a tuple of size 4"},
        {"capture_region", "\"0,0,1,1\"",
         "invalid type: string \"0,0,1,1\", expected a tuple of size 4"},
        {"capture_region", "5", "invalid type: integer `5`, expected a tuple of size 4"},
    };
    for (const auto& [key, value, message] : cases) {
        SCOPED_TRACE(key + " = " + value);
        expect_refused(with_member(key, value), message);
    }
}

TEST(ReadSettings, AcceptsTheEdgesOfEachRange) {
    auto r = read_settings_json(with_member("fps", "4294967295"));
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->fps, 4294967295u);

    // Spaces inside and around the array are accepted, and negative origins are kept.
    r = read_settings_json(with_member("capture_region", " [ -10 , 20 , 640 , 480 ] "));
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->capture_region, (CaptureRegion{-10, 20, 640, 480}));

    auto v = read_settings_value(
        json::parse(with_member("capture_region", "[-2147483648,2147483647,4294967295,0]")));
    ASSERT_TRUE(v.has_value()) << v.error();
    // Both signed limits, the unsigned maximum and a zero size are accepted, so the reader checks
    // only whether a number fits its type.
    EXPECT_EQ(v->capture_region, (CaptureRegion{INT32_MIN, INT32_MAX, UINT32_MAX, 0}));
}

TEST(ReadSettings, PipSizeTakesAnyNumberAsTheNearestFloat) {
    // Integers are accepted here, unlike floating-point text in integer fields. 16777217 is 2^24 +
    // 1, which a float cannot hold, so it becomes 16777216. 1e39 fits a double but exceeds the
    // largest float, about 3.4e38, and becomes infinity.
    const std::vector<std::pair<std::string, float>> cases = {
        {"1", 1.0f},
        {"0.25", 0.25f},
        {"16777217", 16777216.0f},
        {"-2", -2.0f},
        {"1e39", std::numeric_limits<float>::infinity()},
    };
    for (const auto& [text, expected] : cases) {
        auto r = read_settings_json(with_member("pip_size", text));
        ASSERT_TRUE(r.has_value()) << text << ": " << r.error();
        EXPECT_EQ(r->pip_size, expected) << text;
        auto v = read_settings_value(json::parse(with_member("pip_size", text)));
        ASSERT_TRUE(v.has_value()) << text;
        EXPECT_EQ(v->pip_size, expected) << text;
    }
}

TEST(ReadSettings, OptionalFieldsMayBeNullOrLeftOut) {
    for (const std::string key :
         {"capture_region", "monitor_id", "scheduled_start", "scheduled_end"}) {
        auto left_out = read_settings_json(without_member(key));
        ASSERT_TRUE(left_out.has_value()) << key << ": " << left_out.error();
        // The defaults hold no value in these four fields, so a record read without one of them
        // equals the defaults exactly.
        EXPECT_EQ(*left_out, defaults()) << key;
        auto value = read_settings_value(json::parse(without_member(key)));
        ASSERT_TRUE(value.has_value()) << key;
        EXPECT_EQ(*value, defaults()) << key;
    }
}

TEST(ReadSettings, MissingRequiredFieldsAreNamedInDeclarationOrder) {
    expect_refused(without_member("codec"), "missing field `codec`");
    // hotkey_pause is the last field in declaration order, so this also checks that the end of the
    // record is covered.
    expect_refused(without_member("hotkey_pause"), "missing field `hotkey_pause`");
    // Without codec and fps, fps comes first in the record even though codec is earlier in
    // key order.
    std::string text = without_member("codec");
    // 9 characters are `"fps":30,` with its comma.
    text.erase(text.find("\"fps\":30,"), 9);
    expect_refused(text, "missing field `fps`");
    expect_refused("{}", "missing field `fps`");
}

TEST(ReadSettings, KeysThatNameNoFieldAreSkippedCaseIncluded) {
    std::string text = write_settings_compact(defaults());
    // Put right after the opening brace. The skipped object holds real field names with wrong
    // types, so a reader that looked inside it would fail. `FPS` with 60 must not override fps.
    text.insert(1, "\"extra\":{\"fps\":\"x\",\"n\":[1,{\"codec\":null}],\"e\":[]},\"FPS\":60,");
    auto r = read_settings_json(text);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(*r, defaults());
    // Unknown members are not carried in the record, so writing it again gives the plain defaults.
    EXPECT_EQ(write_settings_compact(*r), write_settings_compact(defaults()));
    auto v = read_settings_value(json::parse(text));
    ASSERT_TRUE(v.has_value()) << v.error();
    EXPECT_EQ(*v, defaults());

    // With the real fps gone, `FPS` does not stand in for it.
    std::string upper_only = without_member("fps");
    upper_only.insert(1, "\"FPS\":30,");
    expect_refused(upper_only, "missing field `fps`");
}

TEST(ReadSettings, TextReaderRefusesRepeatedMembersValueReaderNeverSeesThem) {
    std::string text = write_settings_compact(defaults());
    // size() - 1 is the position of the closing brace, so the second fps is added as the last
    // member.
    text.insert(text.size() - 1, ",\"fps\":60");
    auto r = read_settings_json(text);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().substr(0, 29), "duplicate field `fps` at line");
    // A parsed object keeps the last of repeated keys.
    auto v = read_settings_value(json::parse(text));
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(v->fps, 60u);

    // A first occurrence of null counts as present.
    std::string region_twice = with_member("capture_region", "null");
    region_twice.insert(region_twice.size() - 1, ",\"capture_region\":[1,2,3,4]");
    r = read_settings_json(region_twice);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().substr(0, 32), "duplicate field `capture_region`");
}

// Two fields are wrong at once, and the reader decides which one is reported. In the text fps
// comes before codec, so the text reader stops at fps. A parsed object is ordered by key, so the
// value reader meets codec first.
TEST(ReadSettings, TextReaderReportsTheFirstRefusalInTextOrderValueReaderInKeyOrder) {
    std::string text = with_member("fps", "\"x\"");
    // 14 characters are `"codec":"h264"`; the comma after it stays.
    text.replace(text.find("\"codec\":\"h264\""), 14, "\"codec\":5");
    auto r = read_settings_json(text);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().substr(0, 40), "invalid type: string \"x\", expected u32 a");
    auto v = read_settings_value(json::parse(text));
    ASSERT_FALSE(v.has_value());
    EXPECT_EQ(v.error(), "invalid type: integer `5`, expected a string");
}

// The text reader takes four elements and then finds more text where the array should end. The
// value reader knows the whole length, 5, and can name it. Because the messages differ,
// expect_refused() does not fit here.
TEST(ReadSettings, ExtraRegionElementsFailDifferentlyInTheTwoReaders) {
    const std::string text = with_member("capture_region", "[1,2,3,4,5]");
    auto r = read_settings_json(text);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().substr(0, 28), "trailing characters at line ");
    auto v = read_settings_value(json::parse(text));
    ASSERT_FALSE(v.has_value());
    EXPECT_EQ(v.error(), "invalid length 5, expected fewer elements in array");
}

// Builds the record as a JSON array of `count` values, taken from the defaults by name in the
// order below. A count under 24 drops fields from the end, and positions past the list are filled
// with 1.
std::string array_form(size_t count) {
    const json object = json::parse(write_settings_json(defaults()));
    // Has to match the declaration order of RecordConfig, since the array form carries no names. A
    // new or moved field needs the same change here and in the counts used by the next test.
    const std::vector<std::string> order = {"fps",
                                            "bitrate_kbps",
                                            "codec",
                                            "capture_mode",
                                            "capture_region",
                                            "monitor_id",
                                            "resolution",
                                            "record_system_audio",
                                            "record_microphone",
                                            "record_webcam",
                                            "webcam_pip",
                                            "pip_position",
                                            "pip_size",
                                            "enable_annotation",
                                            "enable_watermark",
                                            "watermark_text",
                                            "output_dir",
                                            "output_format",
                                            "segment_interval_min",
                                            "scheduled_start",
                                            "scheduled_end",
                                            "hotkey_start",
                                            "hotkey_stop",
                                            "hotkey_pause"};
    // Made an array explicitly, because a default-constructed json is null and would dump as
    // `null` if nothing were added.
    json array = json::array();
    for (size_t i = 0; i < count; ++i) {
        array.push_back(i < order.size() ? object[order[i]] : json(1));
    }
    return array.dump();
}

TEST(ReadSettings, ArrayFormHoldsTheValuesInDeclarationOrder) {
    auto r = read_settings_json(array_form(24));
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(*r, defaults());
    auto v = read_settings_value(json::parse(array_form(24)));
    ASSERT_TRUE(v.has_value()) << v.error();
    EXPECT_EQ(*v, defaults());

    // With 23 values only hotkey_pause is missing, yet the error gives the length, not the field
    // name used in the object form.
    expect_refused(array_form(23),
                   "invalid length 23, expected struct RecordConfig with 24 elements");
    expect_refused("[]", "invalid length 0, expected struct RecordConfig with 24 elements");

    // One value too many splits the two readers just as a fifth region element does.
    auto longer = read_settings_json(array_form(25));
    ASSERT_FALSE(longer.has_value());
    EXPECT_EQ(longer.error().substr(0, 28), "trailing characters at line ");
    auto longer_value = read_settings_value(json::parse(array_form(25)));
    ASSERT_FALSE(longer_value.has_value());
    EXPECT_EQ(longer_value.error(), "invalid length 25, expected fewer elements in array");
}

TEST(ReadSettings, TheRecordMustBeAnObjectOrAnArray) {
    expect_refused("5", "invalid type: integer `5`, expected struct RecordConfig");
    expect_refused("null", "invalid type: null, expected struct RecordConfig");
    // A string that contains JSON is still a string; it is not parsed a second time.
    expect_refused("\"{}\"", "invalid type: string \"{}\", expected struct RecordConfig");
    expect_refused("false", "invalid type: boolean `false`, expected struct RecordConfig");
}

TEST(ReadSettingsJson, RefusesMalformedTextAndAnythingAfterTheValue) {
    const std::string valid = write_settings_json(defaults());
    // Only refusal is checked, not the wording. The list covers empty and blank text, a leading
    // byte order mark, text after the value, a missing closing brace, a trailing comma, single
    // quotes, a comment, a byte that is not valid UTF-8, and 1e400. That number is too large even
    // for a double, so it is refused, whereas 1e39 is accepted for pip_size.
    const std::vector<std::string> refused = {
        "",
        " \n\t ",
        "\xEF\xBB\xBF" + valid,
        valid + "x",
        valid + " {}",
        valid + ",",
        valid.substr(0, valid.size() - 1),
        "{\"fps\":30,}",
        "{'fps':30}",
        "// note\n" + valid,
        with_member("codec", "\"h\xff\""),
        with_member("pip_size", "1e400"),
    };
    for (const auto& text : refused) {
        EXPECT_FALSE(read_settings_json(text).has_value()) << text;
    }
    auto trailing = read_settings_json(valid + "x");
    ASSERT_FALSE(trailing.has_value());
    EXPECT_EQ(trailing.error().substr(0, 28), "trailing characters at line ");

    // The four JSON whitespace characters are allowed on both sides of the value, unlike the `x`
    // above.
    auto with_space = read_settings_json("\r\n " + valid + " \n\t\r");
    ASSERT_TRUE(with_space.has_value()) << with_space.error();
    EXPECT_EQ(*with_space, defaults());
}

TEST(ReadSettingsJson, MinusZeroIsAFloatingPointNotAnInteger) {
    // `-0` becomes -0.0 because an integer zero cannot keep the sign. An integer field therefore
    // refuses it by type, while pip_size accepts it.
    auto r = read_settings_json(with_member("fps", "-0"));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().substr(0, 53), "invalid type: floating point `-0.0`, expected u32 at ");
    auto pip = read_settings_json(with_member("pip_size", "-0"));
    ASSERT_TRUE(pip.has_value());
    // signbit is needed because -0.0 == 0.0 is true, so an equality check would miss a lost sign.
    EXPECT_TRUE(std::signbit(pip->pip_size));
}

TEST(ReadSettingsJson, FailuresNameTheLineWhereReadingStopped) {
    std::string text = write_settings_json(defaults());
    text.replace(text.find("\"fps\": 30"), 9, "\"fps\": \"30\"");
    auto r = read_settings_json(text);
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().find("expected u32 at line 2 column "), std::string::npos) << r.error();
}

// Picks values that are easy to lose on a round trip: the largest u32, zeros, empty strings and a
// float written with an exponent.
RecordConfig unusual_record() {
    RecordConfig c = defaults();
    c.fps = 4294967295u;
    c.bitrate_kbps = 0;
    c.codec = "";
    c.capture_mode = "window";
    c.capture_region = CaptureRegion{-10, 20, 640, 480};
    // Zero is a real value and must not read back as absent; the same goes for the empty
    // scheduled_end below.
    c.monitor_id = 0;
    c.resolution = "4k";
    c.record_system_audio = false;
    c.record_microphone = true;
    c.record_webcam = true;
    c.webcam_pip = true;
    c.pip_position = "top-left";
    c.pip_size = 1e-7f;
    c.enable_annotation = false;
    c.enable_watermark = true;
    // Mixes characters that need escaping (quotes, a backslash, control bytes) with ones written
    // as they are, such as the slash, 0x7f and non-ASCII letters.
    c.watermark_text = "录屏 \"Kavrel\" \\ /\t\n\x01\x7f é";
    c.output_dir = "C:\\Users\\u1\\Desktop\\Kavrel";
    c.output_format = "mkv";
    c.segment_interval_min = 0;
    c.scheduled_start = "08:00";
    c.scheduled_end = "";
    c.hotkey_start = "Alt+1";
    return c;
}

// Takes each record along three routes: indented text, compact text, and compact text parsed into
// a value first. All three must give back an equal record.
TEST(ReadSettings, WrittenRecordsReadBackEqual) {
    for (const RecordConfig& record : {defaults(), unusual_record()}) {
        auto indented = read_settings_json(write_settings_json(record));
        ASSERT_TRUE(indented.has_value()) << indented.error();
        EXPECT_EQ(*indented, record);
        auto compact = read_settings_json(write_settings_compact(record));
        ASSERT_TRUE(compact.has_value()) << compact.error();
        EXPECT_EQ(*compact, record);
        auto value = read_settings_value(json::parse(write_settings_compact(record)));
        ASSERT_TRUE(value.has_value()) << value.error();
        EXPECT_EQ(*value, record);
    }
}

TEST(ReadSettings, NonFinitePipSizeIsWrittenAsNullAndThenRefused) {
    RecordConfig c = defaults();
    c.pip_size = std::numeric_limits<float>::infinity();
    // JSON has no way to write infinity, so the writer puts null. pip_size is not one of the
    // optional fields, so both readers refuse that null.
    expect_refused(write_settings_compact(c), "invalid type: null, expected f32");
}

}  // namespace
}  // namespace zelvio
