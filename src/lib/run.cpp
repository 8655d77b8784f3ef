#include "lib/run.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>

#include <QString>
#include <QtGlobal>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>

#include "app-config/app_context.h"
#include "commands/invoke_handler.h"
#include "config/app_state.h"
#include "lib/logging.h"
#include "recorder/recorder_state.h"
#include "shell/app.h"
#include "shell/builder.h"
#include "shell/fatal.h"
#include "shell/grant.h"
#include "shell/plugins/plugins.h"
#include "shell/setup.h"
#include "shell/tray.h"
#include "shell/web_window.h"
#include "shortcuts/shortcuts.h"

namespace zelvio {
namespace {

constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;

// Qt's own diagnostics, the webview's included, pass the program's log filter and come out in
// its line form like every other event: the message category is the target ("qt" for Qt's
// uncategorised messages), so the default filter keeps them out of the output.
void forward_qt_message(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    const std::string_view category = context.category != nullptr ? context.category : "";
    const std::string_view target =
        category.empty() || category == "default" ? std::string_view("qt") : category;
    const std::string message = text.toStdString();
    switch (type) {
    case QtDebugMsg: log::write(log::Level::debug, target, message); break;
    case QtInfoMsg: log::write(log::Level::info, target, message); break;
    case QtWarningMsg: log::write(log::Level::warn, target, message); break;
    case QtCriticalMsg: log::write(log::Level::error, target, message); break;
    case QtFatalMsg:
        // Qt ends the process after this: the reason must reach standard error whatever the
        // filter says.
        log::write(log::Level::error, target, message);
        std::fflush(stdout);
        std::fprintf(stderr, "%s\n", message.c_str());
        std::fflush(stderr);
        break;
    }
}

struct ContextJob {
    std::optional<AppContext> context;
};

void* build_context_on_thread(void* arg) {
    pthread_setname_np(pthread_self(), "zelvio-context");
    auto* job = static_cast<ContextJob*>(arg);
    try {
        job->context = build_app_context(embedded_web_assets());
    } catch (const std::exception& e) {
        shell::fatal_error(std::string("the generated application context failed during creation: ") + e.what());
    } catch (...) {
        shell::fatal_error("the generated application context failed during creation");
    }
    return nullptr;
}

// The context is built on a thread of its own with a large stack, and the caller waits for it.
AppContext build_context() {
    pthread_attr_t attr;
    pthread_t thread;
    ContextJob job;
    if (pthread_attr_init(&attr) != 0 || pthread_attr_setstacksize(&attr, kContextStackBytes) != 0 ||
        pthread_create(&thread, &attr, build_context_on_thread, &job) != 0) {
        shell::fatal_error("unable to create thread with 8MiB stack");
    }
    pthread_attr_destroy(&attr);
    pthread_join(thread, nullptr);
    return std::move(*job.context);
}

// A log-out or shutdown asks the program to end with SIGTERM or SIGHUP. The handler only
// writes a byte into this pipe; the event loop reads it and ends the program the way the tray
// menu's quit does, saving a running recording first.
int quit_pipe[2] = {-1, -1};

extern "C" void on_quit_signal(int signal_number) {
    const int saved_errno = errno;
    const auto byte = static_cast<unsigned char>(signal_number);
    (void)!::write(quit_pipe[1], &byte, 1);
    errno = saved_errno;
}

// Before anything else runs, so a signal that comes during start-up waits for the loop.
void catch_quit_signals() {
    if (::pipe2(quit_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        log::warn("zelvio_lib", "无法接收退出信号: {}", std::strerror(errno));
        return;
    }
    struct sigaction action {};
    action.sa_handler = on_quit_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal_number : {SIGTERM, SIGHUP}) {
        (void)::sigaction(signal_number, &action, nullptr);
    }
}

// Main thread, once the loop runs.
void watch_quit_signals(shell::App& app) {
    if (quit_pipe[0] < 0) return;
    auto* notifier = new QSocketNotifier(quit_pipe[0], QSocketNotifier::Read, static_cast<QObject*>(&app.qt_app()));
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [&app] {
        unsigned char byte = 0;
        int signal_number = 0;
        while (::read(quit_pipe[0], &byte, 1) == 1) signal_number = byte;
        if (signal_number == 0) return;
        log::info("zelvio_lib", "收到退出信号 {}", signal_number == SIGHUP ? "SIGHUP" : "SIGTERM");
        shell::finish_running_recording(app);
        app.exit(0);
    });
}

}  // namespace

void on_main_window_close(shell::WebWindow& window, shell::WindowEvent& event) {
    if (event.kind != shell::WindowEvent::Kind::close_requested || window.label() != "main") return;
    event.prevent_close();
    (void)window.hide_window();
}

void on_run_event(shell::App& app, const shell::RunEvent& event) {
    if (event.kind == shell::RunEvent::Kind::ready) watch_quit_signals(app);
    if (event.kind != shell::RunEvent::Kind::exit) return;
    log::info("zelvio_lib", "Kavrel退出");
    unregister_hotkeys(app);
}

void run() {
    if (!log::install_from_environment()) shell::fatal_error("Unable to install global subscriber");
    qInstallMessageHandler(forward_qt_message);
    catch_quit_signals();

    // Plug-ins in their order: hotkeys, dialogs, file system, process, updater, URL opener.
    shell::ShellBuilder builder;
    shell::add_plugins(builder);
    builder.manage(std::make_shared<AppState>(default_settings()));
    builder.manage(create_recorder_state());
    builder.invoke_handler(invoke_handler);
    builder.setup(shell::setup_app);
    builder.on_window_event(on_main_window_close);
    builder.grant_check(check_grant);

    AppContext context = build_context();
    auto app = builder.build(std::move(context));
    if (!app) shell::fatal_error("error while building Zelvio: " + app.error());
    (*app)->run(on_run_event);
}

}  // namespace zelvio
