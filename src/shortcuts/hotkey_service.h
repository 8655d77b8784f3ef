#pragma once
// The system-wide hotkey service: registers key combinations with the windowing system and
// calls their handlers when they are pressed and let go. Backends live in src/platform/.

#include <cstdint>
#include <functional>
#include <memory>

#include "lib/result.h"
#include "shortcuts/hotkey.h"

namespace zelvio {

enum class HotkeyState { pressed, released };

struct HotkeyEvent {
    uint32_t id = 0;  // Hotkey::id() of the combination
    HotkeyState state = HotkeyState::pressed;
};

using HotkeyHandler = std::function<void(const Hotkey&, const HotkeyEvent&)>;

// Not thread-safe: every call, and every handler call, happens on the thread that owns the
// windowing system connection (the main thread).
class HotkeyService {
  public:
    virtual ~HotkeyService() = default;
    // Fails when the combination cannot be grabbed (for example another program holds it) or
    // is registered already.
    virtual Result<void> register_hotkey(const Hotkey& hotkey, HotkeyHandler handler) = 0;
    // Releases every combination this service registered.
    virtual Result<void> unregister_all() = 0;
};

}  // namespace zelvio

namespace zelvio {

// The application's hotkey service as a shared state. Registered empty before the shell is
// built; the hotkey plug-in puts the service in once the windowing system is up, and it stays
// empty where no system-wide hotkeys can be had. Main thread only.
struct HotkeyServiceSlot {
    std::unique_ptr<HotkeyService> service;
};

}  // namespace zelvio
