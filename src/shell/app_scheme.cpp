#include "shell/app_scheme.h"

#include <QBuffer>
#include <QUrl>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

#include "lib/logging.h"
#include "shell/asset_server.h"

namespace zelvio::shell {

void register_app_scheme() {
    static bool registered = false;
    if (registered) return;
    registered = true;
    QWebEngineUrlScheme scheme(kAppScheme);
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    // A secure origin of its own: 'self' in the policy means this scheme and host, module
    // scripts load with CORS semantics, and the page gets the APIs of secure contexts.
    scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled);
    QWebEngineUrlScheme::registerScheme(scheme);
}

QUrl app_url(const std::string& page) {
    return QUrl(QStringLiteral("%1://%2/%3")
                    .arg(QLatin1String(kAppScheme), QLatin1String(kAppHost),
                         QString::fromStdString(page)));
}

bool is_app_url(const QUrl& url) {
    return url.scheme() == QLatin1String(kAppScheme) && url.host() == QLatin1String(kAppHost);
}

AppSchemeHandler::AppSchemeHandler(const AppContext& context, QObject* parent)
    : QWebEngineUrlSchemeHandler(parent), context_(context) {}

void AppSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
    const QUrl url = job->requestUrl();
    if (!is_app_url(url)) {
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    if (job->requestMethod() != "GET") {
        job->fail(QWebEngineUrlRequestJob::RequestDenied);
        return;
    }
    // QUrl::path leaves out the query and the fragment.
    const std::string path = url.path(QUrl::FullyDecoded).toStdString();
    auto served = serve_page(context_.assets, context_.csp, path.empty() ? "/" : path,
                             new_style_nonce());
    if (!served) {
        log::warn("shell", "cannot serve {}: {}", path, served.error());
        job->fail(QWebEngineUrlRequestJob::RequestFailed);
        return;
    }
    auto* body = new QBuffer(job);
    body->setData(QByteArray::fromStdString(served->body));
    body->open(QIODevice::ReadOnly);
    job->reply(QByteArray::fromStdString(served->content_type), body);
}

}  // namespace zelvio::shell
