// A page's request text is parsed only when it nests within the bound, and no depth of it,
// however great, takes the host down.

#include <gtest/gtest.h>

#include <string>

#include "commands/ipc.h"

namespace zelvio {
namespace {

using nlohmann::json;

// Text is built to an exact nesting depth and given to parse_request_json, and values built in
// code go to json_within_depth, on both sides of kMaxJsonDepth. Each array or object counts as one
// level, while siblings add none. Depths of 100000 show that the check itself does not recurse.
std::string arrays(std::size_t depth, const std::string& inner = "") {
    return std::string(depth, '[') + inner + std::string(depth, ']');
}

// Two levels deep whatever the count: siblings(3) gives [1,[1],[1]].
std::string siblings(std::size_t count) {
    std::string text = "[1";
    for (std::size_t i = 1; i < count; ++i) text += ",[1]";
    return text + "]";
}

// objects(2) gives {"k":{"k":1}}; the innermost number adds no level.
std::string objects(std::size_t depth) {
    std::string text;
    for (std::size_t i = 0; i < depth; ++i) text += "{\"k\":";
    text += "1";
    return text + std::string(depth, '}');
}

TEST(RequestJson, DepthIsBoundedBeforeParsing) {
    struct Case {
        std::string name;
        std::string text;
        bool accepted;
    };
    // The last row wraps the two levels of siblings in kMaxJsonDepth - 2 arrays, which lands
    // exactly on the bound. A counter that failed to go down at each closing bracket would refuse
    // it.
    const std::vector<Case> cases = {
        {"flat object", R"({"path":"/tmp/x","data":[1,2,3]})", true},
        {"arrays at the bound", arrays(kMaxJsonDepth), true},
        {"arrays one past the bound", arrays(kMaxJsonDepth + 1), false},
        {"objects at the bound", objects(kMaxJsonDepth), true},
        {"objects one past the bound", objects(kMaxJsonDepth + 1), false},
        {"a hundred thousand arrays", arrays(100000), false},
        {"a hundred thousand objects", objects(100000), false},
        {"a hundred thousand unclosed arrays", std::string(100000, '['), false},
        // Brackets inside strings are text, escaped quotes included.
        {"brackets in a string",
         "{\"a\":\"" + std::string(1000, '[') + "\\\"" + std::string(1000, '{') + "\"}", true},
        {"many siblings", arrays(kMaxJsonDepth - 2, siblings(50000)), true},
    };
    for (const auto& c : cases) {
        const ParsedJson parsed = parse_request_json(c.text);
        if (c.accepted) {
            EXPECT_EQ(parsed.error, "") << c.name;
        } else {
            // The unclosed arrays get this text too, not the one for invalid JSON, because depth
            // is judged before syntax.
            EXPECT_EQ(parsed.error, too_deep_text()) << c.name;
            EXPECT_TRUE(parsed.value.is_null()) << c.name;
        }
    }
    EXPECT_EQ(too_deep_text(), "the arguments are nested deeper than 128 levels");
}

TEST(RequestJson, TextThatIsNotJsonIsRefusedAsSuch) {
    for (const char* text : {"", "{", "{\"a\":}", "[1,2", "nul"}) {
        EXPECT_EQ(parse_request_json(text).error, "the arguments are not valid JSON") << text;
    }
    EXPECT_EQ(parse_request_json(R"({"a":[1,{"b":null}]})").value,
              json({{"a", {1, {{"b", nullptr}}}}}));
}

TEST(RequestJson, ValuesBuiltInCodeAreMeasuredWithoutRecursion) {
    // It starts from an empty array, which is already one level, so the loop counts from 1 and
    // nested(1) is [].
    const auto nested = [](std::size_t depth) {
        json value = json::array();
        for (std::size_t i = 1; i < depth; ++i) value = json::array({std::move(value)});
        return value;
    };
    EXPECT_TRUE(json_within_depth(json(5)));
    EXPECT_TRUE(json_within_depth(nested(kMaxJsonDepth)));
    EXPECT_FALSE(json_within_depth(nested(kMaxJsonDepth + 1)));
    EXPECT_FALSE(json_within_depth(nested(100000)));
    // Deep below a wide level.
    json wide = json::object();
    for (int i = 0; i < 100; ++i) wide[std::to_string(i)] = i;
    // The surrounding object is a level of its own: 1 + 128 is one too deep, while 1 + 127 below
    // just fits.
    wide["deep"] = nested(kMaxJsonDepth);
    EXPECT_FALSE(json_within_depth(wide));
    wide["deep"] = nested(kMaxJsonDepth - 1);
    EXPECT_TRUE(json_within_depth(wide));
}

}  // namespace
}  // namespace zelvio
