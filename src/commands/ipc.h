#pragma once
// A page's request as the host commands see it, and the way it is answered. No Qt here: the
// shell turns its bridge messages into these.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace zelvio {

struct BytesPayload {
    std::vector<std::uint8_t> bytes;
};

// The arguments of a request: a parsed JSON value (normally an object of named arguments) or a
// raw byte payload.
using IpcPayload = std::variant<nlohmann::json, BytesPayload>;

// Answers one request exactly once: the first resolve or reject is delivered, every later one
// is dropped. Copies answer the same request. When the last copy goes away unanswered, the
// request is rejected, so a page never waits for ever. Thread-safe: any thread may answer.
class Responder {
public:
    // Receives the answer: `ok` true for a result, false for a rejection; `json` is the compact
    // JSON text of the value.
    using Deliver = std::function<void(bool ok, std::string json)>;

    explicit Responder(Deliver deliver);

    void resolve(std::string json);
    void reject(std::string json);
    // Rejects with `text` as a JSON string.
    void reject_text(std::string_view text);
    bool answered() const;

private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
};

struct CommandRequest {
    std::string window_label;
    std::string command;
    IpcPayload payload;
    Responder responder;
};

// `text` as a compact JSON string; invalid UTF-8 becomes U+FFFD.
std::string to_json_string(std::string_view text);

// A JSON value as compact text; invalid UTF-8 in its strings becomes U+FFFD.
std::string compact_json(const nlohmann::json& value);

// How deeply arrays and objects may nest in a request from a page. The web UI sends a few
// levels; every reader and writer of JSON here recurses per level, so a request nested deeper
// is refused before it is parsed, copied or written out again.
inline constexpr std::size_t kMaxJsonDepth = 128;

// The refusal of a request nested deeper than kMaxJsonDepth.
std::string too_deep_text();

// True when the arrays and objects of the JSON text `text` nest at most `limit` levels. Looks
// at the brackets outside strings only, without recursion; says nothing of the text's validity.
bool json_text_within_depth(std::string_view text, std::size_t limit = kMaxJsonDepth);

// True when the arrays and objects of `value` nest at most `limit` levels; without recursion.
bool json_within_depth(const nlohmann::json& value, std::size_t limit = kMaxJsonDepth);

// A request's JSON text parsed, or the refusal text: too deep, or not JSON.
struct ParsedJson {
    nlohmann::json value;
    std::string error;  // empty when `value` holds the parsed text
};
ParsedJson parse_request_json(std::string_view text);

}  // namespace zelvio
