/*
 * Gathers plug-ins, states and handlers through chained calls, then moves them into an App, gives
 * it a Qt application and a webview profile, and starts it. Everything must be configured before
 * build, which empties the builder. The steps in build follow Qt's rules: scheme and attributes
 * first, then the application object, then the profile with its scheme handler, and only then
 * App::start.
 */
#include "shell/builder.h"

#include <QApplication>
#include <QWebEngineProfile>

#include <fmt/format.h>

#include "app-config/app_dirs.h"
#include "app-config/app_identity.h"
#include "lib/logging.h"
#include "shell/app_scheme.h"
#include "shell/asset_server.h"
#include "shell/event_plugin.h"

namespace zelvio::shell {
namespace {

// Qt keeps references to these for the application's whole life; the program reads no
// command-line arguments, so it hands Qt only its name.
int qt_argc = 1;
char qt_arg0[] = "zelvio";
char* qt_argv[] = {qt_arg0, nullptr};

}  // namespace

ShellBuilder& ShellBuilder::plugin(Plugin plugin) {
    plugins_.push_back(std::move(plugin));
    return *this;
}

// A second call replaces the first handler, as with setup and grant_check, while plugin and
// on_window_event append.
ShellBuilder& ShellBuilder::invoke_handler(InvokeHandler handler) {
    handlers_.invoke = std::move(handler);
    return *this;
}

ShellBuilder& ShellBuilder::setup(SetupHandler handler) {
    handlers_.setup = std::move(handler);
    return *this;
}

ShellBuilder& ShellBuilder::on_window_event(WindowEventHandler handler) {
    handlers_.window_events.push_back(std::move(handler));
    return *this;
}

ShellBuilder& ShellBuilder::grant_check(GrantCheck check) {
    handlers_.grant_check = std::move(check);
    return *this;
}

Result<std::unique_ptr<App>> ShellBuilder::build(AppContext context) {
    // Qt allows one application object per process. Testing for it first leaves the builder's
    // contents untouched on refusal.
    if (QCoreApplication::instance()) return Err{"the shell is built already"};
    std::vector<Plugin> plugins;
    // Placed first, so it precedes the caller's plug-ins, and the name check below also refuses a
    // caller's plug-in called "event".
    plugins.push_back(event_plugin());
    for (auto& p : plugins_) plugins.push_back(std::move(p));
    plugins_.clear();
    for (std::size_t i = 0; i < plugins.size(); ++i) {
        for (std::size_t k = 0; k < i; ++k) {
            if (plugins[i].name == plugins[k].name) {
                return Err{fmt::format("the plug-in {} is added twice", plugins[i].name)};
            }
        }
    }

    // Under the program's own target, so the default log filter lets it through.
    if (is_placeholder_ui(context.assets)) {
        log::warn("zelvio_lib",
                  "this build shows a placeholder page instead of the web UI "
                  "(configured with ZELVIO_PLACEHOLDER_WEB=ON)");
    }

    // Qt WebEngine takes custom schemes only before the application object is created, and the
    // shared OpenGL attribute has to be set by then too.
    register_app_scheme();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QCoreApplication::setApplicationName(QString::fromUtf8(identity::kPackageName.data(),
                                                           int(identity::kPackageName.size())));
    QCoreApplication::setApplicationVersion(
        QString::fromUtf8(identity::kVersion.data(), int(identity::kVersion.size())));
    auto* qt_app = new QApplication(qt_argc, qt_argv);
    // Hidden windows and the tray keep the program alive; only an exit request ends it.
    qt_app->setQuitOnLastWindowClosed(false);

    // `context` is moved from here on, so later code has to use app->context().
    std::unique_ptr<App> app(
        new App(std::move(context), std::move(states_), std::move(plugins), std::move(handlers_)));
    app->qt_app_ = qt_app;

    auto* profile = new QWebEngineProfile(QStringLiteral("zelvio"));
    const QString storage = QString::fromStdString(app_dirs::webview_data_dir().string());
    profile->setPersistentStoragePath(storage);
    profile->setCachePath(storage + QStringLiteral("/cache"));
    // Cached responses stay in memory, while persistent page storage goes to the folder set above.
    profile->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
    // Installing a handler does not pass ownership to the profile; the parent argument does that.
    // The handler keeps a reference to the context, so it gets the app's and not the moved-from
    // parameter.
    profile->installUrlSchemeHandler(kAppScheme, new AppSchemeHandler(app->context(), profile));
    app->profile_ = profile;

    auto started = app->start();
    if (!started) return Err{started.error()};
    return app;
}

}  // namespace zelvio::shell
