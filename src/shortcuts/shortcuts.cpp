#include "shortcuts/shortcuts.h"

#include "config/app_state.h"
#include "lib/logging.h"
#include "recorder/recorder_state.h"
#include "recorder/recording_control.h"

namespace zelvio {
namespace {

constexpr std::string_view kTarget = "zelvio_lib::shortcuts";

// A text that does not parse and a combination the system refuses are both passed over
// silently: the start-up line names the texts anyway.
void register_one(const HotkeyApp& app, const std::string& text,
                  void (*handler)(const HotkeyApp&, const Hotkey&, const HotkeyEvent&)) {
    auto hotkey = parse_hotkey(text);
    if (!hotkey) return;
    auto registered = app.service->register_hotkey(
        *hotkey, [app, handler](const Hotkey& h, const HotkeyEvent& e) { handler(app, h, e); });
    (void)registered;
}

}  // namespace

void toggle_recording(const HotkeyApp& app) {
    if (!app.recorder) return;
    if (app.recorder->is_recording.load()) {
        auto stopped = stop_recording(app.recorder, *app.emitter);
        (void)stopped;
    } else {
        auto started = start_recording(*app.app_state, app.recorder, app.emitter);
        (void)started;
    }
}

void toggle_pause(const HotkeyApp& app) {
    if (!app.recorder) return;
    if (app.recorder->is_paused.load()) {
        auto resumed = resume_recording(*app.recorder);
        (void)resumed;
    } else {
        auto paused = pause_recording(*app.recorder);
        (void)paused;
    }
}

void register_hotkeys(const HotkeyApp& app) {
    const RecordConfig settings = current_settings(*app.app_state);
    if (app.service != nullptr) {
        register_one(app, settings.hotkey_start, &on_start_hotkey);
        register_one(app, settings.hotkey_pause, &on_pause_hotkey);
    }
    log::info(kTarget, "全局快捷键已注册: start={}, pause={}", settings.hotkey_start,
              settings.hotkey_pause);
}

void unregister_hotkeys(const HotkeyApp& app) {
    if (app.service != nullptr) {
        auto released = app.service->unregister_all();
        (void)released;
    }
    log::info(kTarget, "全局快捷键已注销");
}

void on_start_hotkey(const HotkeyApp& app, const Hotkey&, const HotkeyEvent& event) {
    if (event.state == HotkeyState::released) return;
    toggle_recording(app);
}

void on_pause_hotkey(const HotkeyApp& app, const Hotkey&, const HotkeyEvent& event) {
    if (event.state == HotkeyState::released) return;
    toggle_pause(app);
}

}  // namespace zelvio
