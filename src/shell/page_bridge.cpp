/*
 * Carries requests from one page to the App and answers and events back to the page. Both slots
 * turn their text into an IpcPayload and dispatch it with the page's own request number, which
 * comes back through send_answer so the page can pair the two. Events leave only while the page
 * has a listener registered under that name.
 */
#include "shell/page_bridge.h"

#include <QByteArray>

#include <string_view>

#include "commands/ipc.h"

#include "shell/app.h"
#include "shell/web_window.h"

namespace zelvio::shell {

// The window is the QObject parent and deletes the bridge, so the bridge must not be deleted or
// owned elsewhere.
PageBridge::PageBridge(App& app, WebWindow& window) : QObject(&window), app_(app), window_(window) {}

std::uint32_t PageBridge::add_listener(const std::string& event) {
    // The counter is shared by all events and is not reset by clear_listeners, so a newly loaded
    // page does not start again at 1.
    const std::uint32_t id = next_listener_id_++;
    listeners_[event].insert(id);
    return id;
}

void PageBridge::remove_listener(const std::string& event, std::uint32_t id) {
    auto it = listeners_.find(event);
    if (it == listeners_.end()) return;
    it->second.erase(id);
    // listens_to only looks for the key, so an empty set left behind would keep events flowing.
    if (it->second.empty()) listeners_.erase(it);
}

void PageBridge::clear_listeners() { listeners_.clear(); }

bool PageBridge::listens_to(const std::string& event) const { return listeners_.count(event) > 0; }

void PageBridge::send_answer(int request_id, bool ok, const std::string& json) {
    Q_EMIT answered(request_id, ok, QString::fromStdString(json));
}

void PageBridge::send_event(const std::string& event, const std::string& payload_json) {
    if (!listens_to(event)) return;
    Q_EMIT emitted(QString::fromStdString(event), QString::fromStdString(payload_json));
}

void PageBridge::invoke(int id, const QString& command, const QString& argsJson) {
    const QByteArray text = argsJson.toUtf8();
    // Any script of the page can reach this slot with any text, not only the page-side end.
    ParsedJson args = parse_request_json(std::string_view(text.constData(), text.size()));
    // Text that does not parse is answered here under the same id and never reaches dispatch.
    if (!args.error.empty()) {
        app_.responder_for(window_, id).reject_text(args.error);
        return;
    }
    app_.dispatch(window_, id, command.toStdString(), IpcPayload(std::move(args.value)));
}

void PageBridge::invokeBytes(int id, const QString& command, const QString& base64) {
    const QByteArray bytes = QByteArray::fromBase64(base64.toLatin1());
    BytesPayload payload{std::vector<std::uint8_t>(bytes.begin(), bytes.end())};
    app_.dispatch(window_, id, command.toStdString(), IpcPayload(std::move(payload)));
}

}  // namespace zelvio::shell
