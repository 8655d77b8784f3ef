#include "recorder/recording_control.h"

#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "encoder/file_names.h"
#include "lib/logging.h"
#include "recorder/audio_thread.h"
#include "recorder/capture_loop.h"
#include "recorder/event_send.h"
#include "recorder/named_thread.h"
#include "recorder/segment_timing.h"
#include "recorder/uuid.h"

namespace zelvio {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kTarget = "zelvio_lib::recorder";
// All the time the worker threads get to write their last frame and close the WAV file.
constexpr auto kStopWait = std::chrono::milliseconds(500);

std::string region_debug_form(const std::optional<CaptureRegion>& region) {
    if (!region) {
        return "None";
    }
    return fmt::format("Some(({}, {}, {}, {}))", region->x, region->y, region->width,
                       region->height);
}

// Everything a start changes after the encoder exists, kept to put back when it fails later.
struct StartUndo {
    EncoderSlot slot;
    bool was_paused;
    uint64_t segment_frames;
    std::optional<SteadyTime> started_at;
    std::vector<PauseSpan> pauses;
};

void undo_start(RecorderState& state, StartUndo undo) {
    if (auto flag = state.audio_stop.take()) {
        flag->store(true);
    }
    state.wav_path.set(std::nullopt);
    state.is_recording.store(false);
    state.is_paused.store(undo.was_paused);
    state.segment_frames.store(undo.segment_frames);
    state.started_at.set(undo.started_at);
    state.pauses.set(std::move(undo.pauses));
    *state.current_encoder.lock() = std::move(undo.slot);
}

// Starts the audio thread; a thread that cannot be started leaves the recording without sound.
// The thread shares the pause flag, so the WAV file holds only the recorded time.
void start_audio(const std::shared_ptr<RecorderState>& state, const fs::path& temp_root) {
    const fs::path wav = temp_root / ("audio_" + random_uuid_v4() + ".wav");
    const std::string wav_text = path_text(wav);
    auto flag = std::make_shared<std::atomic<bool>>(false);
    state->audio_stop.set(flag);
    state->wav_path.set(wav_text);
    std::shared_ptr<const std::atomic<bool>> paused(state, &state->is_paused);
    (void)start_detached_thread(
        "zelvio-audio", [wav_text, flag, paused] { audio_thread_main(wav_text, flag, paused); });
}

// Gives every segment file its own stretch of the WAV file. True when every merge succeeded.
bool merge_sound(const std::vector<SavedSegment>& segments, const std::string& wav) {
    bool all_merged = true;
    for (const auto& segment : segments) {
        const AudioSlice slice{seconds_of(segment.offset), seconds_of(segment.length)};
        auto merged = merge_audio(segment.file, wav, slice);
        if (merged) {
            log::info(kTarget, "音频合并完成: {}", path_text(*merged));
        } else {
            all_merged = false;
            log::warn(kTarget, "音频合并失败（保留无音频视频）: {}", merged.error());
        }
    }
    return all_merged;
}

}  // namespace

Result<std::string> start_recording(AppState& app, std::shared_ptr<RecorderState> state,
                                    std::shared_ptr<EventEmitter> events) {
    if (state->is_recording.load()) {
        return Err{"已在录制中"};
    }
    RecordConfig settings = current_settings(app);
    if (settings.fps == 0) {
        return Err{std::string(kZeroFpsError)};
    }
    state->settings.set(copy_settings(settings));

    log::info(kTarget, "开始录制: mode={}, region={}", settings.capture_mode,
              region_debug_form(settings.capture_region));

    std::error_code ec;
    const fs::path temp_root = fs::temp_directory_path(ec) / "zelvio";
    if (ec) {
        return Err{"创建帧目录失败: " + ec.message()};
    }
    const fs::path frames_dir = temp_root / random_uuid_v4() / "frames";
    auto encoder = create_encoder(frames_dir, settings.output_dir, settings.codec, settings.fps);
    if (!encoder) {
        return Err{encoder.error()};
    }

    StartUndo undo;
    {
        const auto now = Clock::now();
        EncoderSlot fresh;
        fresh.encoder.emplace(std::move(*encoder));
        fresh.origin = now;
        fresh.pending_since = now;
        auto slot = state->current_encoder.lock();
        undo.slot = std::exchange(*slot, std::move(fresh));
    }
    undo.was_paused = state->is_paused.load();
    undo.segment_frames = state->segment_frames.load();
    state->is_recording.store(true);
    state->is_paused.store(false);
    state->segment_frames.store(0);
    undo.pauses = state->pauses.take();
    undo.started_at = state->started_at.get();
    state->started_at.set(Clock::now());

    if (settings.record_system_audio || settings.record_microphone) {
        start_audio(state, temp_root);
    }

    Result<void> capture = state->test_hooks.fail_capture_thread_start.load()
                               ? Result<void>(Err{"Resource temporarily unavailable"})
                               : start_detached_thread("zelvio-capture", [events, state] {
                                     recorder_thread_main(events, state);
                                 });
    if (!capture) {
        undo_start(*state, std::move(undo));
        return Err{"启动采集线程失败: " + capture.error()};
    }

    send_event(*events, "recording-started", "null");
    return std::string("录制已开始");
}

Result<std::string> pause_recording(RecorderState& state) {
    if (!state.is_recording.load()) {
        return Err{"未在录制"};
    }
    if (state.is_paused.load()) {
        return Err{"已暂停"};
    }
    state.pauses.lock()->push_back({Clock::now(), std::nullopt});
    state.is_paused.store(true);
    return std::string("已暂停");
}

Result<std::string> resume_recording(RecorderState& state) {
    if (!state.is_recording.load()) {
        return Err{"未在录制"};
    }
    if (state.is_paused.load()) {
        state.is_paused.store(false);
        auto pauses = state.pauses.lock();
        if (!pauses->empty() && !pauses->back().end) {
            pauses->back().end = Clock::now();
        }
        return std::string("已恢复");
    }
    return Err{"未暂停"};
}

Result<std::string> stop_recording(std::shared_ptr<RecorderState> state, EventEmitter& events) {
    if (!state->is_recording.load()) {
        return Err{"未在录制"};
    }
    log::info(kTarget, "停止录制");
    state->is_recording.store(false);
    const auto stopped_at = Clock::now();
    // A pause still open here ends the recorded time at its beginning.
    const std::vector<PauseSpan> pauses = state->pauses.get();

    const std::optional<std::string> wav = state->wav_path.take();
    if (auto flag = state->audio_stop.take()) {
        flag->store(true);
    }

    std::this_thread::sleep_for(kStopWait);

    std::vector<SavedSegment> segments;
    Result<fs::path> last = Err{""};
    {
        auto slot = state->current_encoder.lock();
        if (!slot->encoder) {
            return Err{"编码器未初始化"};
        }
        const auto span = recorded_span(pauses, slot->pending_since, stopped_at);
        const auto rate = measured_rate_arg(state->segment_frames.load(), span);
        last = encode_segment(*slot->encoder, rate);
        if (last) {
            const auto offset = recorded_span(pauses, slot->origin, slot->pending_since);
            slot->saved.push_back({*last, offset, span});
        }
        segments = slot->saved;
    }

    if (!last) {
        log::warn(kTarget, "编码失败: {}", last.error());
        // The segments saved before still get their sound; the WAV file stays for the user.
        if (wav && !segments.empty()) {
            (void)merge_sound(segments, *wav);
        }
        return Err{"编码失败: " + last.error()};
    }

    if (wav && merge_sound(segments, *wav)) {
        std::error_code ignored;
        fs::remove(*wav, ignored);
    }

    *state->current_encoder.lock() = EncoderSlot{};
    state->started_at.set(std::nullopt);

    const std::string final_path = path_text(*last);
    send_event(events, "recording-stopped", json_string(final_path));
    send_event(events, "recording-complete", json_string(final_path));
    return final_path;
}

}  // namespace zelvio
