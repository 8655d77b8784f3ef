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

}  // namespace zelvio
