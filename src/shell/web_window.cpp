#include "shell/web_window.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWebChannel>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>

#include "shell/app.h"
#include "shell/app_page.h"
#include "shell/app_scheme.h"
#include "shell/page_bridge.h"
#include "shell/page_scripts.h"

namespace zelvio::shell {
namespace {

Qt::WindowFlags window_flags(const WindowConfig& config) {
    // A tool window stays out of the taskbar.
    Qt::WindowFlags flags = config.skip_taskbar ? Qt::Tool : Qt::Window;
    if (!config.decorations) flags |= Qt::FramelessWindowHint;
    if (config.always_on_top) flags |= Qt::WindowStaysOnTopHint;
    if (!config.shadow) flags |= Qt::NoDropShadowWindowHint;
    return flags;
}

QWebEngineScript page_script(const QString& name, const QString& source) {
    QWebEngineScript script;
    script.setName(name);
    script.setSourceCode(source);
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setRunsOnSubFrames(false);
    return script;
}

}  // namespace

WebWindow::WebWindow(App& app, const WindowConfig& config, QWebEngineProfile& profile)
    : QWebEngineView(static_cast<QWidget*>(nullptr)), app_(app), config_(config) {
    setWindowFlags(window_flags(config));
    if (config.title) setWindowTitle(QString::fromStdString(*config.title));
    if (config.transparent) setAttribute(Qt::WA_TranslucentBackground);

    auto* page = new AppPage(&profile, this);
    if (config.transparent) page->setBackgroundColor(Qt::transparent);
    setPage(page);

    bridge_ = new PageBridge(app, *this);
    auto* channel = new QWebChannel(page);
    channel->registerObject(QStringLiteral("zelvioBridge"), bridge_);
    page->setWebChannel(channel, QWebEngineScript::MainWorld);
    // A page that loads anew starts without listeners.
    connect(page, &QWebEnginePage::loadStarted, bridge_, &PageBridge::clear_listeners);

    resize(config.width, config.height);
    if (!config.resizable) setFixedSize(config.width, config.height);
}

WebWindow::~WebWindow() { app_.forget_window(this); }

Result<void> WebWindow::open() {
    auto channel_script = qwebchannel_script();
    if (!channel_script) return Err{channel_script.error()};
    page()->scripts().insert(page_script(QStringLiteral("qwebchannel"), *channel_script));
    page()->scripts().insert(page_script(QStringLiteral("zelvio-bridge"),
                                         bridge_script(QString::fromStdString(label()))));
    page()->setUrl(app_url(config_.page));

    if (config_.centered) {
        if (QScreen* screen = QGuiApplication::primaryScreen()) {
            const QRect area = screen->availableGeometry();
            move(area.x() + (area.width() - width()) / 2,
                 area.y() + (area.height() - height()) / 2);
        }
    }
    // The native window exists from the start, also while hidden.
    winId();
    if (config_.visible) {
        show();
        if (config_.focused) {
            raise();
            activateWindow();
        }
    }
    return {};
}

Result<void> WebWindow::show_window() {
    show();
    return {};
}

Result<void> WebWindow::hide_window() {
    hide();
    return {};
}

Result<void> WebWindow::set_focus() {
    raise();
    activateWindow();
    return {};
}

Result<void> WebWindow::set_fullscreen(bool fullscreen) {
    // A window of fixed size could not grow to the screen: the fixed size holds only outside
    // full-screen mode.
    if (!config_.resizable) {
        if (fullscreen) {
            setMinimumSize(0, 0);
            setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        } else {
            setFixedSize(config_.width, config_.height);
        }
    }
    Qt::WindowStates state = windowState();
    state.setFlag(Qt::WindowFullScreen, fullscreen);
    // setWindowState keeps a hidden window hidden.
    setWindowState(state);
    // Full-screen is the window manager's work; with none (a bare X server, a kiosk session)
    // the window would keep its own size, so it is also given the screen's rectangle.
    if (fullscreen && screen() != nullptr) {
        setGeometry(screen()->geometry());
    }
    return {};
}

bool WebWindow::is_visible() const { return isVisible(); }

bool WebWindow::is_fullscreen() const { return windowState().testFlag(Qt::WindowFullScreen); }

QPoint WebWindow::inner_position() const {
    // Qt keeps each screen's top-left corner at its device-pixel place and scales only the
    // distance from it, so a window on a screen that is not at the desktop's origin is that
    // corner plus the scaled distance, not the whole position scaled.
    const QPoint logical = mapToGlobal(QPoint(0, 0));
    const QPoint corner = screen() != nullptr ? screen()->geometry().topLeft() : QPoint();
    const double ratio = scale_factor();
    return corner + QPoint(qRound((logical.x() - corner.x()) * ratio),
                           qRound((logical.y() - corner.y()) * ratio));
}

double WebWindow::scale_factor() const { return devicePixelRatioF(); }

bool WebWindow::shows_own_page() const { return is_app_url(page()->url()); }

void WebWindow::closeEvent(QCloseEvent* event) {
    WindowEvent window_event{WindowEvent::Kind::close_requested};
    app_.window_event(*this, window_event);
    if (window_event.close_prevented) {
        event->ignore();
        return;
    }
    event->accept();
    // A closed window is gone for good: its label finds nothing from here on.
    WindowEvent gone{WindowEvent::Kind::destroyed};
    app_.window_event(*this, gone);
    app_.forget_window(this);
    deleteLater();
}

void WebWindow::changeEvent(QEvent* event) {
    if (event->type() == QEvent::ActivationChange) {
        WindowEvent window_event{isActiveWindow() ? WindowEvent::Kind::focused
                                                  : WindowEvent::Kind::unfocused};
        app_.window_event(*this, window_event);
    }
    QWebEngineView::changeEvent(event);
}

}  // namespace zelvio::shell
