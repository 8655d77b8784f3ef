/*
 * Keeps the tray icons in a process-wide registry and turns Qt's signals into the program's own
 * events. A chosen menu action carries its id as a property, which the menu's triggered slot reads
 * and passes to the one registered menu handler. Activations of an icon go through icon_event to
 * the handler connected to that icon. The menu looks its handler up at each event, so the handler
 * may be set after the icon is shown.
 */
#include "shell/tray.h"

#include <QAction>
#include <QCursor>
#include <QMenu>
#include <QSystemTrayIcon>
#include <map>

#include "lib/logging.h"
#include "recorder/recorder_state.h"
#include "recorder/recording_control.h"
#include "shell/app.h"
#include "shell/web_window.h"
#include "shortcuts/shortcuts.h"

namespace zelvio::shell {
namespace {

// The shell's tray objects and handlers, held for the whole process (main thread only).
struct TrayRegistry {
    // std::less<> lets tray_by_id search with a string_view without building a string.
    std::map<std::string, QSystemTrayIcon*, std::less<>> icons;
    TrayMenuHandler menu_handler;
};

// Allocated once and not freed, so the registry stays usable while static objects are destroyed at
// exit.
TrayRegistry& registry() {
    static TrayRegistry* r = new TrayRegistry();
    return *r;
}

const char* const kItemIdProperty = "zelvioMenuId";

// Qt reports an activation without a press or release phase, so the state is set to up, the value
// on_tray_icon_event tests for. For other reasons there is no event and the handler is not called.
std::optional<TrayIconEvent> icon_event(QSystemTrayIcon::ActivationReason reason) {
    using E = TrayIconEvent;
    switch (reason) {
        case QSystemTrayIcon::Trigger:
            return E{E::Kind::click, E::Button::left, E::ButtonState::up};
        case QSystemTrayIcon::DoubleClick:
            return E{E::Kind::double_click, E::Button::left, E::ButtonState::up};
        case QSystemTrayIcon::MiddleClick:
            return E{E::Kind::click, E::Button::middle, E::ButtonState::up};
        case QSystemTrayIcon::Context:
            return E{E::Kind::click, E::Button::right, E::ButtonState::up};
        default:
            return std::nullopt;
    }
}

}  // namespace

Result<QAction*> make_menu_item(std::string id, const QString& text, bool enabled,
                                const QKeySequence& accelerator) {
    // The triggered slot drops actions without an id, so choosing such an item would do nothing.
    if (id.empty()) return Err{"a menu item needs an id"};
    auto* action = new QAction(text);
    action->setProperty(kItemIdProperty, QString::fromStdString(id));
    action->setEnabled(enabled);
    if (!accelerator.isEmpty()) action->setShortcut(accelerator);
    return action;
}

Result<QMenu*> make_menu(const std::vector<QAction*>& items) {
    auto* menu = new QMenu();
    for (QAction* item : items) {
        if (item == nullptr) {
            menu->addSeparator();
        } else {
            // addAction does not take ownership; with the menu as parent, the action is deleted
            // along with it.
            item->setParent(menu);
            menu->addAction(item);
        }
    }
    QObject::connect(menu, &QMenu::triggered, menu, [](QAction* action) {
        const QString id = action->property(kItemIdProperty).toString();
        if (id.isEmpty() || !registry().menu_handler) return;
        // A copy: the handler may run long (a stop) and must not be replaced under it.
        TrayMenuHandler handler = registry().menu_handler;
        handler(TrayMenuEvent{id.toStdString()});
    });
    return menu;
}

Result<QSystemTrayIcon*> build_tray_icon(const TrayIconSpec& spec) {
    if (spec.icon.isNull()) return Err{"the tray icon needs an image"};
    // The registry could not hold a second icon under the same id, since emplace keeps the
    // existing entry.
    if (tray_by_id(spec.id) != nullptr) return Err{"a tray icon with this id exists already"};
    auto* icon = new QSystemTrayIcon(spec.icon);
    icon->setToolTip(spec.tooltip);
    if (spec.menu != nullptr) {
        icon->setContextMenu(spec.menu);
        if (spec.menu_on_left_click) {
            // The menu is the connection's context, so the connection ends with it and popup is
            // not called on a deleted menu.
            QObject::connect(icon, &QSystemTrayIcon::activated, spec.menu,
                             [menu = spec.menu](QSystemTrayIcon::ActivationReason reason) {
                                 if (reason == QSystemTrayIcon::Trigger)
                                     menu->popup(QCursor::pos());
                             });
        }
    }
    icon->show();
    registry().icons.emplace(spec.id, icon);
    return icon;
}

QSystemTrayIcon* tray_by_id(std::string_view id) {
    auto it = registry().icons.find(id);
    return it == registry().icons.end() ? nullptr : it->second;
}

void set_menu_event_handler(TrayMenuHandler handler) {
    registry().menu_handler = std::move(handler);
}

// Adds a connection rather than replacing one: after two calls for the same icon, both handlers
// run at each activation.
void set_tray_icon_handler(QSystemTrayIcon& icon, TrayIconHandler handler) {
    QObject::connect(&icon, &QSystemTrayIcon::activated, &icon,
                     [handler = std::move(handler)](QSystemTrayIcon::ActivationReason reason) {
                         if (auto event = icon_event(reason)) handler(*event);
                     });
}

Result<QSystemTrayIcon*> create_program_tray(const QIcon& image) {
    // The ids given here are the strings on_tray_menu_event compares; changing one here alone
    // would make its item do nothing.
    auto quit = make_menu_item("quit", QStringLiteral("退出"), true);
    if (!quit) return Err{quit.error()};
    auto show = make_menu_item("show", QStringLiteral("显示主窗口"), true);
    if (!show) return Err{show.error()};
    auto record = make_menu_item("record", QStringLiteral("开始录制"), true);
    if (!record) return Err{record.error()};
    auto menu = make_menu({*show, *record, nullptr, *quit});
    if (!menu) return Err{menu.error()};
    return build_tray_icon(TrayIconSpec{"main", image, QStringLiteral("Kavrel Zelvio"), *menu,
                                        /*menu_on_left_click=*/false});
}

WebWindow* main_window(App& app) { return app.window("main"); }

void show_main_window(App& app) {
    WebWindow* window = main_window(app);
    if (window == nullptr) return;
    (void)window->show_window();
    (void)window->set_focus();
}

void finish_running_recording(App& app) {
    // Ending the program must not lose a running recording: its last segment is encoded and
    // its sound merged before the program ends. A recording that is stopping itself on the
    // capture thread is waited for the same way.
    auto recorder = app.state<RecorderState>();
    // Without a RecorderState, or with neither flag set, there is nothing to wait for.
    if (recorder && (recorder->is_recording.load() || recorder->stopping.load())) {
        auto emitter = app.emitter();
        (void)stop_recording(recorder, *emitter);
    }
}

void on_tray_menu_event(App& app, const TrayMenuEvent& event) {
    if (event.id == "record") {
        toggle_recording(app);
    } else if (event.id == "quit") {
        finish_running_recording(app);
        app.exit(0);
    } else if (event.id == "show") {
        show_main_window(app);
    }
}

void on_tray_icon_event(App& app, const TrayIconEvent& event) {
    // A double click has its own kind and does not match; right and middle clicks fail on the
    // button.
    if (event.kind == TrayIconEvent::Kind::click && event.button == TrayIconEvent::Button::left &&
        event.button_state == TrayIconEvent::ButtonState::up) {
        show_main_window(app);
    }
}

}  // namespace zelvio::shell
