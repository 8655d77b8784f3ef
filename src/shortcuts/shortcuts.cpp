#include "shortcuts/shortcuts.h"

#include "config/app_state.h"
#include "lib/logging.h"
#include "recorder/recorder_state.h"
#include "recorder/recording_control.h"

namespace zelvio {
namespace {

constexpr std::string_view kTarget = "zelvio_lib::shortcuts";

HotkeyService* service_of(AppHandle& app) {
    auto slot = app.state<HotkeyServiceSlot>();
    return slot ? slot->service.get() : nullptr;
}

// A text that does not parse and a combination the system refuses are both passed over
// silently: the start-up line names the texts anyway.
void register_one(AppHandle& app, HotkeyService& service, const std::string& text,
                  void (*handler)(AppHandle&, const Hotkey&, const HotkeyEvent&)) {
    auto hotkey = parse_hotkey(text);
    if (!hotkey) return;
    auto registered = service.register_hotkey(
        *hotkey, [&app, handler](const Hotkey& h, const HotkeyEvent& e) { handler(app, h, e); });
    (void)registered;
}

}  // namespace

void toggle_recording(AppHandle& app) {
    auto recorder = app.state<RecorderState>();
    auto settings = app.state<AppState>();
    if (!recorder) return;
    // No page asked, so no page shows a refusal: the log line is all the user gets, and a
    // failed stop names where the kept frames and sound are.
    if (recorder->is_recording.load()) {
        auto emitter = app.emitter();
        auto stopped = stop_recording(recorder, *emitter);
        if (!stopped) {
            log::warn(kTarget, "停止录制失败: {}", stopped.error());
        }
    } else if (settings) {
        auto started = start_recording(*settings, recorder, app.emitter());
        if (!started) {
            log::warn(kTarget, "开始录制失败: {}", started.error());
        }
    }
}

void toggle_pause(AppHandle& app) {
    auto recorder = app.state<RecorderState>();
    if (!recorder) return;
    if (recorder->is_paused.load()) {
        auto resumed = resume_recording(*recorder);
        (void)resumed;
    } else {
        auto paused = pause_recording(*recorder);
        (void)paused;
    }
}

void register_hotkeys(AppHandle& app) {
    auto state = app.state<AppState>();
    const RecordConfig settings = state ? current_settings(*state) : default_settings();
    if (HotkeyService* service = service_of(app)) {
        register_one(app, *service, settings.hotkey_start, &on_start_hotkey);
        register_one(app, *service, settings.hotkey_pause, &on_pause_hotkey);
    }
    log::info(kTarget, "全局快捷键已注册: start={}, pause={}", settings.hotkey_start,
              settings.hotkey_pause);
}

void unregister_hotkeys(AppHandle& app) {
    if (HotkeyService* service = service_of(app)) {
        auto released = service->unregister_all();
        (void)released;
    }
    log::info(kTarget, "全局快捷键已注销");
}

void on_start_hotkey(AppHandle& app, const Hotkey&, const HotkeyEvent& event) {
    if (event.state == HotkeyState::released) return;
    toggle_recording(app);
}

void on_pause_hotkey(AppHandle& app, const Hotkey&, const HotkeyEvent& event) {
    if (event.state == HotkeyState::released) return;
    toggle_pause(app);
}

}  // namespace zelvio
