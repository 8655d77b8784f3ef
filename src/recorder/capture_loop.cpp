#include "recorder/capture_loop.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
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
// Not a frame file name FFmpeg reads: the last picture of the segment before, kept in a
// fresh folder so that the slots before its first grab can show it.
constexpr std::string_view kCarriedPicture = "carried.bmp";
constexpr std::string_view kHeldForSpace = "临时目录空间不足，等待分段编码腾出空间";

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

// A second name for the picture in `from`: no data is written. A file system that allows no
// more links to it gets a copy, which later links then share.
bool link_picture(fs::path& from, const fs::path& to, bool& copied) {
    copied = false;
    if (::link(from.c_str(), to.c_str()) == 0) {
        return true;
    }
    if (errno == EEXIST) {
        ::unlink(to.c_str());
        if (::link(from.c_str(), to.c_str()) == 0) {
            return true;
        }
    }
    if (errno != EMLINK) {
        return false;
    }
    std::error_code ec;
    if (!fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec)) {
        return false;
    }
    from = to;
    copied = true;
    return true;
}

// Frames that could not be written, counted per run of failures: the first is named at once,
// the count when the run ends, rather than a line for every frame.
class WriteFailures {
  public:
    explicit WriteFailures(std::atomic<uint64_t>& total) : total_(total) {}
    void failed(const std::string& reason) {
        total_.fetch_add(1);
        if (count_ > 0 && reason == reason_) {
            ++count_;
            return;
        }
        flush();
        reason_ = reason;
        count_ = 1;
        log::warn(kTarget, "帧写入失败: {}", reason_);
    }
    void flush() {
        if (count_ > 0) {
            log::warn(kTarget, "帧写入失败共 {} 帧（以前一帧代替）: {}", count_, reason_);
        }
        count_ = 0;
    }

  private:
    std::atomic<uint64_t>& total_;
    std::string reason_;
    uint64_t count_ = 0;
};

// One recording's capture: the frame slots on the recording's clock and the frame files that
// fill them. Slot n of the recording is frame n - first_slot of the segment that holds it.
class Capture {
  public:
    Capture(const std::shared_ptr<EventEmitter>& events, RecorderState& state)
        : events_(events), state_(state), failures_(state.frames_not_written) {}

    bool run();

  private:
    Clock::duration recorded_now() const {
        return recorded_span(state_.pauses.get(), origin_, Clock::now());
    }

    // Fills the segment's slots before `until` with the last picture; false when one cannot be
    // (the slots after it then wait, so the folder's sequence never has a hole). Called under
    // the encoder lock with the segment's folder.
    bool fill_until(const fs::path& dir, uint64_t until);
    void write_frame(uint64_t slot, const RgbFrame& frame, bool write);
    void segment_step(Clock::duration recorded);
    SpaceAnswer check_space();

    const std::shared_ptr<EventEmitter>& events_;
    RecorderState& state_;
    uint32_t fps_ = 1;
    Clock::time_point origin_{};
    fs::path temp_root_;
    std::optional<bool> shares_output_;

    // The segment being filled.
    uint64_t first_slot_ = 0;
    uint64_t filled_ = 0;   // its frame files 0 .. filled_ - 1 exist
    uint64_t written_ = 0;  // of them, the ones that hold data of their own
    uint64_t next_slot_ = 0;
    fs::path last_picture_;  // the file of the last picture, for the links
    // A grab reached the segment: one that none reached (the screen went away) is not made
    // up of the picture before it.
    bool grabbed_ = false;

    uint64_t frame_bytes_ = 0;
    bool out_of_space_ = false;
    WriteFailures failures_;
};

bool Capture::fill_until(const fs::path& dir, uint64_t until) {
    while (first_slot_ + filled_ < until) {
        if (last_picture_.empty()) {
            return false;
        }
        bool copied = false;
        const fs::path to = dir / frame_file_name(static_cast<uint32_t>(filled_));
        if (!link_picture(last_picture_, to, copied)) {
            return false;
        }
        written_ += copied ? 1 : 0;
        ++filled_;
    }
    return true;
}

void Capture::write_frame(uint64_t slot, const RgbFrame& frame, bool write) {
    auto enc = state_.current_encoder.lock();
    const fs::path dir = enc->frames_dir;
    if (!enc->encoder || dir.empty()) {
        return;
    }
    const uint64_t number = slot - first_slot_;
    const fs::path file = dir / frame_file_name(static_cast<uint32_t>(number));
    const bool leading = last_picture_.empty();
    grabbed_ = true;
    if (!leading && !fill_until(dir, slot)) {
        failures_.failed("无法补齐前面的帧: " + std::string(std::strerror(errno)));
        return;
    }
    if (write) {
        // A name that a link holds must not be written through: that would change the
        // picture of every slot sharing it.
        ::unlink(file.c_str());
        int error = 0;
        auto written = write_bmp_frame(file, frame, &error);
        if (written) {
            failures_.flush();
            out_of_space_ = false;
            last_picture_ = file;
            ++written_;
            if (leading) {
                // The first picture of the recording stands in for the slots before it.
                fill_until(dir, slot);
            }
            if (first_slot_ + filled_ == slot) {
                filled_ = number + 1;
            }
            state_.segment_frames.store(filled_);
            return;
        }
        out_of_space_ = error == ENOSPC || error == EDQUOT;
        failures_.failed(written.error());
    } else {
        failures_.failed(std::string(kHeldForSpace));
    }
    // The slot shows the picture before it, so the frames after it keep their moments.
    fill_until(dir, slot + 1);
    state_.segment_frames.store(filled_);
}

// Hands the frames collected so far to the background encoder and switches the capture to a
// fresh folder; returns at once. The segment ends on a slot boundary, at `recorded` or at the
// end of the last slot grabbed if that is later; the slots before it that no grab reached show
// the last picture. The next segment's stretch begins exactly there, so no recorded time falls
// between two files. A segment that no grab reached stays where it is and its stretch goes on
// into the next one.
void Capture::segment_step(Clock::duration recorded) {
    // Read before the encoder lock, so this thread never holds two locks of the state.
    const std::vector<PauseSpan> pauses = state_.pauses.get();
    auto slot = state_.current_encoder.lock();
    if (!slot->encoder || slot->frames_dir.empty()) {
        return;
    }
    if (!grabbed_) {
        return;
    }
    uint64_t end = std::max(next_slot_, slot_at(recorded, fps_));
    fill_until(slot->frames_dir, end);
    end = first_slot_ + filled_;
    if (filled_ == 0) {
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
    failures_.flush();
    fs::path carried = fresh / kCarriedPicture;
    bool copied = false;
    if (last_picture_.empty() || !link_picture(last_picture_, carried, copied)) {
        carried.clear();
    }
    SegmentJob job;
    job.frames_dir = std::exchange(slot->frames_dir, fresh);
    job.frames = filled_;
    job.offset = slot_start(first_slot_, fps_);
    job.length = slot_start(end, fps_) - job.offset;
    slot->folders += 1;
    slot->pending_since = clock_time_at(pauses, origin_, slot_start(end, fps_));
    first_slot_ = end;
    next_slot_ = std::max(next_slot_, end);
    filled_ = 0;
    grabbed_ = false;
    written_ = copied ? 1 : 0;
    last_picture_ = carried;
    state_.segment_frames.store(0);
    if (!slot->worker) {
        slot->worker = make_segment_worker(*slot, events_);
    }
    SegmentEncodeWorker::hand_over(slot->worker, std::move(job));
}

SpaceAnswer Capture::check_space() {
    const auto space = file_system_space(temp_root_);
    if (!space && !out_of_space_) {
        return SpaceAnswer::write;
    }
    SpaceFacts facts;
    if (space) {
        facts.free = space->free;
        facts.total = space->total;
    }
    facts.frame_bytes = frame_bytes_;
    facts.fps = fps_;
    facts.segment_frames = filled_;
    facts.segment_written = written_;
    facts.shares_output = shares_output_.value_or(true);
    facts.last_write_out_of_space = out_of_space_;
    std::shared_ptr<SegmentEncodeWorker> worker = state_.current_encoder.lock()->worker;
    if (worker) {
        facts.encode_running = worker->busy();
        facts.encode_failed = worker->has_failed();
        if (const auto last = worker->last_encode()) {
            facts.encoded_frames = last->frames;
            facts.encode_took = last->took;
            facts.encoded_bytes = last->file_bytes;
            facts.largest_segment_bytes = last->largest_file_bytes;
        }
    }
    return space_answer(facts);
}

bool Capture::run() {
    const RecordConfig settings = copy_settings(*state_.settings.lock());
    fps_ = std::max<uint32_t>(settings.fps, 1);
    const auto crop =
        crop_rule(settings.resolution, settings.capture_mode, settings.capture_region);
    auto segment_start = Clock::now();
    {
        auto slot = state_.current_encoder.lock();
        origin_ = slot->origin;
        if (slot->encoder) {
            temp_root_ = slot->encoder->frames_dir.parent_path();
            shares_output_ = same_file_system(temp_root_, slot->encoder->output_dir);
        }
    }

    bool out_of_space = false;
    while (wait_while_paused(state_)) {
        if (const auto length = loop_segment_length(settings, state_);
            length > Clock::duration::zero()) {
            const auto now = Clock::now();
            const auto since = now > segment_start ? now - segment_start : Clock::duration::zero();
            if (since >= length) {
                log::info(kTarget, "分段时间到，编码当前段");
                // The slot under way still shows the last picture; the next segment begins
                // with the next slot, whose frame is its frame 0.
                segment_step(slot_start(slot_at(recorded_now(), fps_) + 1, fps_));
                segment_start = Clock::now();
            }
        }

        // A frame that comes early waits for its slot.
        const auto wait = wait_for_slot(recorded_now(), next_slot_, fps_);
        if (wait > Clock::duration::zero()) {
            std::this_thread::sleep_for(wait);
        }
        auto frame = grab_frame(settings.monitor_id, crop);
        if (!frame) {
            log::warn(kTarget, "帧采集失败: {}", frame.error());
            std::this_thread::sleep_for(kGrabRetry);
            continue;
        }
        // The picture is the screen as the grab's answer came: a server that held the grab
        // answers with what it shows when it wakes.
        const uint64_t slot = std::max(next_slot_, slot_at(recorded_now(), fps_));
        frame_bytes_ = bmp_layout(frame->width, frame->height).file_size;

        bool write = true;
        if (!temp_root_.empty()) {
            switch (check_space()) {
                case SpaceAnswer::write:
                    break;
                case SpaceAnswer::hold:
                    write = false;
                    break;
                case SpaceAnswer::step_early:
                    log::warn(kTarget, "临时目录空间不足，提前编码当前分段");
                    segment_step(slot_start(slot, fps_));
                    segment_start = Clock::now();
                    break;
                case SpaceAnswer::stop:
                    log::warn(kTarget, "临时目录空间不足且无法腾出，录制自动停止");
                    out_of_space = true;
                    break;
            }
        }
        if (out_of_space) {
            break;
        }
        write_frame(slot, *frame, write);
        next_slot_ = slot + 1;

        const auto started_at = state_.started_at.get();
        const RecordingProgress progress{elapsed_whole_secs(started_at, Clock::now()),
                                         static_cast<uint32_t>(slot - first_slot_)};
        send_event(*events_, "recording-progress", write_recording_progress(progress));
    }

    // The slots up to the stop show the last picture, so the last file lasts the recorded time
    // however long the last grab took; a stop that already took the folder gets nothing more.
    if (grabbed_) {
        const auto recorded = recorded_now();
        auto enc = state_.current_encoder.lock();
        if (enc->encoder && !enc->frames_dir.empty()) {
            fill_until(enc->frames_dir, slot_at(recorded, fps_));
            state_.segment_frames.store(filled_);
        }
    }
    failures_.flush();
    return out_of_space;
}

}  // namespace

bool run_capture_loop(const std::shared_ptr<EventEmitter>& events, RecorderState& state) {
    Capture capture(events, state);
    return capture.run();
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
