#pragma once
// The webview page of every window: navigation stays on the program's own pages, new windows
// are never opened, and the page's console goes to the log (target "shell::page").

#include <QWebEnginePage>

namespace zelvio::shell {

class AppPage : public QWebEnginePage {
    Q_OBJECT

public:
    AppPage(QWebEngineProfile* profile, QObject* parent);

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool is_main_frame) override;
    QWebEnginePage* createWindow(WebWindowType type) override;
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message,
                                  int line, const QString& source) override;
};

}  // namespace zelvio::shell
