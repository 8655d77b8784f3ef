#pragma once
// What the host commands reach of the running application: the shared states and the event
// emitter. The shell's App implements it; tests use their own.

#include <memory>

#include "commands/state_registry.h"
#include "lib/events.h"

namespace zelvio {

class AppHandle {
public:
    virtual ~AppHandle() = default;

    virtual const StateRegistry& states() const = 0;
    // Sends to every window; safe to call from any thread.
    virtual std::shared_ptr<EventEmitter> emitter() const = 0;

    template <typename T>
    std::shared_ptr<T> state() const {
        return states().template get<T>();
    }
};

}  // namespace zelvio
