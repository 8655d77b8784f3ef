#pragma once
// Events the shell reports to its handlers: run events of the event loop and window events.

#include <string>

namespace zelvio::shell {

struct RunEvent {
    enum class Kind {
        // The windows exist and the setup step has run.
        ready,
        // The event loop has ended; the process ends with `exit_code` right after the handlers.
        exit,
    };
    Kind kind;
    int exit_code = 0;
};

struct WindowEvent {
    enum class Kind { close_requested, focused, unfocused, destroyed };
    Kind kind;

    // Only for close_requested: keeps the window open.
    void prevent_close() { close_prevented = true; }
    bool close_prevented = false;
};

}  // namespace zelvio::shell
