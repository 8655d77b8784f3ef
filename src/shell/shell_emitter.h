#pragma once
// The host's event emitter: safe to call from any thread; the events reach the pages on the
// main thread, in the order they were sent.

#include <functional>
#include <memory>
#include <string>

#include "lib/events.h"

namespace zelvio::shell {

class MainThreadQueue;

class ShellEmitter : public EventEmitter {
public:
    // `deliver` runs on the main thread for every event.
    using Deliver = std::function<void(const std::string& event, const std::string& payload_json)>;

    ShellEmitter(std::shared_ptr<MainThreadQueue> queue, Deliver deliver);
    void emit(std::string_view event, std::string payload_json) override;

private:
    std::shared_ptr<MainThreadQueue> queue_;
    Deliver deliver_;
};

}  // namespace zelvio::shell
