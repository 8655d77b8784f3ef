#pragma once
// The application handle: the running shell as commands, plug-ins and handlers see it.
// Everything here is for the main thread unless a line says otherwise.

#include <QIcon>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app-config/app_context.h"
#include "commands/app_handle.h"
#include "commands/ipc.h"
#include "shell/events.h"
#include "shell/plugin.h"

class QApplication;
class QObject;
class QWebEngineProfile;

namespace zelvio::shell {

class MainThreadQueue;
class WebWindow;
class ShellEmitter;

using InvokeHandler = std::function<bool(AppHandle& app, CommandRequest& request)>;
using SetupHandler = std::function<Result<void>(App& app)>;
using WindowEventHandler = std::function<void(WebWindow& window, WindowEvent& event)>;
using RunEventHandler = std::function<void(App& app, const RunEvent& event)>;
// Decides a page's "plugin:" request: the whole key, the calling window's label, and whether
// the page was served from the program's own embedded set.
using GrantCheck =
    std::function<Result<void>(std::string_view command, std::string_view label, bool own_page)>;

class App final : public AppHandle {
public:
    ~App() override;
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    // Thread-safe.
    const StateRegistry& states() const override;
    // Sends to the listeners of every window; thread-safe. Events and answers reach the pages
    // in the order they were sent.
    std::shared_ptr<EventEmitter> emitter() const override;
    // Sends to the listeners of the window `label` only; thread-safe.
    void emit_to(std::string_view label, std::string_view event, std::string payload_json);

    const AppContext& context() const { return context_; }
    QApplication& qt_app() const { return *qt_app_; }
    QWebEngineProfile& profile() const { return *profile_; }

    // The window with this label, or null (before the first turn of the loop, or once closed).
    WebWindow* window(std::string_view label) const;
    std::vector<WebWindow*> windows() const;

    // The context's default window icon (an empty icon when the context has none).
    QIcon default_window_icon() const;

    // Ends the event loop; the run-event handlers then see the exit event, and the process
    // ends with `status`. Calling it again before the loop ends changes the status.
    void exit(int status);

    // Runs `task` on the main thread at a later turn of the loop. Thread-safe; dropped when the
    // application is gone.
    bool post_to_main(std::function<void()> task) const;
    std::shared_ptr<MainThreadQueue> main_queue() const { return queue_; }

    // Takes over the calling (main) thread with the event loop. At its first turn creates the
    // windows of the context, then runs the setup step; a failure of either ends the process
    // with "Failed to setup app: …" and status 101. Never returns.
    [[noreturn]] void run(RunEventHandler on_run_event);

    // Answers request `request_id` of the page in `window`, through the main-thread queue.
    Responder responder_for(WebWindow& window, int request_id);
    // The bridge of `window` hands every request of its page here.
    void dispatch(WebWindow& window, int request_id, std::string command, IpcPayload payload);
    // Main thread: the window is being destroyed.
    void forget_window(WebWindow* window);
    // Main thread: window events go to the registered handlers.
    void window_event(WebWindow& window, WindowEvent& event);

private:
    friend class ShellBuilder;
    struct Handlers {
        InvokeHandler invoke;
        SetupHandler setup;
        std::vector<WindowEventHandler> window_events;
        GrantCheck grant_check;
    };

    App(AppContext context, StateRegistry states, std::vector<Plugin> plugins, Handlers handlers);
    Result<void> start();
    void first_turn();
    Result<void> create_windows();
    void deliver_event(const std::string* label, const std::string& event,
                       const std::string& payload_json);
    void dispatch_plugin(WebWindow& window, const std::string& command, IpcPayload payload,
                         Responder responder);

    AppContext context_;
    StateRegistry states_;
    std::vector<Plugin> plugins_;
    Handlers handlers_;
    RunEventHandler on_run_event_;
    QApplication* qt_app_ = nullptr;
    QObject* main_context_ = nullptr;
    QWebEngineProfile* profile_ = nullptr;
    std::vector<WebWindow*> windows_;
    std::shared_ptr<MainThreadQueue> queue_;
    std::shared_ptr<ShellEmitter> emitter_;
    int exit_status_ = 0;
};

}  // namespace zelvio::shell
