/*
 * Turns single JSON tokens into typed field values and words the failures. RecordAssembler::set
 * looks up the member pointer for an index, and its type selects the reader: read_integer,
 * read_f32, read_bool or read_string. A value that passes is stored and its index marked in seen_,
 * which check_complete and finish later use to find required fields that never came. The rectangle
 * takes a second path: its elements go through read_region_element and the result enters by
 * set_region.
 */
#include "config/settings_rules.h"

#include <fmt/format.h>

#include <limits>

#include "config/json_text.h"

namespace zelvio {
namespace {

using Kind = JsonToken::Kind;

// Merges the lambdas into one overload set for std::visit; a SettingsMember alternative without a
// matching lambda fails to compile.
template <class... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};

// For a token of the right kind but out of range: 4294967296 for a uint32_t gives "invalid value:
// integer `4294967296`, expected u32". A wrong kind goes to invalid_type instead.
std::string invalid_value(const JsonToken& found, std::string_view expected) {
    return fmt::format("invalid value: {}, expected {}", describe(found), expected);
}

// Integers of either sign within [min, max]; every other value is of the wrong type.
template <typename Int>
Result<Int> read_integer(const JsonToken& token, std::string_view name) {
    constexpr auto min = std::numeric_limits<Int>::min();
    constexpr auto max = std::numeric_limits<Int>::max();
    if (token.kind == Kind::unsigned_integer) {
        if (token.unsigned_value <= static_cast<uint64_t>(max)) {
            return static_cast<Int>(token.unsigned_value);
        }
        return Err{invalid_value(token, name)};
    }
    if (token.kind == Kind::signed_integer) {
        // Comparing in int64_t keeps the sign, so -1 is refused for uint32_t rather than wrapping.
        // This needs an Int whose whole range fits int64_t, as int32_t and uint32_t do.
        if (token.signed_value >= static_cast<int64_t>(min) &&
            token.signed_value <= static_cast<int64_t>(max)) {
            return static_cast<Int>(token.signed_value);
        }
        return Err{invalid_value(token, name)};
    }
    return Err{invalid_type(token, name)};
}

// Integers are taken as well, so 1 reads as 1.0f; values with no exact single-precision form are
// rounded, not refused.
Result<float> read_f32(const JsonToken& token) {
    switch (token.kind) {
        case Kind::unsigned_integer:
            return static_cast<float>(token.unsigned_value);
        case Kind::signed_integer:
            return static_cast<float>(token.signed_value);
        // Beyond the single-precision range the nearest value is infinity.
        case Kind::floating:
            return static_cast<float>(token.float_value);
        default:
            return Err{invalid_type(token, "f32")};
    }
}

Result<bool> read_bool(const JsonToken& token) {
    if (token.kind == Kind::boolean) {
        return token.boolean;
    }
    return Err{invalid_type(token, "a boolean")};
}

Result<std::string> read_string(const JsonToken& token) {
    if (token.kind == Kind::string) {
        return std::string(token.text);
    }
    return Err{invalid_type(token, "a string")};
}

// Assigns only on success, so a refused value leaves the slot as it was.
template <typename T>
Result<void> store(T& slot, Result<T> read) {
    if (!read) {
        return Err{read.error()};
    }
    slot = std::move(*read);
    return {};
}

}  // namespace

std::string describe(const JsonToken& token) {
    switch (token.kind) {
        case Kind::null:
            return "null";
        case Kind::boolean:
            return fmt::format("boolean `{}`", token.boolean);
        case Kind::unsigned_integer:
            return fmt::format("integer `{}`", token.unsigned_value);
        case Kind::signed_integer:
            return fmt::format("integer `{}`", token.signed_value);
        case Kind::floating:
            return fmt::format("floating point `{}`", shortest_double_text(token.float_value));
        case Kind::string:
            return "string " + quoted_for_message(token.text);
        case Kind::sequence:
            return "sequence";
        case Kind::map:
            return "map";
        case Kind::bytes:
            return "byte array";
    }
    // Reached only if `kind` holds a value outside the enumeration; the switch has no default.
    return "null";
}

std::string invalid_type(const JsonToken& found, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", describe(found), expected);
}

std::string invalid_length(size_t length, std::string_view expected) {
    return fmt::format("invalid length {}, expected {}", length, expected);
}

Result<void> read_region_element(CaptureRegion& region, size_t position, const JsonToken& token) {
    switch (position) {
        case 0:
            return store(region.x, read_integer<int32_t>(token, "i32"));
        case 1:
            return store(region.y, read_integer<int32_t>(token, "i32"));
        case 2:
            return store(region.width, read_integer<uint32_t>(token, "u32"));
        // Takes position 3 and anything above it, so the caller must stop after four elements.
        default:
            return store(region.height, read_integer<uint32_t>(token, "u32"));
    }
}

// The index returned is the one that set and seen expect; an unknown key gives no index rather
// than an error, leaving that decision to the caller.
std::optional<size_t> RecordAssembler::field_index(std::string_view key) {
    for (size_t i = 0; i < kSettingsFields.size(); ++i) {
        if (kSettingsFields[i].name == key) {
            return i;
        }
    }
    return std::nullopt;
}

// `index` must be below kSettingsFieldCount, as it is not checked. A repeated index simply
// overwrites the earlier value; a caller that refuses duplicates has to ask seen first.
Result<void> RecordAssembler::set(size_t index, const JsonToken& token) {
    RecordConfig& r = record_;
    const bool null = token.kind == Kind::null;
    Result<void> result = std::visit(
        Overloaded{
            [&](uint32_t RecordConfig::*m) {
                return store(r.*m, read_integer<uint32_t>(token, "u32"));
            },
            [&](std::string RecordConfig::*m) { return store(r.*m, read_string(token)); },
            [&](bool RecordConfig::*m) { return store(r.*m, read_bool(token)); },
            [&](float RecordConfig::*m) { return store(r.*m, read_f32(token)); },
            [&](std::optional<CaptureRegion> RecordConfig::*m) -> Result<void> {
                // A token carries no elements, so even a sequence is refused here; only null is
                // accepted, and it clears the rectangle.
                if (!null) {
                    return Err{invalid_type(token, kRegionName)};
                }
                (r.*m).reset();
                return {};
            },
            [&](std::optional<uint32_t> RecordConfig::*m) -> Result<void> {
                if (null) {
                    (r.*m).reset();
                    return {};
                }
                auto read = read_integer<uint32_t>(token, "u32");
                if (!read) {
                    return Err{read.error()};
                }
                r.*m = *read;
                return {};
            },
            [&](std::optional<std::string> RecordConfig::*m) -> Result<void> {
                if (null) {
                    (r.*m).reset();
                    return {};
                }
                auto read = read_string(token);
                if (!read) {
                    return Err{read.error()};
                }
                r.*m = std::move(*read);
                return {};
            },
        },
        kSettingsFields[index].member);
    // Marked only after success, so a refused field still counts as absent. An explicit null for
    // an optional field counts as seen.
    if (result) {
        seen_[index] = true;
    }
    return result;
}

void RecordAssembler::set_region(const CaptureRegion& region) {
    record_.capture_region = region;
    // Marks the rectangle just as set would, so a later member of the same name is noticed through
    // seen.
    seen_[kCaptureRegionField] = true;
}

Result<void> RecordAssembler::check_complete() const {
    for (size_t i = 0; i < kSettingsFields.size(); ++i) {
        // With only "fps" set, index 0 passes and index 1 gives "missing field `bitrate_kbps`". An
        // optional field that was not seen is passed over and keeps the empty state from
        // record_{}.
        if (!seen_[i] && is_required(kSettingsFields[i])) {
            return Err{fmt::format("missing field `{}`", kSettingsFields[i].name)};
        }
    }
    return {};
}

Result<RecordConfig> RecordAssembler::finish() {
    if (auto complete = check_complete(); !complete) {
        return Err{complete.error()};
    }
    // Moves the strings out but leaves seen_ set, so the completeness check cannot tell a second
    // call from the first; call this once.
    return std::move(record_);
}

}  // namespace zelvio
