#pragma once
// The program's own URL scheme, under which the embedded web files are served:
// "zelvio://localhost/<path>".

#include <QWebEngineUrlSchemeHandler>

#include "app-config/app_context.h"

class QUrl;

namespace zelvio::shell {

inline constexpr const char* kAppScheme = "zelvio";
inline constexpr const char* kAppHost = "localhost";

// Must run before the Qt application object exists; later calls do nothing.
void register_app_scheme();

// "zelvio://localhost/" + `page` (a path with an optional fragment, like
// "index.html#annotation").
QUrl app_url(const std::string& page);

// True for URLs of the program's own pages.
bool is_app_url(const QUrl& url);

class AppSchemeHandler : public QWebEngineUrlSchemeHandler {
    Q_OBJECT

public:
    // `context` must outlive the handler.
    AppSchemeHandler(const AppContext& context, QObject* parent);
    void requestStarted(QWebEngineUrlRequestJob* job) override;

private:
    const AppContext& context_;
};

}  // namespace zelvio::shell
