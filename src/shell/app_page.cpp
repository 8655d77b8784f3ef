/*
 * Limits a web view to the program's own pages and copies its console into the log. is_app_url
 * looks at scheme and host alone, so a path that names no stored file still passes here.
 */
#include "shell/app_page.h"

#include <QUrl>

#include "lib/logging.h"
#include "shell/app_scheme.h"

namespace zelvio::shell {

AppPage::AppPage(QWebEngineProfile* profile, QObject* parent) : QWebEnginePage(profile, parent) {}

bool AppPage::acceptNavigationRequest(const QUrl& url, NavigationType, bool is_main_frame) {
    if (is_app_url(url)) return true;
    // Links, dropped files and scripts cannot take a window away from the program's pages.
    log::debug("shell", "navigation to {} refused (main frame: {})",
               url.toString().toStdString(), is_main_frame);
    return false;
}

// With null returned, a page's request for a new window or tab opens nothing.
QWebEnginePage* AppPage::createWindow(WebWindowType) { return nullptr; }

void AppPage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message,
                                       int line, const QString& source) {
    const auto text = fmt::format("{} ({}:{})", message.toStdString(), source.toStdString(), line);
    // Only page errors become warnings; the page's own warnings and info messages share the debug
    // level.
    if (level == ErrorMessageLevel) {
        log::warn("shell::page", "{}", text);
    } else {
        log::debug("shell::page", "{}", text);
    }
}

}  // namespace zelvio::shell
