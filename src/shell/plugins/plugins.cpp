/*
 * Gives the builder the hotkey slot and the plug-ins; without the slot the hotkey plug-in's set-up
 * returns an error, which fails the build.
 */
#include "shell/plugins/plugins.h"

#include <memory>

namespace zelvio::shell {

void add_plugins(ShellBuilder& builder) {
    builder.manage(std::make_shared<HotkeyServiceSlot>());
    builder.plugin(hotkey_plugin());
    builder.plugin(dialog_plugin());
    builder.plugin(fs_plugin(app_scope_folders()));
    builder.plugin(process_plugin());
    builder.plugin(updater_plugin(program_updater_settings()));
    builder.plugin(opener_plugin());
    builder.plugin(app_plugin());
    builder.plugin(window_plugin());
}

}  // namespace zelvio::shell
