#pragma once
// Detached worker threads with a name that shows in debuggers and `top -H`.

#include <functional>
#include <string>

#include "lib/result.h"

namespace zelvio {

// Starts `body` on a new detached thread named `name` (at most 15 bytes) with the default stack
// size. An exception that leaves `body` is logged and stops there, never the process.
// Fails with the system's description when no thread can be created.
Result<void> start_detached_thread(std::string name, std::function<void()> body);

}  // namespace zelvio
