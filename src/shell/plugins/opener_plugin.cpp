// "opener": addresses of the scope (web, mail, telephone) go to the system's handler.

#include <fmt/format.h>

#include <QDesktopServices>
#include <QUrl>

#include "shell/grant.h"
#include "shell/plugins/plugin_args.h"
#include "shell/plugins/plugins.h"

namespace zelvio::shell {

Plugin opener_plugin() {
    Plugin plugin;
    plugin.name = "opener";
    plugin.commands["open_url"] = [](PluginCall& call) {
        auto url = string_arg(call, "url");
        if (!url) return call.responder.reject_text(url.error());
        // Opening with a program the page names is not offered.
        if (const auto* with = find_arg(call, "with"); with != nullptr && !with->is_null()) {
            return call.responder.reject_text(
                plugin_arg_error(call, "with", "opening with a chosen program is not supported"));
        }
        const QUrl address(QString::fromStdString(*url), QUrl::StrictMode);
        if (!opener_allows(*url) || !address.isValid()) {
            return call.responder.reject_text(fmt::format("Not allowed to open url {}", *url));
        }
        if (!QDesktopServices::openUrl(address)) {
            return call.responder.reject_text(fmt::format("Failed to open url {}", *url));
        }
        call.responder.resolve("null");
    };
    return plugin;
}

}  // namespace zelvio::shell
