// The program's tray menu and icon as real Qt objects on a real X server, docked in a real
// tray host (trayer) when it is installed: the menu's items, what choosing them reports, and
// what the icon's clicks report.

#include "shell/tray.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QSystemTrayIcon>
#include <chrono>
#include <optional>
#include <thread>

#include "qt_event_wait.h"
#include "test_support.h"

namespace zelvio::shell {
namespace {

using namespace std::chrono_literals;
using test::settle;
using test::spin_until;

// Needs a running QApplication, because a QPixmap cannot be made before one exists.
QIcon test_icon() {
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::red);
    return QIcon(pixmap);
}

// One program tray for the whole binary, as in the program.
QSystemTrayIcon* g_tray = nullptr;
// The handlers that main installs append to these two lists for the whole run, so a test clears
// the list it reads before it acts.
std::vector<std::string> g_menu_events;
std::vector<TrayIconEvent> g_icon_events;

// main leaves g_tray null when the tray could not be created, and the first assertion reports
// that.
TEST(Tray, MenuHasTheFourEntriesInOrder) {
    ASSERT_NE(g_tray, nullptr);
    EXPECT_EQ(tray_by_id("main"), g_tray);
    EXPECT_EQ(g_tray->toolTip(), QStringLiteral("Kavrel Zelvio"));
    EXPECT_FALSE(g_tray->icon().isNull());
    QMenu* menu = g_tray->contextMenu();
    ASSERT_NE(menu, nullptr);
    const auto actions = menu->actions();
    ASSERT_EQ(actions.size(), 4);
    EXPECT_EQ(actions[0]->text(), QStringLiteral("显示主窗口"));
    EXPECT_EQ(actions[1]->text(), QStringLiteral("开始录制"));
    // The separator is an action too: four actions make three items to choose, at positions 0, 1
    // and 3.
    EXPECT_TRUE(actions[2]->isSeparator());
    EXPECT_EQ(actions[3]->text(), QStringLiteral("退出"));
    for (int i : {0, 1, 3}) {
        EXPECT_TRUE(actions[i]->isEnabled());
        EXPECT_TRUE(actions[i]->shortcut().isEmpty());
    }
}

TEST(Tray, ChoosingAnItemReportsItsId) {
    QMenu* menu = g_tray->contextMenu();
    g_menu_events.clear();
    const auto actions = menu->actions();
    // Triggered out of menu order, so the expected "record", "show", "quit" shows that each item
    // reports its own id. An action can be triggered without opening the menu.
    for (int i : {1, 0, 3}) actions[i]->trigger();
    EXPECT_EQ(g_menu_events, (std::vector<std::string>{"record", "show", "quit"}));
}

TEST(Tray, IconActivationsAreReportedAsClicks) {
    g_icon_events.clear();
    // Qt signals are public functions, so emitting activated here stands in for a tray host.
    // Trigger has to arrive as a left click, Context as a right one and MiddleClick as a middle
    // one.
    g_tray->activated(QSystemTrayIcon::Trigger);
    g_tray->activated(QSystemTrayIcon::DoubleClick);
    g_tray->activated(QSystemTrayIcon::Context);
    g_tray->activated(QSystemTrayIcon::MiddleClick);
    ASSERT_EQ(g_icon_events.size(), 4u);
    using E = TrayIconEvent;
    EXPECT_EQ(g_icon_events[0].kind, E::Kind::click);
    EXPECT_EQ(g_icon_events[0].button, E::Button::left);
    EXPECT_EQ(g_icon_events[0].button_state, E::ButtonState::up);
    EXPECT_EQ(g_icon_events[1].kind, E::Kind::double_click);
    EXPECT_EQ(g_icon_events[2].button, E::Button::right);
    EXPECT_EQ(g_icon_events[3].button, E::Button::middle);
}

TEST(Tray, SecondIconWithTheSameIdOrWithoutImageIsRefused) {
    // main has already made the program's tray under "main", so a second one has to fail.
    EXPECT_FALSE(create_program_tray(test_icon()).has_value());
    // An empty menu is accepted, which leaves the null icon as the reason for the refusal that
    // follows.
    auto menu = make_menu({});
    ASSERT_TRUE(menu.has_value());
    EXPECT_FALSE(build_tray_icon(TrayIconSpec{"other", QIcon(), "x", *menu, false}).has_value());
    EXPECT_EQ(tray_by_id("other"), nullptr);
}

// With a tray host on the display, the clicks are real pointer clicks on the docked icon.
TEST(Tray, RealClicksOnTheDockedIcon) {
    if (!QSystemTrayIcon::isSystemTrayAvailable()) GTEST_SKIP() << "no tray host on the display";
    // The icon has a place on the screen only after the tray host has docked it, which takes a few
    // rounds of the event loop.
    ASSERT_TRUE(spin_until([] { return g_tray->geometry().isValid(); }));
    const QPoint centre = g_tray->geometry().center();
    const std::string x = std::to_string(centre.x()), y = std::to_string(centre.y());
    g_icon_events.clear();
    g_menu_events.clear();

    // xdotool numbers the pointer buttons as X does: 1 is the left one and 3 the right one.
    ASSERT_EQ(test::run_tool({"xdotool", "mousemove", x, y, "click", "1"}).exit_status, 0);
    ASSERT_TRUE(spin_until([] { return !g_icon_events.empty(); }));
    EXPECT_EQ(g_icon_events[0].kind, TrayIconEvent::Kind::click);
    EXPECT_EQ(g_icon_events[0].button, TrayIconEvent::Button::left);
    // That a menu stays closed is no condition to wait for, hence settle() here instead of
    // spin_until.
    settle();
    // The left button never opens the menu.
    EXPECT_FALSE(g_tray->contextMenu()->isVisible());

    // The right button opens the menu; the keyboard then picks "开始录制".
    ASSERT_EQ(test::run_tool({"xdotool", "mousemove", x, y, "click", "3"}).exit_status, 0);
    ASSERT_TRUE(spin_until([] { return g_tray->contextMenu()->isVisible(); }));
    settle();
    // The menu opens with nothing selected: the first Down goes to the first item, the second to
    // "开始录制", and Return chooses it, which reports "record".
    ASSERT_EQ(test::run_tool({"xdotool", "key", "Down", "Down", "Return"}).exit_status, 0);
    ASSERT_TRUE(spin_until([] { return !g_menu_events.empty(); }));
    EXPECT_EQ(g_menu_events, (std::vector<std::string>{"record"}));
}

}  // namespace
}  // namespace zelvio::shell

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    zelvio::test::TestXvfb xvfb(800, 600);
    if (!xvfb.ok()) return 1;
    // Qt reads this variable when the QApplication is constructed, so it has to be set by then,
    // and the X server has to be running.
    zelvio::test::ScopedEnv platform("QT_QPA_PLATFORM", "xcb");
    pid_t tray_host = -1;
    if (zelvio::test::have_program("trayer")) {
        tray_host = zelvio::test::spawn_background(
            {"trayer", "--edge", "top", "--align", "left", "--widthtype", "pixel", "--width", "120",
             "--heighttype", "pixel", "--height", "32", "--SetDockType", "false"});
        // A fixed wait that gives trayer time to take over the tray before the icon is created.
        std::this_thread::sleep_for(std::chrono::milliseconds(800));
    }
    // Stays 1 unless the tests run and overwrite it. The block below destroys the QApplication
    // before the tray host and the X server go away.
    int rc = 1;
    {
        // QApplication keeps a reference to argc and uses argv for its whole life, so both are
        // declared ahead of it in the same block. The name is an array because argv needs writable
        // characters.
        int qt_argc = 1;
        char name[] = "tray_test";
        char* qt_argv[] = {name, nullptr};
        QApplication app(qt_argc, qt_argv);
        using namespace zelvio::shell;
        auto tray = create_program_tray(test_icon());
        if (tray) {
            g_tray = *tray;
            // Both handlers are in place before RUN_ALL_TESTS, since the tests only clear and read
            // the lists.
            set_menu_event_handler([](const TrayMenuEvent& e) { g_menu_events.push_back(e.id); });
            set_tray_icon_handler(*g_tray,
                                  [](const TrayIconEvent& e) { g_icon_events.push_back(e); });
        }
        rc = RUN_ALL_TESTS();
    }
    zelvio::test::stop_process(tray_host);
    return rc;
}
