// The X11 hotkey backend against a real X server: grabs made through Qt's connection, key
// presses sent by xdotool, and a second X client competing for the same combination.

#include "platform/hotkeys_x11/hotkeys_x11.h"

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <vector>

#include "qt_event_wait.h"
#include "test_support.h"

namespace zelvio {
namespace {

using namespace std::chrono_literals;
using test::settle;
using test::spin_until;

// Set by main before the tests run and owned there; OtherClient takes its display name from it.
test::TestXvfb* g_xvfb = nullptr;

// Returns when xdotool has exited, which can be before Qt has dispatched the events, so tests wait
// with spin_until afterwards. A failed ASSERT here leaves only this helper, not the calling test.
void press(const std::string& keys) {
    auto r = test::run_tool({"xdotool", "key", keys});
    ASSERT_EQ(r.exit_status, 0) << r.err;
}

// Uses EXPECT because ASSERT cannot be used in a function that returns a value; a bad text is
// reported and yields a default Hotkey.
Hotkey hk(const char* text) {
    auto parsed = parse_hotkey(text);
    EXPECT_TRUE(parsed.has_value()) << text;
    return parsed.has_value() ? *parsed : Hotkey{};
}

// Another program on the same display, holding grabs of its own.
class OtherClient {
  public:
    // A connection of its own makes this a separate client to the server, so its grabs compete
    // with those of the service.
    OtherClient() : conn_(xcb_connect(g_xvfb->display().c_str(), nullptr)) {
        root_ = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data->root;
    }
    ~OtherClient() { xcb_disconnect(conn_); }

    // Looks the letter up in the server's keyboard map and returns 0 when no key carries it.
    // Latin-1 keysyms equal their character codes, so 'r' can be compared directly as 0x72.
    xcb_keycode_t keycode_of_letter(char lower) {
        const xcb_setup_t* setup = xcb_get_setup(conn_);
        // Both ends count: keycodes 8 to 255 make 248 entries.
        const int count = setup->max_keycode - setup->min_keycode + 1;
        auto* reply = xcb_get_keyboard_mapping_reply(
            conn_, xcb_get_keyboard_mapping(conn_, setup->min_keycode, count), nullptr);
        xcb_keycode_t found = 0;
        const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply);
        for (int i = 0; i < count && found == 0; ++i) {
            // The map is one flat array with a fixed number of keysyms per key, the first being
            // the unshifted one. With 7 per key, the key at index 2 starts at element 14.
            if (syms[i * reply->keysyms_per_keycode] == static_cast<xcb_keysym_t>(lower)) {
                found = static_cast<xcb_keycode_t>(setup->min_keycode + i);
            }
        }
        // The keysyms point into the reply, so it can be freed only after the search.
        std::free(reply);
        return found;
    }

    // True when the server let this client grab the combination.
    bool grab(char lower, uint16_t mods) {
        // The server refuses a key and modifier combination that another client has already
        // grabbed on the same window. The checked form lets that error be collected here instead
        // of arriving as an event.
        auto cookie = xcb_grab_key_checked(conn_, 1, root_, mods, keycode_of_letter(lower),
                                           XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
        xcb_generic_error_t* error = xcb_request_check(conn_, cookie);
        std::free(error);
        return error == nullptr;
    }

  private:
    xcb_connection_t* conn_;
    xcb_window_t root_;
};

constexpr uint16_t kCtrlShift = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT;

class X11Hotkeys : public ::testing::Test {
  protected:
    void SetUp() override {
        auto created = create_x11_hotkey_service();
        // A fatal failure in SetUp keeps the test body from running with an empty service_.
        ASSERT_TRUE(created.has_value()) << created.error();
        service_ = std::move(*created);
    }

    // The handler keeps a reference, so the vector must still exist whenever the service
    // dispatches an event.
    HotkeyHandler recorder(std::vector<HotkeyEvent>& into) {
        return [&into](const Hotkey&, const HotkeyEvent& e) { into.push_back(e); };
    }

    static size_t presses(const std::vector<HotkeyEvent>& events) {
        size_t n = 0;
        for (const auto& e : events) n += e.state == HotkeyState::pressed ? 1 : 0;
        return n;
    }

    std::unique_ptr<HotkeyService> service_;
};

TEST_F(X11Hotkeys, PressReachesTheHandlerOnceWithItsIdThenTheRelease) {
    std::vector<HotkeyEvent> events;
    ASSERT_TRUE(service_->register_hotkey(hk("Ctrl+Shift+R"), recorder(events)).has_value());
    press("ctrl+shift+r");
    // Waits for the press and the release, then settles so that a surplus event would show up in
    // the exact count below.
    ASSERT_TRUE(spin_until([&] { return events.size() >= 2; }));
    settle();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].state, HotkeyState::pressed);
    EXPECT_EQ(events[0].id, hk("Ctrl+Shift+R").id());
    EXPECT_EQ(events[1].state, HotkeyState::released);
}

TEST_F(X11Hotkeys, OnlyTheExactCombinationFires) {
    std::vector<HotkeyEvent> start, pause;
    ASSERT_TRUE(service_->register_hotkey(hk("Ctrl+Shift+R"), recorder(start)).has_value());
    ASSERT_TRUE(service_->register_hotkey(hk("Ctrl+Shift+P"), recorder(pause)).has_value());
    // The two combinations that must not fire go first. Once the pause press has arrived, a wrong
    // match from either should have had its chance to show.
    press("ctrl+r");
    press("ctrl+shift+s");
    press("ctrl+shift+p");
    ASSERT_TRUE(spin_until([&] { return presses(pause) == 1; }));
    settle();
    EXPECT_EQ(presses(start), 0u);
    EXPECT_EQ(presses(pause), 1u);
}

TEST_F(X11Hotkeys, FiresWithCapsLockOrNumLockOn) {
    std::vector<HotkeyEvent> events;
    ASSERT_TRUE(service_->register_hotkey(hk("Ctrl+Shift+R"), recorder(events)).has_value());
    // X matches the modifier state of a grab exactly, and Caps Lock and Num Lock are part of that
    // state, so a grab for Ctrl+Shift alone would miss these presses.
    for (const char* lock : {"Caps_Lock", "Num_Lock"}) {
        // The events pile up over both rounds, so each one expects one press more than its own
        // starting count.
        const size_t before = presses(events);
        press(lock);
        press("ctrl+shift+r");
        // Lock state lives in the server and would otherwise carry over into later tests too.
        press(lock);  // back off for the next case
        EXPECT_TRUE(spin_until([&] { return presses(events) == before + 1; })) << lock;
    }
}

TEST_F(X11Hotkeys, CombinationHeldByAnotherProgramIsRefused) {
    // Must stay alive through the registration, as the server drops a client's grabs when it
    // disconnects.
    OtherClient other;
    ASSERT_TRUE(other.grab('r', kCtrlShift));
    std::vector<HotkeyEvent> events;
    EXPECT_FALSE(service_->register_hotkey(hk("Ctrl+Shift+R"), recorder(events)).has_value());
    // A refused registration leaves nothing behind: the pause key still works.
    std::vector<HotkeyEvent> pause;
    ASSERT_TRUE(service_->register_hotkey(hk("Ctrl+Shift+P"), recorder(pause)).has_value());
    press("ctrl+shift+p");
    EXPECT_TRUE(spin_until([&] { return presses(pause) == 1; }));
}

TEST_F(X11Hotkeys, AfterUnregisteringAnotherProgramCanGrabTheCombination) {
    std::vector<HotkeyEvent> events;
    ASSERT_TRUE(service_->register_hotkey(hk("Ctrl+Shift+R"), recorder(events)).has_value());
    {
        // Proves the service really holds the grab; without this, the success after unregistering
        // would mean little.
        OtherClient other;
        EXPECT_FALSE(other.grab('r', kCtrlShift));
    }
    ASSERT_TRUE(service_->unregister_all().has_value());
    OtherClient other;
    EXPECT_TRUE(other.grab('r', kCtrlShift));
    // The variant with Caps Lock is a separate grab, so one left behind by unregister_all would be
    // refused here.
    EXPECT_TRUE(other.grab('r', kCtrlShift | XCB_MOD_MASK_LOCK));
    // The other client now owns the combination, and the old handler must stay silent.
    press("ctrl+shift+r");
    settle();
    EXPECT_TRUE(events.empty());
}

TEST_F(X11Hotkeys, HoldingTheKeysDownIsOnePress) {
    std::vector<HotkeyEvent> events;
    ASSERT_TRUE(service_->register_hotkey(hk("Ctrl+Shift+R"), recorder(events)).has_value());
    // Long enough for the server's key repeat to set in.
    auto r = test::run_tool(
        {"xdotool", "keydown", "ctrl+shift+r", "sleep", "1.5", "keyup", "ctrl+shift+r"});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    ASSERT_TRUE(spin_until([&] { return presses(events) >= 1; }));
    settle();
    // Key repeat sends further key events while the keys are held, and these must not count as new
    // presses.
    EXPECT_EQ(presses(events), 1u);
    press("ctrl+shift+r");
    // After a real release the next press must count again, taking the total from 1 to 2.
    EXPECT_TRUE(spin_until([&] { return presses(events) == 2; }));
}

TEST_F(X11Hotkeys, SameCombinationTwiceIsRefused) {
    std::vector<HotkeyEvent> events;
    ASSERT_TRUE(service_->register_hotkey(hk("Alt+F9"), recorder(events)).has_value());
    // The text differs only in case, so it is the same combination. The press below shows that the
    // first registration survives the refusal and fires once.
    EXPECT_FALSE(service_->register_hotkey(hk("alt+f9"), recorder(events)).has_value());
    press("alt+F9");
    EXPECT_TRUE(spin_until([&] { return presses(events) == 1; }));
}

}  // namespace
}  // namespace zelvio

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // The server must be up before QGuiApplication connects to it. Being declared first, it is
    // also destroyed last.
    zelvio::test::TestXvfb xvfb(640, 480);
    if (!xvfb.ok()) {
        std::fprintf(stderr, "Xvfb did not start\n");
        return 1;
    }
    zelvio::g_xvfb = &xvfb;
    // Makes Qt use its X11 platform plugin, whatever the caller's environment selects.
    zelvio::test::ScopedEnv platform("QT_QPA_PLATFORM", "xcb");
    // QGuiApplication keeps references to argc and argv, so these locals must outlive it. The name
    // is an array because argv needs writable characters.
    int qt_argc = 1;
    char name[] = "hotkeys_x11_test";
    char* qt_argv[] = {name, nullptr};
    QGuiApplication app(qt_argc, qt_argv);
    return RUN_ALL_TESTS();
}
