#include "shell/updater_http.h"

#include <fmt/format.h>

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QUrl>
#include <memory>

#include "app-config/app_identity.h"

namespace zelvio {

Result<std::string> https_get(const std::string& url, const HttpsGetOptions& options) {
    const QUrl address(QString::fromStdString(url), QUrl::StrictMode);
    if (!address.isValid() || address.scheme() != QStringLiteral("https") ||
        address.host().isEmpty()) {
        return Err{fmt::format("refusing to download from `{}`: not an HTTPS address", url)};
    }
    QNetworkAccessManager network;
    network.setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
    QNetworkRequest request(address);
    request.setHeader(
        QNetworkRequest::UserAgentHeader,
        QString::fromStdString(fmt::format("{}/{}", identity::kPackageName, identity::kVersion)));
    if (!options.accept.empty()) {
        request.setRawHeader("Accept", QByteArray::fromStdString(options.accept));
    }
    if (!options.extra_ca_pem.empty()) {
        QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
        ssl.addCaCertificates(
            QSslCertificate::fromData(QByteArray::fromStdString(options.extra_ca_pem)));
        request.setSslConfiguration(ssl);
    }

    std::unique_ptr<QNetworkReply> reply(network.get(request));
    QEventLoop loop;
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // The body is taken as it arrives, so that nothing past the bound is ever held: Qt would
    // otherwise keep all of it in the reply's buffer until the end.
    std::string body;
    bool too_large = false;
    const auto refuse = [&] {
        too_large = true;
        body.clear();
        reply->abort();
    };
    QObject::connect(reply.get(), &QNetworkReply::metaDataChanged, [&] {
        bool known = false;
        const qulonglong declared =
            reply->header(QNetworkRequest::ContentLengthHeader).toULongLong(&known);
        if (known && declared > options.max_bytes) refuse();
    });
    const auto take = [&] {
        if (too_large) return;
        const qint64 available = reply->bytesAvailable();
        if (available <= 0) return;
        if (body.size() + static_cast<uint64_t>(available) > options.max_bytes) {
            refuse();
            return;
        }
        const QByteArray chunk = reply->read(available);
        body.append(chunk.constData(), static_cast<size_t>(chunk.size()));
    };
    QObject::connect(reply.get(), &QIODevice::readyRead, take);
    if (options.progress) {
        QObject::connect(
            reply.get(), &QNetworkReply::downloadProgress, [&](qint64 received, qint64 total) {
                if (too_large) return;
                options.progress(static_cast<uint64_t>(std::max<qint64>(received, 0)),
                                 total > 0 ? std::optional<uint64_t>(total) : std::nullopt);
            });
    }
    if (!reply->isFinished()) loop.exec();
    take();

    if (too_large) {
        return Err{
            fmt::format("download of {} failed: larger than {} bytes", url, options.max_bytes)};
    }
    if (reply->error() != QNetworkReply::NoError) {
        return Err{
            fmt::format("download of {} failed: {}", url, reply->errorString().toStdString())};
    }
    // A redirect that leaves HTTPS is not followed; it ends here with its 3xx status.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status < 200 || status > 299) {
        return Err{fmt::format("download of {} failed: the server answered HTTP {}", url, status)};
    }
    if (reply->url().scheme() != QStringLiteral("https")) {
        return Err{fmt::format("download of {} failed: redirected away from HTTPS", url)};
    }
    return body;
}

}  // namespace zelvio
