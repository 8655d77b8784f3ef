// "app": the identity queries the About tab uses.

#include "commands/ipc.h"
#include "shell/app.h"
#include "shell/plugins/plugins.h"

namespace zelvio::shell {

// The commands take no arguments and answer before they return. Each text goes through
// to_json_string because the page runs JSON.parse on the answer and rejects its promise when that
// fails.
Plugin app_plugin() {
    Plugin plugin;
    plugin.name = "app";
    plugin.commands["version"] = [](PluginCall& call) {
        call.responder.resolve(to_json_string(call.app.context().identity.version));
    };
    plugin.commands["name"] = [](PluginCall& call) {
        call.responder.resolve(to_json_string(call.app.context().identity.product_name));
    };
    plugin.commands["identifier"] = [](PluginCall& call) {
        call.responder.resolve(to_json_string(call.app.context().identity.identifier));
    };
    return plugin;
}

}  // namespace zelvio::shell
