/*
 * Parses hotkey text into modifier bits and one main key. parse_hotkey cuts the text at each "+",
 * trims and upper-cases the token, then tries it as a modifier and, failing that, as a key. Keys
 * in regular runs are computed from the order of the Key enum, and the others come from a table of
 * names and aliases. Both tables must hold upper-case names, since lookup is an exact comparison.
 */
#include "shortcuts/hotkey.h"

#include <fmt/format.h>

#include <array>
#include <optional>
#include <string>
#include <utility>

namespace zelvio {
namespace {

struct KeyName {
    std::string_view name;  // upper case
    Key key;
};

// Letters, digits and F-keys are handled by rule; these are the named keys and their aliases.
constexpr std::array kNamedKeys = {
    KeyName{"BACKQUOTE", Key::Backquote},
    KeyName{"`", Key::Backquote},
    KeyName{"BACKSLASH", Key::Backslash},
    KeyName{"\\", Key::Backslash},
    KeyName{"BRACKETLEFT", Key::BracketLeft},
    KeyName{"[", Key::BracketLeft},
    KeyName{"BRACKETRIGHT", Key::BracketRight},
    KeyName{"]", Key::BracketRight},
    KeyName{"COMMA", Key::Comma},
    KeyName{",", Key::Comma},
    KeyName{"EQUAL", Key::Equal},
    KeyName{"=", Key::Equal},
    KeyName{"MINUS", Key::Minus},
    KeyName{"-", Key::Minus},
    KeyName{"PERIOD", Key::Period},
    KeyName{".", Key::Period},
    KeyName{"QUOTE", Key::Quote},
    KeyName{"'", Key::Quote},
    KeyName{"SEMICOLON", Key::Semicolon},
    KeyName{";", Key::Semicolon},
    KeyName{"SLASH", Key::Slash},
    KeyName{"/", Key::Slash},
    KeyName{"BACKSPACE", Key::Backspace},
    KeyName{"CAPSLOCK", Key::CapsLock},
    KeyName{"ENTER", Key::Enter},
    KeyName{"RETURN", Key::Enter},
    KeyName{"SPACE", Key::Space},
    KeyName{"TAB", Key::Tab},
    KeyName{"ESCAPE", Key::Escape},
    KeyName{"ESC", Key::Escape},
    KeyName{"DELETE", Key::Delete},
    KeyName{"DEL", Key::Delete},
    KeyName{"END", Key::End},
    KeyName{"HOME", Key::Home},
    KeyName{"INSERT", Key::Insert},
    KeyName{"PAGEDOWN", Key::PageDown},
    KeyName{"PAGEUP", Key::PageUp},
    KeyName{"PRINTSCREEN", Key::PrintScreen},
    KeyName{"SCROLLLOCK", Key::ScrollLock},
    KeyName{"PAUSE", Key::Pause},
    KeyName{"NUMLOCK", Key::NumLock},
    KeyName{"ARROWDOWN", Key::ArrowDown},
    KeyName{"DOWN", Key::ArrowDown},
    KeyName{"ARROWLEFT", Key::ArrowLeft},
    KeyName{"LEFT", Key::ArrowLeft},
    KeyName{"ARROWRIGHT", Key::ArrowRight},
    KeyName{"RIGHT", Key::ArrowRight},
    KeyName{"ARROWUP", Key::ArrowUp},
    KeyName{"UP", Key::ArrowUp},
    KeyName{"NUMPADADD", Key::NumpadAdd},
    KeyName{"NUMADD", Key::NumpadAdd},
    KeyName{"NUMPADPLUS", Key::NumpadAdd},
    KeyName{"NUMPLUS", Key::NumpadAdd},
    KeyName{"NUMPADDECIMAL", Key::NumpadDecimal},
    KeyName{"NUMDECIMAL", Key::NumpadDecimal},
    KeyName{"NUMPADDIVIDE", Key::NumpadDivide},
    KeyName{"NUMDIVIDE", Key::NumpadDivide},
    KeyName{"NUMPADENTER", Key::NumpadEnter},
    KeyName{"NUMENTER", Key::NumpadEnter},
    KeyName{"NUMPADEQUAL", Key::NumpadEqual},
    KeyName{"NUMEQUAL", Key::NumpadEqual},
    KeyName{"NUMPADMULTIPLY", Key::NumpadMultiply},
    KeyName{"NUMMULTIPLY", Key::NumpadMultiply},
    KeyName{"NUMPADSUBTRACT", Key::NumpadSubtract},
    KeyName{"NUMSUBTRACT", Key::NumpadSubtract},
    KeyName{"AUDIOVOLUMEDOWN", Key::AudioVolumeDown},
    KeyName{"VOLUMEDOWN", Key::AudioVolumeDown},
    KeyName{"AUDIOVOLUMEMUTE", Key::AudioVolumeMute},
    KeyName{"VOLUMEMUTE", Key::AudioVolumeMute},
    KeyName{"AUDIOVOLUMEUP", Key::AudioVolumeUp},
    KeyName{"VOLUMEUP", Key::AudioVolumeUp},
    KeyName{"MEDIAPLAYPAUSE", Key::MediaPlayPause},
    KeyName{"MEDIASTOP", Key::MediaStop},
    KeyName{"MEDIATRACKNEXT", Key::MediaTrackNext},
    KeyName{"MEDIATRACKPREVIOUS", Key::MediaTrackPrevious},
};

struct ModifierName {
    std::string_view name;  // upper case
    uint32_t bits;
};

// Consulted before the key names, so a name added here would hide a key of the same name. Several
// aliases may share one bit.
constexpr std::array kModifierNames = {
    ModifierName{"CTRL", kModControl},
    ModifierName{"CONTROL", kModControl},
    ModifierName{"SHIFT", kModShift},
    ModifierName{"ALT", kModAlt},
    ModifierName{"OPTION", kModAlt},
    ModifierName{"SUPER", kModSuper},
    ModifierName{"META", kModSuper},
    ModifierName{"CMD", kModSuper},
    ModifierName{"COMMAND", kModSuper},
    // On this platform the "command or control" modifier is Control.
    ModifierName{"CMDORCTRL", kModControl},
    ModifierName{"CMDORCONTROL", kModControl},
    ModifierName{"COMMANDORCTRL", kModControl},
    ModifierName{"COMMANDORCONTROL", kModControl},
};

// Spelled out rather than left to the C library, so the result does not depend on the locale.
constexpr bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
    return s;
}

// Changes ASCII letters only; the bytes of multi-byte UTF-8 characters pass through unaltered.
std::string upper_ascii(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

// The limit of two digits keeps the value at 99 or below. Leading zeros are accepted, "05" giving
// 5, so a caller that minds them has to check for itself.
std::optional<int> small_number(std::string_view digits) {
    if (digits.empty() || digits.size() > 2) return std::nullopt;
    int value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

// Expects a name already in upper case. The rules for letters, digits and F-keys run first, and
// what they do not match falls through to the table.
std::optional<Key> key_from_name(const std::string& name) {
    // Needs A to Z, Digit0 to Digit9, F1 to F24 and Numpad0 to Numpad9 to stay consecutive in Key;
    // a value inserted inside a run would shift the keys after it. For "R" the distance from 'A'
    // is 17, which gives Key::R.
    auto offset = [](Key first, int n) { return static_cast<Key>(static_cast<int>(first) + n); };
    if (name.size() == 1 && name[0] >= 'A' && name[0] <= 'Z') return offset(Key::A, name[0] - 'A');
    if (name.size() == 4 && name.starts_with("KEY") && name[3] >= 'A' && name[3] <= 'Z') {
        return offset(Key::A, name[3] - 'A');
    }
    if (name.size() == 1 && name[0] >= '0' && name[0] <= '9') {
        return offset(Key::Digit0, name[0] - '0');
    }
    if (name.size() == 6 && name.starts_with("DIGIT") && name[5] >= '0' && name[5] <= '9') {
        return offset(Key::Digit0, name[5] - '0');
    }
    // The exact length keeps the two prefixes apart: "NUMPAD7" matches the first and "NUM7" the
    // second, while "NUMLOCK" matches neither and is left to the table.
    for (std::string_view prefix : {"NUMPAD", "NUM"}) {
        if (name.size() == prefix.size() + 1 && name.starts_with(prefix) && name.back() >= '0' &&
            name.back() <= '9') {
            return offset(Key::Numpad0, name.back() - '0');
        }
    }
    // The length test leaves a lone "F" to the letter rule above.
    if (name.size() >= 2 && name[0] == 'F') {
        // "F12" yields 12 and so F1 plus 11. "F05" is refused for its leading zero and "F25" for
        // its range; both then find no table entry and end as unknown keys.
        if (auto n = small_number(std::string_view(name).substr(1));
            n && *n >= 1 && *n <= 24 && name[1] != '0') {
            return offset(Key::F1, *n - 1);
        }
    }
    for (const auto& entry : kNamedKeys) {
        if (entry.name == name) return entry.key;
    }
    return std::nullopt;
}

std::optional<uint32_t> modifier_from_name(const std::string& name) {
    for (const auto& entry : kModifierNames) {
        if (entry.name == name) return entry.bits;
    }
    return std::nullopt;
}

}  // namespace

// Example: " ctrl + Shift+r" sets kModControl and kModShift, giving modifiers 3, and Key::R with
// value 17, so id() is 3 * 65536 + 17 = 196625. The order of tokens does not matter, and the key
// may come before a modifier.
Result<Hotkey> parse_hotkey(std::string_view text) {
    Hotkey hotkey;
    // Needed because Hotkey starts out with Key::A, so the key field alone cannot tell whether a
    // key was given.
    bool have_key = false;
    size_t start = 0;
    while (true) {
        const size_t plus = text.find('+', start);
        const std::string_view raw = text.substr(
            start, plus == std::string_view::npos ? std::string_view::npos : plus - start);
        const std::string_view token = trim(raw);
        // Catches empty text, a leading or trailing "+" and a doubled one. "+" is the separator,
        // so it cannot name a key itself; the numpad key is written "NumpadAdd".
        if (token.empty()) {
            return Err{fmt::format("empty token in hotkey `{}`", text)};
        }
        const std::string name = upper_ascii(token);
        if (auto bits = modifier_from_name(name)) {
            // Repeating a modifier is harmless: "Ctrl+Control+A" equals "Ctrl+A".
            hotkey.modifiers |= *bits;
        } else if (auto key = key_from_name(name)) {
            // A second key is refused even when it is the same one, as in "A+A".
            if (have_key) {
                return Err{fmt::format("more than one key in hotkey `{}`", text)};
            }
            hotkey.key = *key;
            have_key = true;
        } else {
            // Reports the token as the user typed it, not the upper-case form.
            return Err{fmt::format("unknown key `{}` in hotkey `{}`", token, text)};
        }
        // The exit comes after the token is handled, so the part behind the last "+" is checked
        // like the others.
        if (plus == std::string_view::npos) break;
        start = plus + 1;
    }
    // Reached by texts made of modifiers alone, such as "Ctrl+Shift".
    if (!have_key) return Err{fmt::format("no key in hotkey `{}`", text)};
    return hotkey;
}

}  // namespace zelvio
