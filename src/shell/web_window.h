#pragma once
// One window of the application: a top-level webview showing a page of the embedded set,
// with its own bridge to the host. Main thread only.

#include <QPoint>
#include <QWebEngineView>

#include <string>

#include "app-config/app_windows.h"
#include "lib/result.h"

class QWebEngineProfile;

namespace zelvio::shell {

class App;
class PageBridge;

class WebWindow : public QWebEngineView {
    Q_OBJECT

public:
    WebWindow(App& app, const WindowConfig& config, QWebEngineProfile& profile);
    ~WebWindow() override;

    const std::string& label() const { return config_.label; }
    const WindowConfig& config() const { return config_; }
    PageBridge& bridge() const { return *bridge_; }

    // Loads the window's page; shown, centred and focused as its configuration says.
    Result<void> open();

    Result<void> show_window();
    Result<void> hide_window();
    // Raises the window and asks for the input focus.
    Result<void> set_focus();
    // Does not show a hidden window: a later show_window() shows it full-screen.
    Result<void> set_fullscreen(bool fullscreen);
    bool is_visible() const;
    bool is_fullscreen() const;
    // Top-left corner of the content, in physical pixels of the desktop.
    QPoint inner_position() const;
    // Physical pixels per logical pixel of the window's screen.
    double scale_factor() const;

    // True when the page shown is one of the program's own (the app scheme and host).
    bool shows_own_page() const;

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    App& app_;
    WindowConfig config_;
    PageBridge* bridge_;
};

}  // namespace zelvio::shell
