#pragma once
// Small helpers the recording operations and the capture thread share.

#include <string>
#include <string_view>

#include "lib/events.h"

namespace zelvio {

// Sends an event; a failure of the emitter is ignored, as every sender here wants.
void send_event(EventEmitter& events, std::string_view name, std::string payload_json) noexcept;

// The JSON string form of `text` (which must be valid UTF-8).
std::string json_string(std::string_view text);

}  // namespace zelvio
