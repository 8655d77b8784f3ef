// "process": ending the program, and ending it to start it again (after an update).

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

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

// How long the new instance waits for this one to be gone before it starts regardless.
constexpr int kOldInstanceWaitMs = 10'000;

// The new instance is a process of its own (a new session, so it does not end with us), and it
// starts only once this one has gone: until then this process still holds its tray icon, its
// webview profile and the sockets of its pages. The waiting child holds only the read end of a
// pipe whose write end goes with this process; between fork and exec it makes only
// async-signal-safe calls, as the process has other threads.
void start_again(const std::string& program) {
    int gone[2];
    if (::pipe2(gone, O_CLOEXEC) != 0) {
        return;
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        (void)::setsid();
        // Only the standard streams go along: a display connection or a webview socket kept
        // open by the new instance would keep this one's windows and tray icon alive.
        const int wait_fd = gone[0];
        if (wait_fd > 3) (void)::close_range(3, static_cast<unsigned>(wait_fd) - 1, 0);
        (void)::close_range(static_cast<unsigned>(wait_fd) + 1, ~0U, 0);
        pollfd until_gone{wait_fd, POLLIN, 0};
        while (::poll(&until_gone, 1, kOldInstanceWaitMs) < 0 && errno == EINTR) {
        }
        (void)::close(wait_fd);
        sigset_t none;
        sigemptyset(&none);
        (void)::sigprocmask(SIG_SETMASK, &none, nullptr);
        char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
        ::execve(program.c_str(), argv, environ);
        ::_exit(127);
    }
    // The write end stays open, unused, until this process ends.
    (void)::close(gone[0]);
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
