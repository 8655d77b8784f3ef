#pragma once
// The application as the commands see it, without a shell: both shared states, an emitter
// that keeps what it is given, and requests whose answer is kept for inspection.

#include <memory>
#include <optional>
#include <string>

#include "commands/app_handle.h"
#include "commands/invoke_handler.h"
#include "commands/ipc.h"
#include "config/app_state.h"
#include "recorder/recorder_state.h"

namespace zelvio::test {

struct Answer {
    bool ok = false;
    std::string json;
};

class FakeApp : public AppHandle {
public:
    FakeApp() {
        states_.manage(std::make_shared<AppState>());
        states_.manage(create_recorder_state());
    }
    const StateRegistry& states() const override { return states_; }
    std::shared_ptr<EventEmitter> emitter() const override { return emitter_; }

    AppState& settings() { return *state<AppState>(); }
    RecorderState& recorder() { return *state<RecorderState>(); }

    // Runs one request through the dispatcher. Nothing when the dispatcher left it unhandled.
    std::optional<Answer> call(const std::string& command, IpcPayload payload) {
        auto answer = std::make_shared<std::optional<Answer>>();
        Responder responder([answer](bool ok, std::string json) { *answer = Answer{ok, json}; });
        CommandRequest request{"main", command, std::move(payload), responder};
        if (!invoke_handler(*this, request)) return std::nullopt;
        return *answer;
    }
    std::optional<Answer> call(const std::string& command, const char* args_json) {
        return call(command, IpcPayload(nlohmann::json::parse(args_json)));
    }

private:
    StateRegistry states_;
    std::shared_ptr<RecordingEmitter> emitter_ = std::make_shared<RecordingEmitter>();
};

}  // namespace zelvio::test
