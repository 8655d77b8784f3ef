#include "recorder/audio_thread.h"

#include <chrono>
#include <thread>
#include <utility>

#include "lib/logging.h"

namespace zelvio {
namespace {
constexpr std::string_view kTarget = "zelvio_lib::recorder";
constexpr auto kStopPoll = std::chrono::milliseconds(50);
// How long the source may still take to deliver the sound from before the stop. Together with
// the poll it stays well inside the stop's wait before the merge.
constexpr auto kStopGrace = std::chrono::milliseconds(300);
}  // namespace

void audio_thread_main(std::string wav_path, std::shared_ptr<std::atomic<bool>> stop_flag,
                       RecordingClock clock) {
    log::info(kTarget, "音频线程启动: {}", wav_path);
    auto capture = start_audio_capture(wav_path, std::move(clock));
    if (!capture) {
        log::warn(kTarget, "音频采集启动失败（视频录制继续）: {}", capture.error());
        return;
    }
    while (!stop_flag->load()) {
        std::this_thread::sleep_for(kStopPoll);
    }
    // The flag is seen at most one poll after the stop; the merge cuts the sound at the
    // picture's end, so the little that runs past the stop never shows.
    capture->stop(std::chrono::steady_clock::now(), kStopGrace);
    log::info(kTarget, "音频线程结束，WAV 已 finalize: {}", wav_path);
}

}  // namespace zelvio
