/*
 * Delivers one answer per request: all copies of a Responder share one Shared, and its destructor
 * rejects whatever was left unanswered.
 */
#include "commands/ipc.h"

#include <atomic>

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

}  // namespace zelvio
