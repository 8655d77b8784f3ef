/*
 * Lets a page subscribe to events and send them, through four commands gathered into one plug-in
 * value. Each handler checks its arguments first and rejects the call with a text at the first bad
 * one, so a refused call changes no listener and sends nothing. Listeners are added to and removed
 * from the bridge of the calling window, while sending goes through the application, either to
 * every window or to one label.
 */
#include "shell/event_plugin.h"

#include "shell/app.h"
#include "shell/page_bridge.h"
#include "shell/web_window.h"

namespace zelvio::shell {
namespace {

using nlohmann::json;

// The string argument `key`, or an error text.
Result<std::string> text_arg(const PluginCall& call, std::string_view key) {
    // The object test comes first because the lookups below need an object; a handler that got its
    // text from here can therefore search the arguments without testing again.
    if (!call.args.is_object() || !call.args.contains(key)) {
        return Err{plugin_arg_error(call, key, "missing required key " + std::string(key))};
    }
    const json& value = call.args.at(std::string(key));
    if (!value.is_string() || value.get<std::string>().empty()) {
        return Err{plugin_arg_error(call, key, "expected a non-empty string")};
    }
    return value.get<std::string>();
}

// The payload as the listeners receive it. Writing it out recurses once per level, so a
// payload nested too deeply is refused instead, whoever built it.
Result<std::string> payload_text(const PluginCall& call) {
    // A missing payload is sent as the JSON text null, just like an explicit null.
    if (!call.args.is_object() || !call.args.contains("payload")) return std::string("null");
    const json& payload = call.args.at("payload");
    if (!json_within_depth(payload)) return Err{plugin_arg_error(call, "payload", too_deep_text())};
    return compact_json(payload);
}

void listen(PluginCall& call) {
    auto event = text_arg(call, "event");
    if (!event) return call.responder.reject_text(event.error());
    call.responder.resolve(std::to_string(call.window.bridge().add_listener(*event)));
}

void unlisten(PluginCall& call) {
    auto event = text_arg(call, "event");
    if (!event) return call.responder.reject_text(event.error());
    const json* id = call.args.contains("eventId") ? &call.args.at("eventId") : nullptr;
    // Negative and fractional ids such as -1 or 2.5 fail the unsigned test. The range is compared
    // at 64 bits, before the cast below, since 4294967296 would otherwise wrap to listener 0.
    if (!id || !id->is_number_unsigned() || id->get<std::uint64_t>() > UINT32_MAX) {
        return call.responder.reject_text(
            plugin_arg_error(call, "eventId", "expected a listener id"));
    }
    call.window.bridge().remove_listener(*event, static_cast<std::uint32_t>(id->get<std::uint64_t>()));
    call.responder.resolve("null");
}

void emit(PluginCall& call) {
    auto event = text_arg(call, "event");
    if (!event) return call.responder.reject_text(event.error());
    auto payload = payload_text(call);
    if (!payload) return call.responder.reject_text(payload.error());
    call.app.emitter()->emit(*event, std::move(*payload));
    call.responder.resolve("null");
}

void emit_to(PluginCall& call) {
    auto target = text_arg(call, "target");
    if (!target) return call.responder.reject_text(target.error());
    auto event = text_arg(call, "event");
    if (!event) return call.responder.reject_text(event.error());
    auto payload = payload_text(call);
    if (!payload) return call.responder.reject_text(payload.error());
    call.app.emit_to(*target, *event, std::move(*payload));
    call.responder.resolve("null");
}

}  // namespace

Plugin event_plugin() {
    Plugin plugin;
    plugin.name = "event";
    plugin.commands = {{"listen", listen}, {"unlisten", unlisten}, {"emit", emit}, {"emit_to", emit_to}};
    return plugin;
}

}  // namespace zelvio::shell
