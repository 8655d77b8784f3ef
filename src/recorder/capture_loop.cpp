#include "recorder/capture_loop.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "encoder/bmp_frame.h"
#include "encoder/file_names.h"
#include "lib/logging.h"
#include "platform/temp_dirs.h"
#include "recorder/event_send.h"
#include "recorder/frame_grab.h"
#include "recorder/pacing.h"
#include "recorder/recording_control.h"
#include "recorder/recording_progress.h"
#include "recorder/segment_timing.h"
#include "recorder/segment_worker.h"

namespace zelvio {
namespace {

constexpr std::string_view kTarget = "zelvio_lib::recorder";
constexpr auto kPausePoll = std::chrono::milliseconds(100);
constexpr auto kGrabRetry = std::chrono::milliseconds(100);
// Seconds of frames the temporary folder must still hold before a segment is handed over early.
constexpr uint64_t kSpareSeconds = 2;

namespace fs = std::filesystem;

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

// Hands the frames collected so far to the background encoder and switches the capture to a
// fresh folder; returns at once. The next segment's stretch begins exactly where this one
// ends, so no recorded time falls between two files. Spans are recorded time: the pauses
// inside them are cut out, as they are from the sound. A segment without frames stays where it
// is and its stretch goes on into the next one.
void run_segment_step(const std::shared_ptr<EventEmitter>& events, RecorderState& state) {
    // Taken before the encoder lock, so this thread never holds two locks of the state; every
    // pause that touches the segment began before `end`.
    const auto end = Clock::now();
    const std::vector<PauseSpan> pauses = state.pauses.get();
    auto slot = state.current_encoder.lock();
    const uint64_t frames = state.segment_frames.load();
    if (!slot->encoder || slot->frames_dir.empty()) {
        state.segment_frames.store(0);
        return;
    }
    if (frames == 0) {
        return;
    }
    const fs::path fresh =
        slot->encoder->frames_dir.parent_path() / ("frames-" + std::to_string(slot->folders + 1));
    std::error_code ec;
    fs::create_directories(fresh, ec);
    if (ec) {
        // The frames stay where they are and go into the next file.
        log::warn(kTarget, "创建帧目录失败: {}", ec.message());
        return;
    }
    SegmentJob job;
    job.frames_dir = std::exchange(slot->frames_dir, fresh);
    job.frames = frames;
    job.offset = recorded_span(pauses, slot->origin, slot->pending_since);
    job.length = recorded_span(pauses, slot->pending_since, end);
    slot->folders += 1;
    slot->pending_since = end;
    state.segment_frames.store(0);
    if (!slot->worker) {
        slot->worker = make_segment_worker(*slot, events);
    }
    SegmentEncodeWorker::hand_over(slot->worker, std::move(job));
}

enum class SpaceAnswer { write, step_early, stop };

// What to do about the temporary folder's space before the next frame is written: go on, hand
// the frames over early so their encode frees them, or stop when nothing that can be freed
// would make room (another program filled the disk, or the encodes fail).
SpaceAnswer check_space(RecorderState& state, const fs::path& root, uint64_t frame_bytes,
                        uint32_t fps, bool write_failed_for_space) {
    const auto space = file_system_space(root);
    if (!space && !write_failed_for_space) {
        return SpaceAnswer::write;
    }
    // A small file system gets steps at half its size instead, so it is still recorded.
    uint64_t reserve = frame_bytes * std::max<uint32_t>(fps, 1) * kSpareSeconds;
    if (space) {
        reserve = std::min(reserve, space->total / 2);
    }
    const uint64_t free = space ? space->free : 0;
    if (!write_failed_for_space && free >= reserve) {
        return SpaceAnswer::write;
    }
    std::shared_ptr<SegmentEncodeWorker> worker = state.current_encoder.lock()->worker;
    if (worker && worker->busy()) {
        // Its encode ends by freeing its frames; write what still fits meanwhile.
        return SpaceAnswer::write;
    }
    if (worker && worker->has_failed()) {
        return SpaceAnswer::stop;
    }
    const uint64_t ours = state.segment_frames.load() * frame_bytes;
    if (ours == 0 || free + ours < reserve) {
        return SpaceAnswer::stop;
    }
    return SpaceAnswer::step_early;
}

}  // namespace

bool run_capture_loop(const std::shared_ptr<EventEmitter>& events, RecorderState& state) {
    const RecordConfig settings = copy_settings(*state.settings.lock());
    const auto interval = frame_interval(settings.fps);
    const auto crop =
        crop_rule(settings.resolution, settings.capture_mode, settings.capture_region);
    const auto length = loop_segment_length(settings, state);
    auto segment_start = Clock::now();
    fs::path temp_root;
    {
        auto slot = state.current_encoder.lock();
        if (slot->encoder) {
            temp_root = slot->encoder->frames_dir.parent_path();
        }
    }
    // The size of the last frame file, for the space its successors need.
    uint64_t frame_bytes = 0;
    bool write_failed_for_space = false;

    while (wait_while_paused(state)) {
        if (length > Clock::duration::zero()) {
            const auto now = Clock::now();
            const auto since = now > segment_start ? now - segment_start : Clock::duration::zero();
            if (since >= length) {
                log::info(kTarget, "分段时间到，编码当前段");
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
        frame_bytes = bmp_layout(frame->width, frame->height).file_size;

        if (!temp_root.empty()) {
            switch (
                check_space(state, temp_root, frame_bytes, settings.fps, write_failed_for_space)) {
                case SpaceAnswer::write:
                    break;
                case SpaceAnswer::step_early:
                    log::warn(kTarget, "临时目录空间不足，提前编码当前分段");
                    run_segment_step(events, state);
                    segment_start = Clock::now();
                    break;
                case SpaceAnswer::stop:
                    log::warn(kTarget, "临时目录空间不足且无法腾出，录制自动停止");
                    return true;
            }
        }

        const auto number = static_cast<uint32_t>(state.segment_frames.fetch_add(1));
        write_failed_for_space = false;
        {
            auto slot = state.current_encoder.lock();
            if (slot->encoder && !slot->frames_dir.empty()) {
                int error = 0;
                auto written = write_bmp_frame(slot->frames_dir, number, *frame, &error);
                if (!written) {
                    log::warn(kTarget, "帧写入失败: {}", written.error());
                    // The next frame takes this number, so FFmpeg's sequence has no hole.
                    state.segment_frames.store(number);
                    write_failed_for_space = error == ENOSPC || error == EDQUOT;
                }
            }
        }

        const auto started_at = state.started_at.get();
        const RecordingProgress progress{elapsed_whole_secs(started_at, Clock::now()), number};
        send_event(*events, "recording-progress", write_recording_progress(progress));

        const auto delay = pacing_delay(Clock::now() - frame_start, interval);
        if (delay > Clock::duration::zero()) {
            std::this_thread::sleep_for(delay);
        }
    }
    return false;
}

void recorder_thread_main(std::shared_ptr<EventEmitter> events,
                          std::shared_ptr<RecorderState> state) {
    try {
        if (run_capture_loop(events, *state)) {
            // The same stop as the user's: last frames encoded, sound merged, events sent.
            (void)stop_recording(state, *events, StopCause::out_of_space);
        }
    } catch (const std::exception& e) {
        log::error(kTarget, "采集线程异常结束: {}", e.what());
    }
    events.reset();
    state.reset();
}

}  // namespace zelvio
