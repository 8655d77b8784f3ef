#pragma once
// The host end of one page's bridge, published to the page over QWebChannel as
// "zelvioBridge". The page-side end is injected by the shell (page_scripts.h).
//
// Page -> host: invoke(id, command, argsJson) and invokeBytes(id, command, base64) hand a
// request over; `id` is the page's own number for it. Host -> page: answered(id, ok, json)
// exactly once per request, and emitted(event, payloadJson) for the events the page listens
// to. All on the main thread.

#include <QObject>
#include <QString>

#include <cstdint>
#include <map>
#include <set>
#include <string>

namespace zelvio::shell {

class App;
class WebWindow;

class PageBridge : public QObject {
    Q_OBJECT

public:
    PageBridge(App& app, WebWindow& window);

    // Listener registry of the page; forgotten when the page loads anew.
    std::uint32_t add_listener(const std::string& event);
    void remove_listener(const std::string& event, std::uint32_t id);
    void clear_listeners();
    bool listens_to(const std::string& event) const;

    void send_answer(int request_id, bool ok, const std::string& json);
    void send_event(const std::string& event, const std::string& payload_json);

public Q_SLOTS:
    void invoke(int id, const QString& command, const QString& argsJson);
    void invokeBytes(int id, const QString& command, const QString& base64);

Q_SIGNALS:
    void answered(int id, bool ok, const QString& json);
    void emitted(const QString& event, const QString& payloadJson);

private:
    App& app_;
    WebWindow& window_;
    std::map<std::string, std::set<std::uint32_t>> listeners_;
    std::uint32_t next_listener_id_ = 1;
};

}  // namespace zelvio::shell
