#include "lib/run.h"

#include <pthread.h>

#include <QString>
#include <QtGlobal>

#include <cstdio>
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

}  // namespace

void on_main_window_close(shell::WebWindow& window, shell::WindowEvent& event) {
    if (event.kind != shell::WindowEvent::Kind::close_requested || window.label() != "main") return;
    event.prevent_close();
    (void)window.hide_window();
}

void on_run_event(shell::App& app, const shell::RunEvent& event) {
    if (event.kind != shell::RunEvent::Kind::exit) return;
    log::info("zelvio_lib", "Kavrel退出");
    unregister_hotkeys(app);
}

void run() {
    if (!log::install_from_environment()) shell::fatal_error("Unable to install global subscriber");
    qInstallMessageHandler(forward_qt_message);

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
