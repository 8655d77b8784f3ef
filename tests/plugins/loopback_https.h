/*
 * Gives a test both ends of a TLS connection that it can trust: TestCa makes the key files and
 * certificates in a temporary folder, LoopbackHttps reads the server's pair from there, and the
 * client is given ca_pem. Check TestCa::ok before building a server from it, and the server's own
 * ok() before using its address. Answers, declared lengths and request counts are kept in maps by
 * path, looked up when a request arrives, so they can be changed between requests. The maps have
 * no lock: change them on the thread whose event loop serves.
 */
#pragma once
// A loopback HTTPS server for the updater's tests: a test CA and a server certificate for
// 127.0.0.1 made by openssl, a QSslServer on a port the system picks, fixed answers by path.
// Lives on the thread that creates it; serve by running that thread's event loop.

#include <QHostAddress>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "test_support.h"
#include "updater_signing.h"

namespace zelvio::test {

// ok stays false and ca_pem empty unless every openssl step succeeds, so a machine without the
// tool shows up here and not as a failed connection.
struct TestCa {
    TempDir dir{"zelvio-ca"};
    bool ok = false;
    std::string ca_pem;

    TestCa() {
        const auto p = [&](const char* name) { return (dir.path() / name).string(); };
        write_text(dir.path() / "server.ext",
                   "basicConstraints=CA:FALSE\nkeyUsage=digitalSignature\n"
                   "extendedKeyUsage=serverAuth\nsubjectAltName=IP:127.0.0.1\n");
        // The order matters: the last step signs the request from the second with the CA from the
        // first. -nodes leaves the keys without a passphrase, so neither openssl nor the server
        // has to ask for one.
        const std::vector<std::vector<std::string>> steps = {
            {"openssl",
             "req",
             "-x509",
             "-newkey",
             "ec",
             "-pkeyopt",
             "ec_paramgen_curve:prime256v1",
             "-nodes",
             "-keyout",
             p("ca.key"),
             "-out",
             p("ca.pem"),
             "-days",
             "2",
             "-subj",
             "/CN=Zelvio Test CA",
             "-addext",
             "basicConstraints=critical,CA:TRUE",
             "-addext",
             "keyUsage=critical,keyCertSign,cRLSign"},
            {"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
             "-nodes", "-keyout", p("server.key"), "-out", p("server.csr"), "-subj",
             "/CN=127.0.0.1"},
            {"openssl", "x509", "-req", "-in", p("server.csr"), "-CA", p("ca.pem"), "-CAkey",
             p("ca.key"), "-CAcreateserial", "-out", p("server.pem"), "-days", "2", "-extfile",
             p("server.ext")},
        };
        for (const auto& argv : steps) {
            if (run_tool(argv).exit_status != 0) return;
        }
        ca_pem = read_text(dir.path() / "ca.pem");
        ok = !ca_pem.empty();
    }
    std::string server_cert() const { return read_text(dir.path() / "server.pem"); }
    std::string server_key() const { return read_text(dir.path() / "server.key"); }
};

struct Answer {
    int status = 200;
    std::string body;
    std::string location;  // for redirects
};

class LoopbackHttps {
  public:
    explicit LoopbackHttps(const TestCa& ca) {
        QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
        ssl.setLocalCertificate(QSslCertificate(QByteArray::fromStdString(ca.server_cert())));
        // The algorithm has to match the EC key made by TestCa; with another one QSslKey would be
        // null.
        ssl.setPrivateKey(QSslKey(QByteArray::fromStdString(ca.server_key()), QSsl::Ec));
        ssl.setPeerVerifyMode(QSslSocket::VerifyNone);
        server_.setSslConfiguration(ssl);
        // This signal comes once a connection is in the queue, which is what accept() takes from.
        QObject::connect(&server_, &QTcpServer::pendingConnectionAvailable, [this] { accept(); });
        // Port 0 lets the system choose, so base() differs between servers and has to be asked
        // after this.
        server_.listen(QHostAddress::LocalHost, 0);
    }

    bool ok() const { return server_.isListening(); }
    std::string base() const { return "https://127.0.0.1:" + std::to_string(server_.serverPort()); }
    void route(const std::string& path, Answer answer) { routes_[path] = std::move(answer); }
    // The Content-Length sent for `path` in place of the body's size; "" sends none, so the
    // body ends with the connection; nothing goes back to the body's size.
    void declare_length(const std::string& path, std::optional<std::string> value) {
        if (value) {
            lengths_[path] = *value;
        } else {
            lengths_.erase(path);
        }
    }
    int requests(const std::string& path) const {
        auto it = counts_.find(path);
        return it == counts_.end() ? 0 : it->second;
    }

  private:
    void accept() {
        // Empties the queue, since one signal may find several connections waiting.
        while (QTcpSocket* socket = server_.nextPendingConnection()) {
            // A request can arrive in pieces over several readyRead signals. The shared buffer
            // lives as long as the handler that holds it.
            auto buffer = std::make_shared<QByteArray>();
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
                buffer->append(socket->readAll());
                if (!buffer->contains("\r\n\r\n")) return;
                // GET /a HTTP/1.1 splits into three parts, and the second is the path.
                const QByteArray line = buffer->left(buffer->indexOf("\r\n"));
                const QList<QByteArray> parts = line.split(' ');
                const std::string path = parts.size() > 1 ? parts[1].toStdString() : "";
                // Counted before the lookup, so requests answered with 404 count too.
                ++counts_[path];
                auto it = routes_.find(path);
                const Answer answer =
                    it == routes_.end() ? Answer{404, "not found", {}} : it->second;
                std::string head = "HTTP/1.1 " + std::to_string(answer.status) + " X\r\n";
                auto declared = lengths_.find(path);
                const std::string length = declared == lengths_.end()
                                               ? std::to_string(answer.body.size())
                                               : declared->second;
                if (!length.empty()) head += "Content-Length: " + length + "\r\n";
                if (!answer.location.empty()) head += "Location: " + answer.location + "\r\n";
                head += "Connection: close\r\n\r\n";
                socket->write(QByteArray::fromStdString(head + answer.body));
                // Closes only after the pending bytes are written; the close also marks the end of
                // a body sent without a length.
                socket->disconnectFromHost();
            });
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    }

    QSslServer server_;
    std::map<std::string, Answer> routes_;
    std::map<std::string, int> counts_;
    std::map<std::string, std::string> lengths_;
};

}  // namespace zelvio::test
