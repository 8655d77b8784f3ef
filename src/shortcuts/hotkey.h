#pragma once
// Hotkey texts such as "Ctrl+Shift+R": parsed into modifiers and one main key. Pure functions,
// thread-safe, no platform code: each hotkey backend maps `Key` to its own key codes.

#include <cstdint>
#include <string_view>

#include "lib/result.h"

namespace zelvio {

enum Modifier : uint32_t {
    kModShift = 1u << 0,
    kModControl = 1u << 1,
    kModAlt = 1u << 2,
    kModSuper = 1u << 3,
};

// Keys named by their position on a US keyboard, as browsers name `KeyboardEvent.code`.
enum class Key : uint16_t {
    A,
    B,
    C,
    D,
    E,
    F,
    G,
    H,
    I,
    J,
    K,
    L,
    M,
    N,
    O,
    P,
    Q,
    R,
    S,
    T,
    U,
    V,
    W,
    X,
    Y,
    Z,
    Digit0,
    Digit1,
    Digit2,
    Digit3,
    Digit4,
    Digit5,
    Digit6,
    Digit7,
    Digit8,
    Digit9,
    F1,
    F2,
    F3,
    F4,
    F5,
    F6,
    F7,
    F8,
    F9,
    F10,
    F11,
    F12,
    F13,
    F14,
    F15,
    F16,
    F17,
    F18,
    F19,
    F20,
    F21,
    F22,
    F23,
    F24,
    Backquote,
    Backslash,
    BracketLeft,
    BracketRight,
    Comma,
    Equal,
    Minus,
    Period,
    Quote,
    Semicolon,
    Slash,
    Backspace,
    CapsLock,
    Enter,
    Space,
    Tab,
    Escape,
    Delete,
    End,
    Home,
    Insert,
    PageDown,
    PageUp,
    PrintScreen,
    ScrollLock,
    Pause,
    NumLock,
    ArrowDown,
    ArrowLeft,
    ArrowRight,
    ArrowUp,
    Numpad0,
    Numpad1,
    Numpad2,
    Numpad3,
    Numpad4,
    Numpad5,
    Numpad6,
    Numpad7,
    Numpad8,
    Numpad9,
    NumpadAdd,
    NumpadDecimal,
    NumpadDivide,
    NumpadEnter,
    NumpadEqual,
    NumpadMultiply,
    NumpadSubtract,
    AudioVolumeDown,
    AudioVolumeMute,
    AudioVolumeUp,
    MediaPlayPause,
    MediaStop,
    MediaTrackNext,
    MediaTrackPrevious,
};

struct Hotkey {
    uint32_t modifiers = 0;  // bits of `Modifier`
    Key key = Key::A;

    // Stable for one combination: the same modifiers and key always give the same id.
    uint32_t id() const { return (modifiers << 16) | static_cast<uint32_t>(key); }
    friend bool operator==(const Hotkey&, const Hotkey&) = default;
};

// Tokens joined by "+", compared without regard to case, blanks around each token ignored.
// Modifiers: Ctrl/Control, Shift, Alt/Option, Super/Meta/Cmd/Command, CmdOrCtrl (Control here).
// Exactly one token must name a key. Anything else is an error naming the offending token.
Result<Hotkey> parse_hotkey(std::string_view text);

}  // namespace zelvio
