/*
 * Forwards events while dropping whatever the emitter throws, and quotes text as JSON; json_string
 * itself throws on invalid UTF-8.
 */
#include "recorder/event_send.h"

#include <nlohmann/json.hpp>

namespace zelvio {

void send_event(EventEmitter& events, std::string_view name, std::string payload_json) noexcept {
    try {
        events.emit(name, std::move(payload_json));
    } catch (...) {
    }
}

std::string json_string(std::string_view text) { return nlohmann::json(std::string(text)).dump(); }

}  // namespace zelvio
