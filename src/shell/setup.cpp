/*
 * Builds the tray and connects its handlers, then loads the settings and registers the hotkeys; a
 * tray failure returns early, before either of those last two steps.
 */
#include "shell/setup.h"

#include "config/app_state.h"
#include "lib/logging.h"
#include "shell/app.h"
#include "shell/tray.h"
#include "shortcuts/shortcuts.h"

namespace zelvio::shell {

Result<void> setup_app(App& app) {
    log::info("zelvio_lib", "Kavrel Zelvio 启动");

    const QIcon icon = app.default_window_icon();
    if (icon.isNull()) return Err{"the application has no default window icon"};
    auto tray = create_program_tray(icon);
    if (!tray) return Err{tray.error()};

    if (QSystemTrayIcon* main = tray_by_id("main")) {
        set_menu_event_handler([&app](const TrayMenuEvent& e) { on_tray_menu_event(app, e); });
        set_tray_icon_handler(*main,
                              [&app](const TrayIconEvent& e) { on_tray_icon_event(app, e); });
    }

    // Skipped when the app holds no AppState; the hotkeys are registered all the same.
    if (auto settings = app.state<AppState>()) load_settings(*settings);
    register_hotkeys(app);
    return {};
}

}  // namespace zelvio::shell
