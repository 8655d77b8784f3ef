#include "commands/ipc.h"

#include <fmt/format.h>

#include <atomic>
#include <utility>

namespace zelvio {

struct Responder::Shared {
    Deliver deliver;
    std::atomic<bool> answered{false};

    void answer(bool ok, std::string json) {
        // The exchange returns the old value, so of several racing threads just one sees false and
        // goes on to deliver.
        if (answered.exchange(true)) return;
        if (deliver) deliver(ok, std::move(json));
    }

    ~Shared() { answer(false, to_json_string("the command ended without an answer")); }
};

Responder::Responder(Deliver deliver) : shared_(std::make_shared<Shared>()) {
    shared_->deliver = std::move(deliver);
}

void Responder::resolve(std::string json) { shared_->answer(true, std::move(json)); }

void Responder::reject(std::string json) { shared_->answer(false, std::move(json)); }

void Responder::reject_text(std::string_view text) { reject(to_json_string(text)); }

bool Responder::answered() const { return shared_->answered.load(); }

std::string compact_json(const nlohmann::json& value) {
    // An indent of -1 keeps the text on one line.
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string to_json_string(std::string_view text) { return compact_json(nlohmann::json(text)); }

std::string too_deep_text() {
    return fmt::format("the arguments are nested deeper than {} levels", kMaxJsonDepth);
}

bool json_text_within_depth(std::string_view text, std::size_t limit) {
    std::size_t depth = 0;
    bool in_string = false;
    bool escaped = false;
    for (char c : text) {
        if (in_string) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                in_string = false;
            }
            continue;
        }
        switch (c) {
            case '"':
                in_string = true;
                break;
            case '[':
            case '{':
                if (++depth > limit) return false;
                break;
            case ']':
            case '}':
                if (depth > 0) --depth;
                break;
            default:
                break;
        }
    }
    return true;
}

bool json_within_depth(const nlohmann::json& value, std::size_t limit) {
    // Each entry: a container and how deep it sits (1 for the outermost).
    std::vector<std::pair<const nlohmann::json*, std::size_t>> open;
    if (value.is_structured()) open.emplace_back(&value, 1);
    while (!open.empty()) {
        const auto [node, depth] = open.back();
        open.pop_back();
        if (depth > limit) return false;
        for (const auto& child : *node) {
            if (child.is_structured()) open.emplace_back(&child, depth + 1);
        }
    }
    return true;
}

ParsedJson parse_request_json(std::string_view text) {
    ParsedJson out;
    if (!json_text_within_depth(text)) {
        out.error = too_deep_text();
        return out;
    }
    out.value = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
    if (out.value.is_discarded()) {
        out.value = nullptr;
        out.error = "the arguments are not valid JSON";
    }
    return out;
}

}  // namespace zelvio
