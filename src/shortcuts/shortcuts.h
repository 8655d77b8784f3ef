#pragma once
// The start and pause hotkeys of the settings: registered once at start-up, removed at exit.
// Everything here runs on the main thread.

#include "commands/app_handle.h"
#include "shortcuts/hotkey_service.h"

namespace zelvio {

// Registers `hotkey_start` and `hotkey_pause` of the current settings (AppState) with the
// registered HotkeyServiceSlot; texts that do not parse and combinations that cannot be grabbed
// are passed over. Logs the two texts whatever came of them. `app` must outlive the hotkeys.
void register_hotkeys(AppHandle& app);
// Releases every hotkey of the program and logs so; failures are ignored.
void unregister_hotkeys(AppHandle& app);

// Start or stop a recording; acts on the press only.
void on_start_hotkey(AppHandle& app, const Hotkey& hotkey, const HotkeyEvent& event);
// Pause or resume the running recording; acts on the press only.
void on_pause_hotkey(AppHandle& app, const Hotkey& hotkey, const HotkeyEvent& event);

// The toggles of the start hotkey (also the tray menu's record item) and of the pause hotkey.
// Without a registered RecorderState they do nothing; results are dropped.
void toggle_recording(AppHandle& app);
void toggle_pause(AppHandle& app);

}  // namespace zelvio
