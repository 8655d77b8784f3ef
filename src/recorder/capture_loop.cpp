#include "recorder/capture_loop.h"

#include <thread>
#include <utility>
#include <vector>

#include "encoder/bmp_frame.h"
#include "encoder/file_names.h"
#include "lib/logging.h"
#include "recorder/event_send.h"
#include "recorder/frame_grab.h"
#include "recorder/pacing.h"
#include "recorder/recording_progress.h"
#include "recorder/segment_timing.h"

namespace zelvio {
namespace {

constexpr std::string_view kTarget = "zelvio_lib::recorder";
constexpr auto kPausePoll = std::chrono::milliseconds(100);
constexpr auto kGrabRetry = std::chrono::milliseconds(100);

using Clock = std::chrono::steady_clock;

// False once the recording has ended; waits while it is paused.
bool wait_while_paused(const RecorderState& state) {
    while (true) {
        if (!state.is_recording.load()) {
            return false;
        }
        if (!state.is_paused.load()) {
            return true;
        }
        std::this_thread::sleep_for(kPausePoll);
    }
}

Clock::duration loop_segment_length(const RecordConfig& settings, const RecorderState& state) {
    const int64_t override_ms = state.test_hooks.segment_length_ms.load();
    if (override_ms > 0) {
        return std::chrono::milliseconds(override_ms);
    }
    return segment_length(settings.segment_interval_min);
}

// Encodes the frames collected so far. A failed encode keeps its frames and the counter, so the
// next encode takes them along with the new ones and nothing is lost or mixed up.
// Spans are recorded time: the pauses inside them are cut out, as they are from the sound.
void run_segment_step(EventEmitter& events, RecorderState& state) {
    log::info(kTarget, "分段时间到，编码当前段");
    // Taken before the encoder lock, so this thread never holds two locks; every pause that
    // touches the segment began before `end`.
    const auto end = Clock::now();
    const std::vector<PauseSpan> pauses = state.pauses.get();
    std::optional<std::filesystem::path> saved;
    {
        auto slot = state.current_encoder.lock();
        if (!slot->encoder) {
            state.segment_frames.store(0);
            return;
        }
        const auto span = recorded_span(pauses, slot->pending_since, end);
        const auto rate = measured_rate_arg(state.segment_frames.load(), span);
        auto result = encode_segment(*slot->encoder, rate);
        if (result) {
            const auto offset = recorded_span(pauses, slot->origin, slot->pending_since);
            slot->saved.push_back({*result, offset, span});
            slot->pending_since = Clock::now();
            state.segment_frames.store(0);
            saved = std::move(*result);
        }
    }
    if (saved) {
        const std::string path = path_text(*saved);
        log::info(kTarget, "分段已保存: {}", path);
        send_event(events, "segment-saved", json_string(path));
    }
}

}  // namespace

void run_capture_loop(EventEmitter& events, RecorderState& state) {
    const RecordConfig settings = copy_settings(*state.settings.lock());
    const auto interval = frame_interval(settings.fps);
    const auto crop =
        crop_rule(settings.resolution, settings.capture_mode, settings.capture_region);
    const auto length = loop_segment_length(settings, state);
    auto segment_start = Clock::now();

    while (wait_while_paused(state)) {
        if (length > Clock::duration::zero()) {
            const auto now = Clock::now();
            const auto since = now > segment_start ? now - segment_start : Clock::duration::zero();
            if (since >= length) {
                run_segment_step(events, state);
                segment_start = Clock::now();
            }
        }

        const auto frame_start = Clock::now();
        auto frame = grab_frame(settings.monitor_id, crop);
        if (!frame) {
            log::warn(kTarget, "帧采集失败: {}", frame.error());
            std::this_thread::sleep_for(kGrabRetry);
            continue;
        }

        const auto number = static_cast<uint32_t>(state.segment_frames.fetch_add(1));
        {
            auto slot = state.current_encoder.lock();
            if (slot->encoder) {
                auto written = write_bmp_frame(*slot->encoder, number, *frame);
                if (!written) {
                    log::warn(kTarget, "帧写入失败: {}", written.error());
                }
            }
        }

        const auto started_at = state.started_at.get();
        const RecordingProgress progress{elapsed_whole_secs(started_at, Clock::now()), number};
        send_event(events, "recording-progress", write_recording_progress(progress));

        const auto delay = pacing_delay(Clock::now() - frame_start, interval);
        if (delay > Clock::duration::zero()) {
            std::this_thread::sleep_for(delay);
        }
    }
}

void recorder_thread_main(std::shared_ptr<EventEmitter> events,
                          std::shared_ptr<RecorderState> state) {
    try {
        run_capture_loop(*events, *state);
    } catch (const std::exception& e) {
        log::error(kTarget, "采集线程异常结束: {}", e.what());
    }
    events.reset();
    state.reset();
}

}  // namespace zelvio
