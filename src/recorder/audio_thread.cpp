#include "recorder/audio_thread.h"

#include <chrono>
#include <thread>
#include <utility>

#include "lib/logging.h"
#include "platform/process.h"
#include "recorder/event_send.h"

namespace zelvio {
namespace {
constexpr std::string_view kTarget = "zelvio_lib::recorder";
constexpr auto kStopPoll = std::chrono::milliseconds(50);
// How long the source may still take to deliver the sound from before the stop. Together with
// the poll it stays well inside the stop's wait before the merge.
constexpr auto kStopGrace = std::chrono::milliseconds(300);

CaptureListener listener_for(const AudioThreadReport& report) {
    CaptureListener listener;
    if (report.progress) {
        std::shared_ptr<SoundProgress> progress = report.progress;
        listener.written = [progress](std::chrono::nanoseconds written) {
            progress->written_ns.store(written.count());
        };
    }
    listener.write_failed = [report](const std::string& reason) {
        // The stop tells the user with its answer; the recording goes on meanwhile.
        report_sound_failure(report, std::string(kSoundLostPrefix) + reason, false);
    };
    return listener;
}

void mark_ended(const AudioThreadReport& report) {
    if (report.progress) {
        report.progress->ended.store(true);
    }
}

}  // namespace

void report_sound_failure(const AudioThreadReport& report, const std::string& raw, bool notice) {
    // The sound system's and the file system's texts are not ours to trust as UTF-8.
    const std::string text = decode_utf8_lenient(raw);
    if (report.progress) {
        auto failure = report.progress->failure.lock();
        if (!failure->has_value()) {
            *failure = text;
        } else if (failure->value().find(text) == std::string::npos) {
            **failure += "；" + text;
        }
    }
    if (notice && report.events) {
        send_event(*report.events, "recording-notice", json_string(text));
    }
}

void audio_thread_main(std::string wav_path, std::shared_ptr<std::atomic<bool>> stop_flag,
                       RecordingClock clock, AudioThreadReport report) {
    log::info(kTarget, "音频线程启动: {}", wav_path);
    auto capture = start_audio_capture(wav_path, std::move(clock), listener_for(report));
    if (!capture) {
        log::warn(kTarget, "音频采集启动失败（视频录制继续）: {}", capture.error());
        // A recording that is already over (a start undone, an immediate stop) needs no
        // notice; its stop still finds the reason.
        report_sound_failure(report, std::string(kNoSoundPrefix) + capture.error(),
                             !stop_flag->load());
        mark_ended(report);
        return;
    }
    while (!stop_flag->load()) {
        // A stream that failed delivers nothing more: the file ends here, and the user hears
        // of it now rather than after a recording without sound.
        if (auto failed = capture->stream_failure()) {
            report_sound_failure(report, std::string(kSoundCutPrefix) + *failed, true);
            break;
        }
        std::this_thread::sleep_for(kStopPoll);
    }
    // The flag is seen at most one poll after the stop; the merge cuts the sound at the
    // picture's end, so the little that runs past the stop never shows.
    capture->stop(std::chrono::steady_clock::now(), kStopGrace);
    mark_ended(report);
    log::info(kTarget, "音频线程结束，WAV 已 finalize: {}", wav_path);
}

}  // namespace zelvio
