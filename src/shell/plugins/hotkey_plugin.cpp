// "global-shortcut": the system-wide hotkey service. It offers the pages nothing (the grant
// table gives them none of its commands); the host registers the hotkeys itself.

#include "lib/logging.h"
#include "platform/hotkeys_x11/hotkeys_x11.h"
#include "shell/app.h"
#include "shell/plugins/plugins.h"

namespace zelvio::shell {

Plugin hotkey_plugin() {
    Plugin plugin;
    plugin.name = "global-shortcut";
    plugin.setup = [](App& app) -> Result<void> {
        auto slot = app.state<HotkeyServiceSlot>();
        if (!slot) return Err{"no hotkey service slot is registered"};
        auto service = create_x11_hotkey_service();
        if (!service) {
            // Without an X11 display the program runs on without global hotkeys.
            log::warn("shell", "global hotkeys are not available: {}", service.error());
            return {};
        }
        slot->service = std::move(*service);
        return {};
    };
    return plugin;
}

}  // namespace zelvio::shell
