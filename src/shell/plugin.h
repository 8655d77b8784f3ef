#pragma once
// Shell plug-ins: named sets of commands that pages invoke as "plugin:<name>|<command>".
//
// Every such request is first put to the builder's grant check (ShellBuilder::grant_check)
// with the whole key, the calling window's label and whether the page is one of the program's
// own; a refusal answers the page with the check's error text and the command never runs.
// Plug-in commands run on the main thread and may answer later, from any thread, through
// their responder (copy it into the worker's closure); a command that throws is answered with
// the exception's text.

#include <functional>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "commands/ipc.h"
#include "lib/result.h"
#include "shell/events.h"

namespace zelvio::shell {

class App;
class WebWindow;

struct PluginCall {
    App& app;
    // The window whose page asked; it stays alive at least until the command returns.
    WebWindow& window;
    std::string command;  // the whole key, "plugin:window|show"
    nlohmann::json args;  // the JSON arguments (an object, as the pages send them)
    Responder responder;
};

using PluginCommand = std::function<void(PluginCall& call)>;

struct Plugin {
    std::string name;  // "window" serves "plugin:window|…"
    // By command name ("show").
    std::map<std::string, PluginCommand, std::less<>> commands;
    // Runs once while the application is built, before the event loop and before any window
    // exists, in the order the plug-ins were added. An error fails the build.
    std::function<Result<void>(App& app)> setup;
    // Sees every run event, before the application's own run-event handler.
    std::function<void(App& app, const RunEvent& event)> on_run_event;
};

// The error text of a plug-in command whose argument `key` is missing or of the wrong type.
std::string plugin_arg_error(const PluginCall& call, std::string_view key, std::string_view reason);

}  // namespace zelvio::shell
