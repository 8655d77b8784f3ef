#pragma once
// The program's tray icon and its menu, and the handlers of their events. Main thread only.
// The icon and the menu live until the process ends; they are found again by the icon's id.

#include <QIcon>
#include <QKeySequence>
#include <QString>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/result.h"

class QAction;
class QMenu;
class QSystemTrayIcon;

namespace zelvio::shell {

class App;
class WebWindow;

// The chosen item of a tray menu.
struct TrayMenuEvent {
    std::string id;
};

// What happened at the tray icon.
struct TrayIconEvent {
    enum class Kind { click, double_click };
    enum class Button { left, right, middle };
    enum class ButtonState { up, down };
    Kind kind = Kind::click;
    Button button = Button::left;
    ButtonState button_state = ButtonState::up;
};

using TrayMenuHandler = std::function<void(const TrayMenuEvent&)>;
using TrayIconHandler = std::function<void(const TrayIconEvent&)>;

// A menu item: `id` comes back in the menu event when the item is chosen.
Result<QAction*> make_menu_item(std::string id, const QString& text, bool enabled,
                                const QKeySequence& accelerator = {});
// Null entries of `items` become separators.
Result<QMenu*> make_menu(const std::vector<QAction*>& items);

struct TrayIconSpec {
    std::string id;
    QIcon icon;
    QString tooltip;
    QMenu* menu = nullptr;
    bool menu_on_left_click = false;
};
// Shows the icon (on whatever tray host the desktop has; it appears once one runs). Fails when
// the icon has no image.
Result<QSystemTrayIcon*> build_tray_icon(const TrayIconSpec& spec);
QSystemTrayIcon* tray_by_id(std::string_view id);

// The application's handler of every tray menu's events.
void set_menu_event_handler(TrayMenuHandler handler);
void set_tray_icon_handler(QSystemTrayIcon& icon, TrayIconHandler handler);

// Builds the program's menu ("显示主窗口", "开始录制", a separator, "退出") and its tray icon
// `main` with `icon` and the tooltip "Kavrel Zelvio"; the right button opens the menu.
Result<QSystemTrayIcon*> create_program_tray(const QIcon& icon);

// Stops a running recording the way a stop does (last frames encoded, sound merged), for
// every way of ending the program; nothing when none runs. Blocks until the file is complete.
void finish_running_recording(App& app);

// `show`, `record` (start or stop a recording), `quit` (stop a running recording, then exit
// with status 0); other ids do nothing.
void on_tray_menu_event(App& app, const TrayMenuEvent& event);
// A left click (on the button's release) shows and focuses the main window; the rest is
// ignored.
void on_tray_icon_event(App& app, const TrayIconEvent& event);
void show_main_window(App& app);
WebWindow* main_window(App& app);

}  // namespace zelvio::shell
