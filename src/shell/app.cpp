/*
 * Runs the shell's life from plug-in setup to process exit and routes traffic between pages and
 * handlers. start() must come before run(), because it creates the queue and emitter that the rest
 * relies on; windows are created only once the event loop turns. Page requests enter through
 * dispatch() and go to the invoke handler or a plug-in command. Answers and events travel back as
 * tasks on the main-thread queue, which is closed before the windows are deleted.
 */
#include "shell/app.h"

#include <QApplication>
#include <QImage>
#include <QPointer>
#include <QTimer>
#include <QWebEngineProfile>

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "commands/invoke_handler.h"
#include "lib/logging.h"
#include "shell/fatal.h"
#include "shell/main_thread.h"
#include "shell/page_bridge.h"
#include "shell/shell_emitter.h"
#include "shell/web_window.h"

namespace zelvio::shell {
namespace {

constexpr std::string_view kPluginPrefix = "plugin:";

}  // namespace

App::App(AppContext context, StateRegistry states, std::vector<Plugin> plugins, Handlers handlers)
    : context_(std::move(context)),
      states_(std::move(states)),
      plugins_(std::move(plugins)),
      handlers_(std::move(handlers)) {}

App::~App() {
    // The queue is null when start() has not run. run() ends the process itself, so this
    // destructor does not follow it.
    if (queue_) queue_->close();
    // Pages before the profile they use, the profile before the Qt application.
    for (WebWindow* w : std::vector<WebWindow*>(windows_)) delete w;
    windows_.clear();
    delete profile_;
    delete main_context_;
}

const StateRegistry& App::states() const { return states_; }

std::shared_ptr<EventEmitter> App::emitter() const { return emitter_; }

void App::emit_to(std::string_view label, std::string_view event, std::string payload_json) {
    // The task runs after this call has returned, so the label and event name are copied out of
    // their views.
    queue_->post([this, label = std::string(label), name = std::string(event),
                  payload = std::move(payload_json)] { deliver_event(&label, name, payload); });
}

WebWindow* App::window(std::string_view label) const {
    for (WebWindow* w : windows_) {
        if (w->label() == label) return w;
    }
    return nullptr;
}

std::vector<WebWindow*> App::windows() const { return windows_; }

QIcon App::default_window_icon() const {
    const auto& icon = context_.default_window_icon;
    if (!icon) return {};
    // QImage only borrows the context's pixels, 4 bytes each (a 32-pixel row is 128 bytes); copy()
    // below gives the icon pixels of its own.
    QImage image(icon->rgba.data(), int(icon->width), int(icon->height), int(icon->width) * 4,
                 QImage::Format_RGBA8888);
    return QIcon(QPixmap::fromImage(image.copy()));
}

void App::exit(int status) {
    // Kept as well as passed to Qt, since run() falls back on it when the loop itself returns 0.
    exit_status_ = status;
    QCoreApplication::exit(status);
}

bool App::post_to_main(std::function<void()> task) const { return queue_->post(std::move(task)); }

Result<void> App::start() {
    // Both the queue and the first-turn timer hang on this object, so it must exist before either.
    main_context_ = new QObject();
    queue_ = std::make_shared<MainThreadQueue>(main_context_);
    emitter_ = std::make_shared<ShellEmitter>(
        queue_, [this](const std::string& event, const std::string& payload) {
            deliver_event(nullptr, event, payload);
        });
    // Plug-ins are set up in order, with the emitter ready but no window yet; the first failure
    // skips the remaining ones.
    for (auto& plugin : plugins_) {
        if (!plugin.setup) continue;
        auto result = plugin.setup(*this);
        if (!result) return Err{fmt::format("plug-in {}: {}", plugin.name, result.error())};
    }
    return {};
}

void App::run(RunEventHandler on_run_event) {
    on_run_event_ = std::move(on_run_event);
    QTimer::singleShot(0, main_context_, [this] { first_turn(); });
    const int loop_status = qt_app_->exec();
    // Fixed before the exit handlers run, so an exit() call made from one of them no longer
    // changes the status.
    const int status = loop_status != 0 ? loop_status : exit_status_;

    const RunEvent exit_event{RunEvent::Kind::exit, status};
    for (auto& plugin : plugins_) {
        if (plugin.on_run_event) plugin.on_run_event(*this, exit_event);
    }
    if (on_run_event_) on_run_event_(*this, exit_event);

    // Chromium's processes end with the pages; everything else ends with the process. Recording
    // threads are detached and may still run, so no static destructors are run.
    queue_->close();
    // Iterates over a copy, because a window being destroyed may take itself out of windows_
    // through forget_window().
    for (WebWindow* w : std::vector<WebWindow*>(windows_)) delete w;
    windows_.clear();
    delete profile_;
    profile_ = nullptr;
    // _Exit does not flush the C streams, so buffered output would be lost without these two
    // calls.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
}

void App::first_turn() {
    // Windows come first so that the setup step can find them by label; the ready event follows
    // only when both succeeded, plug-ins before the application's own handler.
    auto created = create_windows();
    if (!created) fatal_error(fmt::format("Failed to setup app: {}", created.error()));
    if (handlers_.setup) {
        auto setup = handlers_.setup(*this);
        if (!setup) fatal_error(fmt::format("Failed to setup app: {}", setup.error()));
    }
    const RunEvent ready{RunEvent::Kind::ready, 0};
    for (auto& plugin : plugins_) {
        if (plugin.on_run_event) plugin.on_run_event(*this, ready);
    }
    if (on_run_event_) on_run_event_(*this, ready);
}

Result<void> App::create_windows() {
    for (const auto& config : context_.windows) {
        if (window(config.label)) return Err{fmt::format("a window labelled `{}` exists already", config.label)};
        auto* w = new WebWindow(*this, config, *profile_);
        const QIcon icon = default_window_icon();
        if (!icon.isNull()) w->setWindowIcon(icon);
        // Listed before open(), so window() finds it while it opens, and a window that fails to
        // open is still in the list for teardown.
        windows_.push_back(w);
        auto opened = w->open();
        if (!opened) return Err{fmt::format("window `{}`: {}", config.label, opened.error())};
    }
    return {};
}

void App::forget_window(WebWindow* window) {
    windows_.erase(std::remove(windows_.begin(), windows_.end(), window), windows_.end());
}

void App::window_event(WebWindow& window, WindowEvent& event) {
    // Handlers run in registration order on the same event object, so a later one sees what an
    // earlier one changed.
    for (auto& handler : handlers_.window_events) handler(window, event);
}

// A null `label` means every window; a label that matches none drops the event silently.
void App::deliver_event(const std::string* label, const std::string& event,
                        const std::string& payload_json) {
    for (WebWindow* w : windows_) {
        if (label && w->label() != *label) continue;
        w->bridge().send_event(event, payload_json);
    }
}

Responder App::responder_for(WebWindow& window, int request_id) {
    // The pointer turns null when the bridge is destroyed, so an answer that arrives after its
    // window has closed is dropped. The responder holds the queue rather than the App.
    QPointer<PageBridge> bridge(&window.bridge());
    return Responder([queue = queue_, bridge, request_id](bool ok, std::string json) {
        queue->post([bridge, request_id, ok, json = std::move(json)] {
            if (bridge) bridge->send_answer(request_id, ok, json);
        });
    });
}

void App::dispatch(WebWindow& window, int request_id, std::string command, IpcPayload payload) {
    // Made before the try block so that the catch below can still answer the page's request.
    Responder responder = responder_for(window, request_id);
    try {
        if (command.starts_with(kPluginPrefix)) {
            dispatch_plugin(window, command, std::move(payload), responder);
            return;
        }
        CommandRequest request{window.label(), command, std::move(payload), responder};
        // A missing handler and one that returns false both mean the command is unknown.
        if (!handlers_.invoke || !handlers_.invoke(*this, request)) {
            responder.reject_text(command_not_found_text(command));
        }
    } catch (const std::exception& e) {
        // A command that throws still answers, and the event loop goes on.
        responder.reject_text(e.what());
    }
}

void App::dispatch_plugin(WebWindow& window, const std::string& command, IpcPayload payload,
                          Responder responder) {
    // Without a grant check, plug-in commands are refused. The check also comes before the lookup,
    // so a command that is not granted gets the refusal whether or not it exists.
    if (!handlers_.grant_check) {
        responder.reject_text(fmt::format("{} not allowed: no permission grants this command", command));
        return;
    }
    auto granted = handlers_.grant_check(command, window.label(), window.shows_own_page());
    if (!granted) {
        responder.reject_text(granted.error());
        return;
    }
    const std::string_view key = std::string_view(command).substr(kPluginPrefix.size());
    // "plugin:dialog|open" leaves "dialog|open", split into plug-in "dialog" and command "open".
    // Without a bar no handler is found and the request is rejected as unknown.
    const std::size_t bar = key.find('|');
    const Plugin* plugin = nullptr;
    const PluginCommand* handler = nullptr;
    if (bar != std::string_view::npos) {
        for (const auto& p : plugins_) {
            if (p.name == key.substr(0, bar)) plugin = &p;
        }
        if (plugin) {
            auto it = plugin->commands.find(key.substr(bar + 1));
            if (it != plugin->commands.end()) handler = &it->second;
        }
    }
    if (!handler) {
        responder.reject_text(command_not_found_text(command));
        return;
    }
    // Must precede the std::get below, which throws when the payload does not hold JSON.
    if (std::holds_alternative<BytesPayload>(payload)) {
        responder.reject_text(
            fmt::format("command {} expected JSON arguments but the IPC call used a bytes payload",
                        command));
        return;
    }
    PluginCall call{*this, window, command, std::get<nlohmann::json>(std::move(payload)),
                    responder};
    (*handler)(call);
}

// Lets plug-in commands word argument errors alike, naming the whole command key, prefix included.
std::string plugin_arg_error(const PluginCall& call, std::string_view key, std::string_view reason) {
    return fmt::format("invalid args `{}` for command `{}`: {}", key, call.command, reason);
}

}  // namespace zelvio::shell
