// register_hotkeys / unregister_hotkeys and the two handlers, with a hotkey service that
// records what it is asked; the toggles run the real recording operations.

#include "shortcuts/shortcuts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "config/app_state.h"
#include "lib/logging.h"
#include "recorder/recorder_state.h"

namespace zelvio {
namespace {

// An in-memory service that stores handlers by hotkey id, so a test can fire them directly and
// synchronously with no X server. Ids placed in refuse fail as if another program held the
// combination.
class FakeHotkeys : public HotkeyService {
  public:
    Result<void> register_hotkey(const Hotkey& hotkey, HotkeyHandler handler) override {
        // Checked before storing, so a refused hotkey leaves no handler behind.
        if (refuse.count(hotkey.id())) return Err{"taken"};
        handlers[hotkey.id()] = std::move(handler);
        return {};
    }
    Result<void> unregister_all() override {
        ++unregister_calls;
        handlers.clear();
        return {};
    }
    // Dereferences the parse result, so the text must be a valid hotkey; the same goes for fire.
    bool has(const char* text) const { return handlers.count(parse_hotkey(text)->id()) > 0; }
    void fire(const char* text, HotkeyState state) {
        const Hotkey hk = *parse_hotkey(text);
        // at() throws when nothing is registered under the id, so firing a missing hotkey cannot
        // pass unnoticed.
        handlers.at(hk.id())(hk, HotkeyEvent{hk.id(), state});
    }

    std::set<uint32_t> refuse;
    std::map<uint32_t, HotkeyHandler> handlers;
    int unregister_calls = 0;
};

class TestApp : public AppHandle {
  public:
    explicit TestApp(bool with_recorder = true) {
        registry_.manage(std::make_shared<AppState>());
        if (with_recorder) registry_.manage(create_recorder_state());
        auto slot = std::make_shared<HotkeyServiceSlot>();
        slot->service = std::make_unique<FakeHotkeys>();
        registry_.manage(slot);
    }
    const StateRegistry& states() const override { return registry_; }
    std::shared_ptr<EventEmitter> emitter() const override { return emitter_; }

    FakeHotkeys& hotkeys() {
        // The cast holds because the constructor puts a FakeHotkeys into the slot. It must not be
        // used after a test has reset the service.
        return static_cast<FakeHotkeys&>(*state<HotkeyServiceSlot>()->service);
    }
    void set_hotkeys(const char* start, const char* pause) {
        // Changes a copy and puts it back whole, so the other settings keep their values.
        RecordConfig c = current_settings(*state<AppState>());
        c.hotkey_start = start;
        c.hotkey_pause = pause;
        replace_settings(*state<AppState>(), c);
    }

    std::shared_ptr<RecordingEmitter> emitter_ = std::make_shared<RecordingEmitter>();

  private:
    StateRegistry registry_;
};

TEST(RegisterHotkeys, WhatGetsRegisteredAndLogged) {
    // One settings pair with the hotkeys that should and should not end up registered. An invalid
    // or refused start key must not stop the pause key: with start "Ctrl+Shift+Foo", only
    // Ctrl+Shift+P is registered.
    struct Case {
        const char* start;
        const char* pause;
        const char* refused;  // taken by another program
        std::vector<const char*> registered;
        std::vector<const char*> absent;
    } cases[] = {
        {"Ctrl+Shift+R", "Ctrl+Shift+P", "", {"Ctrl+Shift+R", "Ctrl+Shift+P"}, {"Ctrl+Shift+S"}},
        {"Ctrl+Shift+Foo", "Ctrl+Shift+P", "", {"Ctrl+Shift+P"}, {"Ctrl+Shift+R"}},
        {"Ctrl+Shift+R", "Ctrl+Shift+P", "Ctrl+Shift+R", {"Ctrl+Shift+P"}, {"Ctrl+Shift+R"}},
        {"Alt+F9", "Ctrl+Shift+P", "", {"Alt+F9", "Ctrl+Shift+P"}, {"Ctrl+Shift+R"}},
        {"", "not a hotkey", "", {}, {"Ctrl+Shift+R", "Ctrl+Shift+P"}},
    };
    for (const auto& c : cases) {
        // A fresh application for each case keeps handlers and refusals from leaking into the
        // next.
        TestApp app;
        app.set_hotkeys(c.start, c.pause);
        // An empty text means nothing is refused; it must be skipped because the parse result is
        // dereferenced.
        if (*c.refused) app.hotkeys().refuse.insert(parse_hotkey(c.refused)->id());
        log::ScopedCapture capture;
        register_hotkeys(app);
        for (const char* text : c.registered) EXPECT_TRUE(app.hotkeys().has(text)) << text;
        for (const char* text : c.absent) EXPECT_FALSE(app.hotkeys().has(text)) << text;
        // Catches extra registrations that the absent list does not name.
        EXPECT_EQ(app.hotkeys().handlers.size(), c.registered.size()) << c.start;
        const auto lines = capture.messages("zelvio_lib::shortcuts");
        ASSERT_EQ(lines.size(), 1u);
        // The line quotes the configured texts, not the outcome: it has the same form when a
        // hotkey was invalid or taken.
        EXPECT_EQ(lines[0],
                  std::string("全局快捷键已注册: start=") + c.start + ", pause=" + c.pause);
    }
}

TEST(RegisterHotkeys, WithoutAHotkeyServiceOnlyLogs) {
    TestApp app;
    // Empties the slot but leaves it in the registry, so both calls find the slot with no service
    // inside.
    app.state<HotkeyServiceSlot>()->service.reset();
    log::ScopedCapture capture;
    register_hotkeys(app);
    unregister_hotkeys(app);
    // No hotkeys were set here, so the expected texts are the default settings.
    EXPECT_EQ(capture.messages("zelvio_lib::shortcuts"),
              (std::vector<std::string>{"全局快捷键已注册: start=Ctrl+Shift+R, pause=Ctrl+Shift+P",
                                        "全局快捷键已注销"}));
}

TEST(UnregisterHotkeys, ReleasesEverythingAndLogs) {
    TestApp app;
    register_hotkeys(app);
    // Started after registering, so that only the line from unregistering is captured.
    log::ScopedCapture capture;
    unregister_hotkeys(app);
    // Exactly 1 also shows that register_hotkeys did not call unregister_all itself.
    EXPECT_EQ(app.hotkeys().unregister_calls, 1);
    EXPECT_TRUE(app.hotkeys().handlers.empty());
    auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, log::Level::info);
    EXPECT_EQ(lines[0].target, "zelvio_lib::shortcuts");
    EXPECT_EQ(lines[0].message, "全局快捷键已注销");
}

TEST(PauseHotkey, TogglesOnPressOnlyAndOnlyWhileRecording) {
    TestApp app;
    register_hotkeys(app);
    auto recorder = app.state<RecorderState>();
    // No recording: the pause request is refused and dropped.
    app.hotkeys().fire("Ctrl+Shift+P", HotkeyState::pressed);
    // The handler ran, but with is_recording false the flag must stay unset.
    EXPECT_FALSE(recorder->is_paused.load());
    // As if a recording ran: press pauses, the release changes nothing, the next press resumes.
    recorder->is_recording = true;
    // The recording flag was set by hand, so this exercises only the toggle: press gives true,
    // release keeps true, the second press gives false.
    app.hotkeys().fire("Ctrl+Shift+P", HotkeyState::pressed);
    EXPECT_TRUE(recorder->is_paused.load());
    app.hotkeys().fire("Ctrl+Shift+P", HotkeyState::released);
    EXPECT_TRUE(recorder->is_paused.load());
    app.hotkeys().fire("Ctrl+Shift+P", HotkeyState::pressed);
    EXPECT_FALSE(recorder->is_paused.load());
    // Puts back the flag set by hand, as there is no real recording to stop.
    recorder->is_recording = false;
}

TEST(StartHotkey, ReleaseAndMissingRecorderDoNothing) {
    // With no RecorderState in the registry, both handlers must return quietly and emit nothing.
    TestApp app(/*with_recorder=*/false);
    register_hotkeys(app);
    app.hotkeys().fire("Ctrl+Shift+R", HotkeyState::pressed);
    app.hotkeys().fire("Ctrl+Shift+P", HotkeyState::pressed);
    EXPECT_TRUE(app.emitter_->events().empty());

    TestApp with;
    register_hotkeys(with);
    // With a recorder present, only the release is sent, so an unwanted start could come from
    // nothing else.
    with.hotkeys().fire("Ctrl+Shift+R", HotkeyState::released);
    EXPECT_FALSE(with.state<RecorderState>()->is_recording.load());
    EXPECT_TRUE(with.emitter_->events().empty());
}

// The start hotkey has no page to show a refusal, so the log line is all the user learns.
TEST(StartHotkey, ARefusedStartIsLogged) {
    TestApp app;
    RecordConfig c = current_settings(*app.state<AppState>());
    c.output_dir = "/proc/zelvio-hotkey-out";  // not even root can make a folder here
    replace_settings(*app.state<AppState>(), c);
    register_hotkeys(app);
    // Opened after registering, so the registration line stays out of the search below.
    log::ScopedCapture capture;
    app.hotkeys().fire("Ctrl+Shift+R", HotkeyState::pressed);
    EXPECT_FALSE(app.state<RecorderState>()->is_recording.load());
    const auto lines = capture.lines();
    // Looks for the warning by level and target instead of counting lines, since the recording
    // code may log lines of its own.
    const auto refused = std::find_if(lines.begin(), lines.end(), [](const auto& line) {
        return line.level == log::Level::warn && line.target == "zelvio_lib::shortcuts";
    });
    // Must be an ASSERT, because the iterator is dereferenced next.
    ASSERT_NE(refused, lines.end());
    // rfind with position 0 can match only at the start, so this is a prefix test. The rest of the
    // message must name the folder, which tells the user what to change.
    EXPECT_EQ(refused->message.rfind("开始录制失败: ", 0), 0u) << refused->message;
    EXPECT_NE(refused->message.find("/proc/zelvio-hotkey-out"), std::string::npos);
}

}  // namespace
}  // namespace zelvio
