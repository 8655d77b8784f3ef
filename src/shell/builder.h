#pragma once
// Configures the shell before it exists: plug-ins, shared states, handlers; then builds the
// application from the application context.

#include <memory>
#include <vector>

#include "app-config/app_context.h"
#include "commands/state_registry.h"
#include "lib/result.h"
#include "shell/app.h"
#include "shell/plugin.h"

namespace zelvio::shell {

class ShellBuilder {
public:
    // Plug-ins are set up, and see run events, in the order they are added.
    ShellBuilder& plugin(Plugin plugin);

    // A shared state reached by its type; the first registration of a type stands.
    template <typename T>
    ShellBuilder& manage(std::shared_ptr<T> state) {
        states_.manage<T>(std::move(state));
        return *this;
    }

    // The one handler of every request that is not a plug-in command. When it returns false,
    // the request is refused with "Command <name> not found".
    ShellBuilder& invoke_handler(InvokeHandler handler);
    // Runs once at the first turn of the event loop, after the windows are created.
    ShellBuilder& setup(SetupHandler handler);
    // Sees every event of every window, in registration order.
    ShellBuilder& on_window_event(WindowEventHandler handler);
    // Without a grant check every plug-in request is refused.
    ShellBuilder& grant_check(GrantCheck check);

    // Registers the app scheme, creates the Qt application, the webview profile and the
    // built-in "event" plug-in, and sets up the plug-ins. Call once, on the main thread.
    Result<std::unique_ptr<App>> build(AppContext context);

private:
    std::vector<Plugin> plugins_;
    StateRegistry states_;
    App::Handlers handlers_;
};

}  // namespace zelvio::shell
