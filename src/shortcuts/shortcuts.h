#pragma once
// The start and pause hotkeys of the settings: registered once at start-up, removed at exit.
// Everything here runs on the main thread.

#include <memory>

#include "shortcuts/hotkey_service.h"

namespace zelvio {

class AppState;
class EventEmitter;
struct RecorderState;

// The parts of the application that the hotkeys reach. Pointers are borrowed; `recorder` may be
// empty when no recorder state is registered, and the handlers then do nothing.
struct HotkeyApp {
    AppState* app_state = nullptr;
    std::shared_ptr<RecorderState> recorder;
    std::shared_ptr<EventEmitter> emitter;
    HotkeyService* service = nullptr;
};

// Registers `hotkey_start` and `hotkey_pause` of the current settings; texts that do not parse
// and combinations that cannot be grabbed are passed over. `app` must outlive the hotkeys.
void register_hotkeys(const HotkeyApp& app);
void unregister_hotkeys(const HotkeyApp& app);

// Start or stop a recording; acts on the press only.
void on_start_hotkey(const HotkeyApp& app, const Hotkey& hotkey, const HotkeyEvent& event);
// Pause or resume the running recording; acts on the press only.
void on_pause_hotkey(const HotkeyApp& app, const Hotkey& hotkey, const HotkeyEvent& event);

// The toggles shared by the start hotkey and the tray menu's record item. Results are dropped.
void toggle_recording(const HotkeyApp& app);
void toggle_pause(const HotkeyApp& app);

}  // namespace zelvio
