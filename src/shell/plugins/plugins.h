#pragma once
// The shell's plug-ins. Each command is reached as "plugin:<name>|<command>" and only after
// the grant check has let the request through (shell/grant.h, app-config/grant_table.h).

#include "shell/builder.h"
#include "shell/grant.h"
#include "shell/plugin.h"
#include "shell/updater.h"
#include "shortcuts/hotkey_service.h"

namespace zelvio::shell {

// Adds the plug-ins in the program's order — global hotkeys, dialogs, file system, process,
// updater, URL opener — then the app and window plug-ins; and registers the state they share
// with the host (the HotkeyServiceSlot that register_hotkeys uses). Call before build().
void add_plugins(ShellBuilder& builder);

// One by one, for tests.
Plugin hotkey_plugin();  // fills the registered HotkeyServiceSlot at set-up
Plugin dialog_plugin();
Plugin fs_plugin(const ScopeFolders& folders);
Plugin process_plugin();
Plugin updater_plugin(UpdaterSettings settings);
Plugin opener_plugin();
Plugin app_plugin();
Plugin window_plugin();

// The folders of the file-system scope on this machine (app-config/app_dirs.h).
ScopeFolders app_scope_folders();

}  // namespace zelvio::shell
