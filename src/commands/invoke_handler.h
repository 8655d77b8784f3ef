#pragma once
// The command dispatcher: the host commands the pages may invoke, by exact name.

#include <string_view>

#include "commands/app_handle.h"
#include "commands/ipc.h"

namespace zelvio {

// When `request.command` is a host command, takes its arguments, runs it to its end on the
// calling thread, answers the request and returns true. Otherwise answers nothing and returns
// false; the caller then refuses the request with command_not_found_text.
bool invoke_handler(AppHandle& app, CommandRequest& request);

// "Command {} not found".
std::string command_not_found_text(std::string_view command);

}  // namespace zelvio
