// "process": ending the program, and ending it to start it again (after an update).

#include <spawn.h>
#include <unistd.h>

#include <QCoreApplication>
#include <memory>
#include <string>

#include "shell/app.h"
#include "shell/plugins/plugin_args.h"
#include "shell/plugins/plugins.h"
#include "shell/tray.h"
#include "shortcuts/hotkey_service.h"

extern char** environ;

namespace zelvio::shell {
namespace {

struct RestartState {
    bool requested = false;
    std::string program;
};

// The new instance is a process of its own: a new session, so it does not end with us.
void start_again(const std::string& program) {
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    // Only the standard streams go along: a display connection or a webview socket kept open
    // by the new instance would keep this one's windows and tray icon alive.
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addclosefrom_np(&files, 3);
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    pid_t pid = -1;
    (void)posix_spawn(&pid, program.c_str(), &files, &attr, argv, environ);
    posix_spawn_file_actions_destroy(&files);
    posix_spawnattr_destroy(&attr);
}

}  // namespace

Plugin process_plugin() {
    auto restart = std::make_shared<RestartState>();
    Plugin plugin;
    plugin.name = "process";
    plugin.commands["exit"] = [](PluginCall& call) {
        auto code = int_arg(call, "code", 0);
        if (!code) return call.responder.reject_text(code.error());
        finish_running_recording(call.app);
        call.responder.resolve("null");
        call.app.exit(*code);
    };
    // Taken before anything runs: once an update has replaced the program file, the running
    // process can no longer name it by itself.
    plugin.setup = [restart](App&) -> Result<void> {
        restart->program = QCoreApplication::applicationFilePath().toStdString();
        return {};
    };
    plugin.commands["restart"] = [restart](PluginCall& call) {
        // An update's relaunch keeps the recording as a quit does.
        finish_running_recording(call.app);
        restart->requested = true;
        call.responder.resolve("null");
        call.app.exit(0);
    };
    plugin.on_run_event = [restart](App& app, const RunEvent& event) {
        if (event.kind != RunEvent::Kind::exit || !restart->requested) return;
        // The new instance grabs the same hotkeys at its start; let go of them first.
        if (auto slot = app.state<HotkeyServiceSlot>(); slot && slot->service) {
            (void)slot->service->unregister_all();
        }
        start_again(restart->program);
    };
    return plugin;
}

}  // namespace zelvio::shell
