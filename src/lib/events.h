#pragma once
// Host-to-page events. The recording threads send through this interface; the shell delivers
// to every window on its main thread.

#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zelvio {

class EventEmitter {
public:
    virtual ~EventEmitter() = default;
    // `payload_json` is compact JSON text ("null", "\"/path\"", "{...}").
    // Implementations must be safe to call from any thread.
    virtual void emit(std::string_view event, std::string payload_json) = 0;
};

struct EmittedEvent {
    std::string name;
    std::string payload_json;
};

// Keeps every event it is given, in order (for tests). Thread-safe.
class RecordingEmitter : public EventEmitter {
public:
    void emit(std::string_view event, std::string payload_json) override {
        std::lock_guard lock(mutex_);
        events_.push_back({std::string(event), std::move(payload_json)});
    }
    std::vector<EmittedEvent> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    std::vector<std::string> names() const {
        std::lock_guard lock(mutex_);
        std::vector<std::string> out;
        for (const auto& e : events_) out.push_back(e.name);
        return out;
    }

private:
    mutable std::mutex mutex_;
    std::vector<EmittedEvent> events_;
};

}  // namespace zelvio
