/*
 * Turns hotkeys into passive key grabs on the root window and turns the resulting X key events
 * into handler calls. Registration goes from a key to a key symbol, from there through a copy of
 * the server's keyboard map to a key code, and then to four grabs that differ in their lock bits.
 * Incoming events pass through a Qt native event filter, which compares them with the stored key
 * codes and modifiers and queues the matching handler on the application's event loop. The list of
 * grabs is shared by registration, removal and the filter without a lock, so all of them belong on
 * one thread.
 */
#include "platform/hotkeys_x11/hotkeys_x11.h"

#include <QtGui/qguiapplication_platform.h>
#include <X11/XF86keysym.h>
#include <X11/keysym.h>
#include <xcb/xcb.h>

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QGuiApplication>
#include <QMetaObject>
#include <array>
#include <optional>
#include <vector>

#include "platform/xcb_reply.h"

namespace zelvio {
namespace {

// Letters, digits, F keys and numpad digits are mapped by offset, which needs each of these runs
// of Key to be in the same unbroken order as the X symbols. With Key::C two places after Key::A,
// the result is XK_a + 2, which is XK_c. Letters use the lower-case symbol, the one a keyboard map
// lists for the unshifted key.
xcb_keysym_t keysym_of(Key key) {
    const auto k = static_cast<int>(key);
    if (key >= Key::A && key <= Key::Z) return XK_a + (k - static_cast<int>(Key::A));
    if (key >= Key::Digit0 && key <= Key::Digit9) return XK_0 + (k - static_cast<int>(Key::Digit0));
    if (key >= Key::F1 && key <= Key::F24) return XK_F1 + (k - static_cast<int>(Key::F1));
    // XK_KP_0 to XK_KP_9 usually stand in the shifted column of the map, because the unshifted
    // symbols of those keys are the navigation ones. KeyboardMap::keycode_of finds them since it
    // searches both columns.
    if (key >= Key::Numpad0 && key <= Key::Numpad9) {
        return XK_KP_0 + (k - static_cast<int>(Key::Numpad0));
    }
    switch (key) {
        case Key::Backquote:
            return XK_grave;
        case Key::Backslash:
            return XK_backslash;
        case Key::BracketLeft:
            return XK_bracketleft;
        case Key::BracketRight:
            return XK_bracketright;
        case Key::Comma:
            return XK_comma;
        case Key::Equal:
            return XK_equal;
        case Key::Minus:
            return XK_minus;
        case Key::Period:
            return XK_period;
        case Key::Quote:
            return XK_apostrophe;
        case Key::Semicolon:
            return XK_semicolon;
        case Key::Slash:
            return XK_slash;
        case Key::Backspace:
            return XK_BackSpace;
        case Key::CapsLock:
            return XK_Caps_Lock;
        case Key::Enter:
            return XK_Return;
        case Key::Space:
            return XK_space;
        case Key::Tab:
            return XK_Tab;
        case Key::Escape:
            return XK_Escape;
        case Key::Delete:
            return XK_Delete;
        case Key::End:
            return XK_End;
        case Key::Home:
            return XK_Home;
        case Key::Insert:
            return XK_Insert;
        case Key::PageDown:
            return XK_Page_Down;
        case Key::PageUp:
            return XK_Page_Up;
        case Key::PrintScreen:
            return XK_Print;
        case Key::ScrollLock:
            return XK_Scroll_Lock;
        case Key::Pause:
            return XK_Pause;
        case Key::NumLock:
            return XK_Num_Lock;
        case Key::ArrowDown:
            return XK_Down;
        case Key::ArrowLeft:
            return XK_Left;
        case Key::ArrowRight:
            return XK_Right;
        case Key::ArrowUp:
            return XK_Up;
        case Key::NumpadAdd:
            return XK_KP_Add;
        case Key::NumpadDecimal:
            return XK_KP_Decimal;
        case Key::NumpadDivide:
            return XK_KP_Divide;
        case Key::NumpadEnter:
            return XK_KP_Enter;
        case Key::NumpadEqual:
            return XK_KP_Equal;
        case Key::NumpadMultiply:
            return XK_KP_Multiply;
        case Key::NumpadSubtract:
            return XK_KP_Subtract;
        case Key::AudioVolumeDown:
            return XF86XK_AudioLowerVolume;
        case Key::AudioVolumeMute:
            return XF86XK_AudioMute;
        case Key::AudioVolumeUp:
            return XF86XK_AudioRaiseVolume;
        case Key::MediaPlayPause:
            return XF86XK_AudioPlay;
        case Key::MediaStop:
            return XF86XK_AudioStop;
        case Key::MediaTrackNext:
            return XF86XK_AudioNext;
        case Key::MediaTrackPrevious:
            return XF86XK_AudioPrev;
        // A key without a mapping yields a symbol that keyboard maps do not normally contain, so
        // keycode_of finds no code and register_hotkey fails with an error instead of grabbing
        // some other key.
        default:
            return XK_VoidSymbol;
    }
}

// The server's keyboard map: which key codes produce which key symbols.
class KeyboardMap {
  public:
    // Reads the whole map once, so later lookups need no round trip. The protocol puts key codes
    // between 8 and 255, so the count is at most 255 - 8 + 1 = 248 and fits the 8-bit request
    // field.
    explicit KeyboardMap(xcb_connection_t* conn) {
        const xcb_setup_t* setup = xcb_get_setup(conn);
        min_ = setup->min_keycode;
        const int count = setup->max_keycode - setup->min_keycode + 1;
        XPtr<xcb_get_keyboard_mapping_reply_t> reply(xcb_get_keyboard_mapping_reply(
            conn, xcb_get_keyboard_mapping(conn, min_, static_cast<uint8_t>(count)), nullptr));
        // Without a reply per_code_ stays 0. Both lookups test for that before they divide by it
        // or index with it, and then report that nothing was found.
        if (!reply) return;
        per_code_ = reply->keysyms_per_keycode;
        const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply.get());
        const int n = xcb_get_keyboard_mapping_keysyms_length(reply.get());
        // The symbols lie inside the reply's memory, which is freed when the constructor returns,
        // so they are copied.
        syms_.assign(syms, syms + n);
    }

    // The first key code whose unshifted or shifted symbol is `sym`.
    std::optional<xcb_keycode_t> keycode_of(xcb_keysym_t sym) const {
        if (per_code_ == 0) return std::nullopt;
        const size_t codes = syms_.size() / per_code_;
        // The outer loop runs over columns, so a key that gives the symbol unshifted wins over a
        // key with a lower code that gives it only with Shift. The table holds per_code_ symbols
        // for each key code in turn: with min_ 8, a hit at i = 30 means key code 38.
        for (size_t column = 0; column < std::min<size_t>(per_code_, 2); ++column) {
            for (size_t i = 0; i < codes; ++i) {
                if (syms_[i * per_code_ + column] == sym) {
                    return static_cast<xcb_keycode_t>(min_ + i);
                }
            }
        }
        return std::nullopt;
    }

    // Looks at all columns of the key, unlike keycode_of, so a symbol that needs a further shift
    // level or group counts too. Codes below min_ are refused first, as the subtraction would
    // otherwise give a negative row.
    bool produces(xcb_keycode_t code, xcb_keysym_t sym) const {
        if (per_code_ == 0 || code < min_) return false;
        const size_t base = static_cast<size_t>(code - min_) * per_code_;
        for (size_t c = 0; c < per_code_ && base + c < syms_.size(); ++c) {
            if (syms_[base + c] == sym) return true;
        }
        return false;
    }

  private:
    xcb_keycode_t min_ = 0;
    size_t per_code_ = 0;
    std::vector<xcb_keysym_t> syms_;
};

// The modifier bit that Num Lock sets: it differs between servers, so ask the server.
uint16_t find_num_lock_mask(xcb_connection_t* conn, const KeyboardMap& keys) {
    XPtr<xcb_get_modifier_mapping_reply_t> reply(
        xcb_get_modifier_mapping_reply(conn, xcb_get_modifier_mapping(conn), nullptr));
    if (reply) {
        const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(reply.get());
        const int per_mod = reply->keycodes_per_modifier;
        // The reply is a table of eight rows, one for each modifier from Shift to Mod5, with
        // per_mod key codes in a row and 0 in unused places. The row number is the bit number: Num
        // Lock in row 4 gives 1 << 4 = 0x10, which is Mod2.
        for (int mod = 0; mod < 8; ++mod) {
            for (int i = 0; i < per_mod; ++i) {
                const xcb_keycode_t code = codes[mod * per_mod + i];
                if (code != 0 && keys.produces(code, XK_Num_Lock)) {
                    return static_cast<uint16_t>(1u << mod);
                }
            }
        }
    }
    // Mod2 is the customary place of Num Lock, used when the server sends no reply or no modifier
    // key produces the symbol.
    return XCB_MOD_MASK_2;
}

// Alt is taken as Mod1 and Super as Mod4, the usual X layout. Unlike Num Lock, these two are not
// looked up in the server's modifier map.
uint16_t x11_modifiers(uint32_t modifiers) {
    uint16_t mask = 0;
    if (modifiers & kModShift) mask |= XCB_MOD_MASK_SHIFT;
    if (modifiers & kModControl) mask |= XCB_MOD_MASK_CONTROL;
    if (modifiers & kModAlt) mask |= XCB_MOD_MASK_1;
    if (modifiers & kModSuper) mask |= XCB_MOD_MASK_4;
    return mask;
}

// Owns the grabs and is itself the event filter, installed from construction to destruction. The
// connection is borrowed and is not closed here.
class X11HotkeyService final : public HotkeyService, public QAbstractNativeEventFilter {
  public:
    // The Num Lock lookup reads keys_, so keys_ must stay declared before num_lock_: members are
    // initialised in the order of their declaration, not in that of this list.
    X11HotkeyService(xcb_connection_t* conn, xcb_window_t root)
        : conn_(conn), root_(root), keys_(conn), num_lock_(find_num_lock_mask(conn, keys_)) {
        qApp->installNativeEventFilter(this);
    }

    ~X11HotkeyService() override {
        if (qApp != nullptr) qApp->removeNativeEventFilter(this);
        (void)unregister_all();
    }

    // Either all four lock variants are granted and the hotkey is stored, or nothing is kept. The
    // handler is moved into the list only after the server has accepted the grabs.
    Result<void> register_hotkey(const Hotkey& hotkey, HotkeyHandler handler) override {
        for (const auto& grab : grabs_) {
            if (grab.hotkey == hotkey) return Err{"hotkey already registered"};
        }
        const auto keycode = keys_.keycode_of(keysym_of(hotkey.key));
        if (!keycode) return Err{"the keyboard has no key for this hotkey"};
        const uint16_t mods = x11_modifiers(hotkey.modifiers);
        // The grab must also hold while Caps Lock or Num Lock is on, since those set bits of
        // their own in the key event's state.
        std::array<xcb_void_cookie_t, 4> cookies{};
        const auto variants = lock_variants();
        // All four requests are sent before the first check, so the program does not wait for the
        // server after each one. The checked form ties an error to its cookie instead of putting
        // it in the event queue. Asynchronous modes keep keyboard and pointer events flowing
        // during the grab; synchronous ones would freeze them until the client allows more.
        for (size_t i = 0; i < variants.size(); ++i) {
            cookies[i] = xcb_grab_key_checked(conn_, 1, root_, mods | variants[i], *keycode,
                                              XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
        }
        bool refused = false;
        // Each cookie is checked even after a refusal, so that no error stays unread. The error is
        // allocated by libxcb with malloc and must be released with free.
        for (auto cookie : cookies) {
            if (xcb_generic_error_t* error = xcb_request_check(conn_, cookie)) {
                refused = true;
                std::free(error);
            }
        }
        if (refused) {
            // Some variants may have been granted before another was refused, so all four are
            // released. Ungrabbing a combination this client does not hold has no effect on the
            // server.
            ungrab(*keycode, mods);
            return Err{"the key combination is taken by another program"};
        }
        grabs_.push_back(Grab{hotkey, std::move(handler), *keycode, mods});
        return {};
    }

    Result<void> unregister_all() override {
        for (const auto& grab : grabs_) ungrab(grab.keycode, grab.mods);
        grabs_.clear();
        return {};
    }

    // Returning true takes the event away from Qt's own processing, while false passes it on. Only
    // key events reported on the root window that match a stored grab are taken.
    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (type != "xcb_generic_event_t" || message == nullptr) return false;
        auto* generic = static_cast<xcb_generic_event_t*>(message);
        // The top bit of the type marks events made with SendEvent; it is masked out so that the
        // rest can be compared with the event codes.
        const uint8_t kind = generic->response_type & 0x7f;
        if (kind != XCB_KEY_PRESS && kind != XCB_KEY_RELEASE) return false;
        // Press and release events share one layout.
        auto* event = reinterpret_cast<xcb_key_press_event_t*>(generic);
        if (event->event != root_) return false;
        // Drops the mouse button bits and both lock bits, leaving what x11_modifiers produced at
        // registration. With Num Lock on Mod2, Ctrl+Shift arrives as 0x15 (0x10 + 0x04 + 0x01) and
        // becomes 0x05.
        const uint16_t state = event->state & kModifierBits & ~(XCB_MOD_MASK_LOCK | num_lock_);
        for (auto& grab : grabs_) {
            if (grab.keycode != event->detail) continue;
            if (kind == XCB_KEY_PRESS) {
                if (state != grab.mods) continue;
                // While a key is held the server repeats it as release/press pairs with one
                // time stamp; only the first press of a hold is a press.
                const bool repeat = grab.released && event->time == grab.released_at;
                grab.held = true;
                if (!repeat) deliver(grab, HotkeyState::pressed);
                return true;
            }
            // A release is matched by key code and the held flag, not by modifiers, because the
            // user may let go of Ctrl or Shift before the key itself.
            if (!grab.held) continue;
            grab.held = false;
            grab.released = true;
            grab.released_at = event->time;
            deliver(grab, HotkeyState::released);
            return true;
        }
        return false;
    }

  private:
    static constexpr uint16_t kModifierBits =
        XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_LOCK | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 |
        XCB_MOD_MASK_2 | XCB_MOD_MASK_3 | XCB_MOD_MASK_4 | XCB_MOD_MASK_5;

    // The key code and modifiers are kept exactly as they were grabbed, so that ungrab can name
    // the same combinations again. The modifiers are stored without lock bits, which lock_variants
    // adds.
    struct Grab {
        Hotkey hotkey;
        HotkeyHandler handler;
        xcb_keycode_t keycode;
        uint16_t mods;
        bool held = false;
        // Time of the last release; a press with the same time stamp is an auto-repeat.
        bool released = false;
        xcb_timestamp_t released_at = 0;
    };

    // A passive grab matches only the exact modifier state, hence one variant for each combination
    // of the two locks. For Ctrl+Shift (0x05) with Num Lock on 0x10 the grabs are 0x05, 0x07, 0x15
    // and 0x17.
    std::array<uint16_t, 4> lock_variants() const {
        return {0, XCB_MOD_MASK_LOCK, num_lock_,
                static_cast<uint16_t>(XCB_MOD_MASK_LOCK | num_lock_)};
    }

    void ungrab(xcb_keycode_t keycode, uint16_t mods) {
        for (uint16_t extra : lock_variants()) {
            xcb_ungrab_key(conn_, keycode, root_, mods | extra);
        }
        // xcb buffers requests; without the flush the server could keep the grabs, and withhold
        // the keys from other programs, until something else is sent.
        xcb_flush(conn_);
    }

    // Handlers run from the event loop, not from inside the filter: a handler may take long or
    // change the registrations.
    void deliver(const Grab& grab, HotkeyState state) {
        HotkeyEvent event{grab.hotkey.id(), state};
        // The lambda holds its own copies of the handler and the hotkey, because the grab it came
        // from may be gone when the event loop gets to it. A call that is already queued therefore
        // still runs after unregister_all.
        QMetaObject::invokeMethod(
            qApp, [handler = grab.handler, hotkey = grab.hotkey, event] { handler(hotkey, event); },
            Qt::QueuedConnection);
    }

    xcb_connection_t* conn_;
    xcb_window_t root_;
    KeyboardMap keys_;
    uint16_t num_lock_;
    std::vector<Grab> grabs_;
};

}  // namespace

// The checks go from the application object to its X11 interface to the connection, as each is
// obtained from the one before. The interface is null when Qt runs on another platform, such as
// Wayland. The connection belongs to Qt and must outlive the service.
Result<std::unique_ptr<HotkeyService>> create_x11_hotkey_service() {
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (app == nullptr) return Err{"global hotkeys need a running GUI application"};
    auto* x11 = app->nativeInterface<QNativeInterface::QX11Application>();
    if (x11 == nullptr || x11->connection() == nullptr) {
        return Err{"global hotkeys need an X11 display"};
    }
    xcb_connection_t* conn = x11->connection();
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(conn)).data;
    if (screen == nullptr) return Err{"the X11 display has no screen"};
    return std::unique_ptr<HotkeyService>(new X11HotkeyService(conn, screen->root));
}

}  // namespace zelvio
