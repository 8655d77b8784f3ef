#include "recorder/recording_control.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "encoder/bmp_frame.h"
#include "encoder/file_names.h"
#include "encoder/output_folder.h"
#include "lib/logging.h"
#include "platform/temp_dirs.h"
#include "recorder/audio_thread.h"
#include "recorder/capture_loop.h"
#include "recorder/event_send.h"
#include "recorder/frame_grab.h"
#include "recorder/named_thread.h"
#include "recorder/pacing.h"
#include "recorder/segment_timing.h"
#include "recorder/segment_worker.h"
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

// Starts the audio thread; a thread that cannot be started leaves the recording without sound,
// and the user is told. The WAV file runs on the picture's clock: the same origin as the
// segment offsets, and the same pauses cut out.
void start_audio(const std::shared_ptr<RecorderState>& state, const fs::path& temp_root,
                 const std::shared_ptr<EventEmitter>& events) {
    const fs::path wav = temp_root / ("audio_" + random_uuid_v4() + ".wav");
    const std::string wav_text = path_text(wav);
    auto flag = std::make_shared<std::atomic<bool>>(false);
    state->audio_stop.set(flag);
    state->wav_path.set(wav_text);
    AudioThreadReport report{std::make_shared<SoundProgress>(wav_text), events};
    RecordingClock clock;
    {
        auto slot = state->current_encoder.lock();
        clock.origin = slot->origin;
        slot->sound = report.progress;
    }
    std::shared_ptr<Guarded<std::vector<PauseSpan>>> pauses(state, &state->pauses);
    clock.pauses = [pauses] { return pauses->get(); };
    auto started =
        start_detached_thread("zelvio-audio", [wav_text, flag, clock = std::move(clock), report] {
            audio_thread_main(wav_text, flag, clock, report);
        });
    if (!started) {
        log::warn(kTarget, "音频采集启动失败（视频录制继续）: 启动音频线程失败: {}",
                  started.error());
        report_sound_failure(
            report, std::string(kNoSoundPrefix) + "启动音频线程失败: " + started.error(), true);
        report.progress->ended.store(true);
    }
}

// Clears the stop's mark however the stop ends.
class StoppingGuard {
  public:
    explicit StoppingGuard(RecorderState& state) : state_(&state) {}
    StoppingGuard(const StoppingGuard&) = delete;
    StoppingGuard& operator=(const StoppingGuard&) = delete;
    ~StoppingGuard() { release(); }
    void release() {
        if (state_ != nullptr) {
            state_->stopping.store(false);
            state_->stopping.notify_all();
            state_ = nullptr;
        }
    }

  private:
    RecorderState* state_;
};

std::string folder_list(const std::vector<fs::path>& folders) {
    std::string text;
    for (const auto& folder : folders) {
        if (!text.empty()) {
            text += ", ";
        }
        text += path_text(folder);
    }
    return text;
}

// The start of a failed stop's answer: where the user finds what could not be saved.
std::string kept_files_text(const std::vector<fs::path>& frames,
                            const std::optional<std::string>& wav) {
    std::string text = "编码失败（帧文件保留在 " + folder_list(frames);
    if (wav) {
        text += "，音频文件保留在 " + *wav;
    }
    return text + "）";
}

// What a stop could not do for the recording, gathered for the user.
struct StopReport {
    StopCause cause = StopCause::asked;
    std::vector<fs::path> saved;
    std::vector<fs::path> kept_frames;
    std::vector<fs::path> without_sound;
    std::optional<std::string> kept_wav;
    std::optional<std::string> sound_failure;
    uint64_t frames_not_written = 0;
    bool last_failed = false;
};

// The one notice of a stop that did not save everything (or that the recording made of itself
// for lack of space): which files were saved, and what was kept where. Nothing when all went
// well.
std::optional<std::string> notice_text(const StopReport& report) {
    const bool lost_something = !report.kept_frames.empty() || !report.without_sound.empty() ||
                                report.sound_failure.has_value() || report.last_failed ||
                                report.frames_not_written > 0;
    if (!lost_something && report.cause != StopCause::out_of_space) {
        return std::nullopt;
    }
    std::vector<std::string> lines;
    if (report.cause == StopCause::out_of_space) {
        lines.emplace_back("临时目录空间不足，录制已自动停止");
    } else {
        lines.emplace_back("录制已停止，但有内容未能保存为视频");
    }
    lines.push_back("已保存的文件: " +
                    (report.saved.empty() ? std::string("无") : folder_list(report.saved)));
    if (!report.kept_frames.empty()) {
        lines.push_back("未能编码的帧文件保留在: " + folder_list(report.kept_frames));
    }
    if (!report.without_sound.empty()) {
        lines.push_back("没有声音的文件: " + folder_list(report.without_sound));
    }
    if (report.frames_not_written > 0) {
        lines.push_back(
            fmt::format("{} 帧画面未能写入（以前一帧代替）", report.frames_not_written));
    }
    if (report.sound_failure) {
        lines.push_back("录音出错: " + *report.sound_failure);
    }
    if (report.kept_wav) {
        lines.push_back("音频文件保留在: " + *report.kept_wav);
    }
    std::string text;
    for (const auto& line : lines) {
        if (!text.empty()) {
            text += "\n";
        }
        text += line;
    }
    return text;
}

// Gives each segment file its own stretch of the WAV file; answers the files left without.
std::vector<fs::path> merge_sound(const std::vector<SavedSegment>& segments,
                                  const std::string& wav) {
    std::vector<fs::path> without;
    for (const auto& segment : segments) {
        const AudioSlice slice{seconds_of(segment.offset), seconds_of(segment.length)};
        auto merged = merge_audio(segment.file, wav, slice);
        if (merged) {
            log::info(kTarget, "音频合并完成: {}", path_text(*merged));
        } else {
            without.push_back(segment.file);
            log::warn(kTarget, "音频合并失败（保留无音频视频）: {}", merged.error());
        }
    }
    return without;
}

}  // namespace

Result<std::string> start_recording(AppState& app, std::shared_ptr<RecorderState> state,
                                    std::shared_ptr<EventEmitter> events) {
    if (state->is_recording.load()) {
        return Err{"已在录制中"};
    }
    if (state->stopping.load()) {
        return Err{"上一次录制仍在保存，请稍后再开始"};
    }
    RecordConfig settings = current_settings(app);
    if (settings.fps == 0) {
        return Err{std::string(kZeroFpsError)};
    }
    // Found out now rather than at the stop, when the whole recording would be lost.
    if (auto usable = check_output_folder(settings.output_dir); !usable) {
        return Err{usable.error()};
    }
    // A start that cannot grab its picture would answer that it records and then fail every
    // frame until the stop; the grab's reason is told now, before anything of it is made.
    if (auto grabbed = trial_grab(settings); !grabbed) {
        return Err{grabbed.error()};
    }
    state->settings.set(copy_settings(settings));

    log::info(kTarget, "开始录制: mode={}, region={}", settings.capture_mode,
              region_debug_form(settings.capture_region));

    // Ours alone: another user of the machine must not be able to receive the screen and the
    // sound through a folder or link planted in the shared temporary folder.
    auto private_root = private_temp_dir(large_temp_root(), "zelvio");
    if (!private_root) {
        return Err{"创建帧目录失败: " + private_root.error()};
    }
    const fs::path temp_root = *private_root;
    const fs::path frames_dir = temp_root / random_uuid_v4() / "frames";
    auto encoder = create_encoder(frames_dir, settings.output_dir, settings.codec, settings.fps);
    if (!encoder) {
        return Err{encoder.error()};
    }

    StartUndo undo;
    {
        const auto now = Clock::now();
        EncoderSlot fresh;
        fresh.frames_dir = encoder->frames_dir;
        fresh.encoder = std::make_shared<Encoder>(std::move(*encoder));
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
    state->frames_not_written.store(0);
    undo.pauses = state->pauses.take();
    undo.started_at = state->started_at.get();
    state->started_at.set(Clock::now());

    if (settings.record_system_audio || settings.record_microphone) {
        start_audio(state, temp_root, events);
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

Result<std::string> stop_recording(std::shared_ptr<RecorderState> state, EventEmitter& events,
                                   StopCause cause) {
    if (state->stopping.exchange(true)) {
        // A stop already runs (the recording stopped itself): let it finish before answering,
        // so that a quit does not end the program under its final encode.
        state->stopping.wait(true);
        return Err{"未在录制"};
    }
    StoppingGuard stopping{*state};
    if (!state->is_recording.load()) {
        return Err{"未在录制"};
    }
    log::info(kTarget, "停止录制");
    state->is_recording.store(false);
    // A pause still open here ends the recorded time at its beginning.
    const std::vector<PauseSpan> pauses = state->pauses.get();

    std::optional<std::string> wav = state->wav_path.take();
    if (auto flag = state->audio_stop.take()) {
        flag->store(true);
    }

    std::this_thread::sleep_for(kStopWait);

    // Taking the folder out makes a frame still under way write nothing, so the last encode
    // reads a folder nobody writes to; the lock is not held while FFmpeg runs.
    std::shared_ptr<Encoder> encoder;
    std::shared_ptr<SegmentEncodeWorker> worker;
    std::shared_ptr<SoundProgress> sound;
    fs::path frames_dir;
    SteadyDuration offset{};
    SteadyDuration span{};
    {
        auto slot = state->current_encoder.lock();
        if (!slot->encoder) {
            return Err{"编码器未初始化"};
        }
        encoder = slot->encoder;
        worker = std::move(slot->worker);
        sound = slot->sound;
        frames_dir = std::exchange(slot->frames_dir, fs::path());
        // The segment began on a slot boundary and holds one frame for every slot since.
        offset = nearest_slot_start(recorded_span(pauses, slot->origin, slot->pending_since),
                                    encoder->fps);
        span = slot_start(state->segment_frames.load(), encoder->fps);
    }
    if (!wav && sound) {
        wav = sound->wav_path;
    }

    SegmentWorkResult done;
    if (worker) {
        done = worker->finish();
    }
    std::vector<SavedSegment> segments = std::move(done.saved);
    std::vector<fs::path> kept_frames;
    for (const auto& job : done.kept) {
        kept_frames.push_back(job.frames_dir);
    }

    // A stop right after a segment step finds no new frame: the last segment is the last file.
    std::error_code ec;
    const bool new_frames = fs::exists(frames_dir / frame_file_name(0), ec);
    Result<fs::path> last = Err{""};
    if (new_frames || segments.empty()) {
        const std::optional<std::string> rate;  // the set rate: every frame is one slot of it
        last = encode_segment_folder(*encoder, take_segment_number(*encoder), frames_dir, rate);
        if (last) {
            segments.push_back({*last, offset, span});
        } else {
            kept_frames.push_back(frames_dir);
        }
    } else {
        fs::remove_all(frames_dir, ec);
        last = segments.back().file;
    }

    // The recording is over either way; the next start begins afresh.
    *state->current_encoder.lock() = EncoderSlot{};
    state->started_at.set(std::nullopt);

    StopReport report;
    report.cause = cause;
    report.kept_frames = kept_frames;
    report.last_failed = !last;
    report.frames_not_written = state->frames_not_written.load();
    if (sound) {
        report.sound_failure = sound->failure.get();
    }
    // The background encoder gave its files their sound as it went; only the rest is merged
    // here, the last file at least.
    if (wav) {
        std::vector<SavedSegment> unsounded;
        for (const auto& segment : segments) {
            if (std::find(done.with_sound.begin(), done.with_sound.end(), segment.file) ==
                done.with_sound.end()) {
                unsounded.push_back(segment);
            }
        }
        report.without_sound = merge_sound(unsounded, *wav);
        std::error_code ignored;
        if (report.without_sound.empty() && kept_frames.empty()) {
            fs::remove(*wav, ignored);
        } else if (fs::exists(*wav, ignored)) {
            // Named only when there is one: a sound capture that never began wrote none.
            report.kept_wav = wav;
        }
    }
    for (const auto& segment : segments) {
        report.saved.push_back(segment.file);
    }
    if (kept_frames.empty()) {
        // The recording's own folder goes once every frame folder in it is gone.
        std::error_code ignored;
        fs::remove(encoder->frames_dir.parent_path(), ignored);
    }
    const auto notice = notice_text(report);

    if (!last) {
        log::warn(kTarget, "编码失败: {}", last.error());
        // Released before the events, so a start they prompt is not refused as still saving.
        stopping.release();
        // Every window leaves the recording, whoever asked for the stop (the tray and the
        // hotkey show no answer); no file to name, so no "recording-complete".
        send_event(events, "recording-stopped", "null");
        if (notice) {
            send_event(events, "recording-notice", json_string(*notice));
        }
        return Err{kept_files_text(kept_frames, wav) + ": " + last.error()};
    }
    if (!kept_frames.empty()) {
        log::warn(kTarget, "分段编码失败，帧文件保留在: {}", folder_list(kept_frames));
    }

    // Before the events, as above.
    stopping.release();
    const std::string final_path = path_text(*last);
    send_event(events, "recording-stopped", json_string(final_path));
    send_event(events, "recording-complete", json_string(final_path));
    // After the state events, so every window has left the recording when it is shown, and
    // before the answer, so the page that asked knows it has been told.
    if (notice) {
        send_event(events, "recording-notice", json_string(*notice));
    }
    return final_path;
}

}  // namespace zelvio
