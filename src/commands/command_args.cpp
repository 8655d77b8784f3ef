/*
 * Turns the named values of a request payload into typed command arguments. Each reader first
 * looks up its key through one shared helper, then checks the type and range itself. Every refusal
 * passes through the same formatter, so it names the argument, the command and the reason in one
 * layout. Wrong text and integer values are described in the wording of the settings rules.
 */
#include "commands/command_args.h"

#include <fmt/format.h>

#include <limits>

#include "config/settings_json.h"
#include "config/settings_rules.h"

namespace zelvio {
namespace {

using nlohmann::json;

// The argument's value, or the refusal for a bytes payload or a missing key. A payload that
// is not an object has no keys at all.
Result<const json*> member(const CommandRequest& request, std::string_view key) {
    // This test has to come first: std::get<json> below throws when the payload holds bytes.
    if (std::holds_alternative<BytesPayload>(request.payload)) {
        return Err{invalid_args_text(
            key, request.command,
            fmt::format("command {} expected a value for key {} but the IPC call used a bytes "
                        "payload",
                        request.command, key))};
    }
    const json& payload = std::get<json>(request.payload);
    if (payload.is_object()) {
        auto it = payload.find(key);
        // Points into the request's own payload, so the result is valid only while the request
        // lives unchanged. A key whose value is null counts as present and is refused later for
        // its type, not as missing.
        if (it != payload.end()) return &*it;
    }
    return Err{invalid_args_text(
        key, request.command,
        fmt::format("command {} missing required key {}", request.command, key))};
}

// The value as the settings rules describe found values ("integer `5`", "string \"x\"").
std::string describe_value(const json& value) {
    JsonToken token;
    // Declared outside the switch so that the characters still exist when describe() reads the
    // token.
    std::string text;
    switch (value.type()) {
    case json::value_t::null: token.kind = JsonToken::Kind::null; break;
    case json::value_t::boolean:
        token.kind = JsonToken::Kind::boolean;
        token.boolean = value.get<bool>();
        break;
    case json::value_t::number_unsigned:
        token.kind = JsonToken::Kind::unsigned_integer;
        token.unsigned_value = value.get<std::uint64_t>();
        break;
    case json::value_t::number_integer:
        token.kind = JsonToken::Kind::signed_integer;
        token.signed_value = value.get<std::int64_t>();
        break;
    case json::value_t::number_float:
        token.kind = JsonToken::Kind::floating;
        token.float_value = value.get<double>();
        break;
    case json::value_t::string:
        token.kind = JsonToken::Kind::string;
        text = value.get<std::string>();
        token.text = text;
        break;
    case json::value_t::array: token.kind = JsonToken::Kind::sequence; break;
    case json::value_t::binary: token.kind = JsonToken::Kind::bytes; break;
    // Objects arrive here, as does the library's discarded value.
    default: token.kind = JsonToken::Kind::map; break;
    }
    return describe(token);
}

}  // namespace

std::string invalid_args_text(std::string_view key, std::string_view command,
                              std::string_view reason) {
    return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

Result<std::string> take_text_arg(const CommandRequest& request, std::string_view key) {
    auto value = member(request, key);
    if (!value) return Err{value.error()};
    // Nothing is converted: the number 5 is refused, not turned into "5".
    if (!(*value)->is_string()) {
        return Err{invalid_args_text(
            key, request.command,
            fmt::format("invalid type: {}, expected a string", describe_value(**value)))};
    }
    return (*value)->get<std::string>();
}

Result<std::uint32_t> take_u32_arg(const CommandRequest& request, std::string_view key) {
    auto value = member(request, key);
    if (!value) return Err{value.error()};
    const json& v = **value;
    constexpr auto kMax = std::numeric_limits<std::uint32_t>::max();
    // The comparison is made in 64 bits before narrowing; a bare cast would turn 4294967296 into
    // 0.
    if (v.is_number_unsigned() && v.get<std::uint64_t>() <= kMax) {
        return static_cast<std::uint32_t>(v.get<std::uint64_t>());
    }
    // Parsed text gives non-negative integers as unsigned; values built in code may be signed.
    if (v.is_number_integer() && !v.is_number_unsigned() && v.get<std::int64_t>() >= 0 &&
        v.get<std::int64_t>() <= std::int64_t(kMax)) {
        return static_cast<std::uint32_t>(v.get<std::int64_t>());
    }
    // True for signed and unsigned integers alike, so -1 and 4294967296 end here as invalid
    // values. Floating-point numbers, even 5.0, fall through to the type error below.
    if (v.is_number_integer()) {
        // Integers out of range are the right type with the wrong value.
        return Err{invalid_args_text(
            key, request.command,
            fmt::format("invalid value: {}, expected u32", describe_value(v)))};
    }
    return Err{invalid_args_text(
        key, request.command, fmt::format("invalid type: {}, expected u32", describe_value(v)))};
}

Result<RecordConfig> take_settings_arg(const CommandRequest& request, std::string_view key) {
    auto value = member(request, key);
    if (!value) return Err{value.error()};
    auto settings = read_settings_value(**value);
    // The settings reader's error becomes the reason, wrapped with the key and command.
    if (!settings) return Err{invalid_args_text(key, request.command, settings.error())};
    return std::move(*settings);
}

}  // namespace zelvio
