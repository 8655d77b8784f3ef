#include "recorder/audio_thread.h"

#include <chrono>
#include <thread>
#include <utility>

#include "audio/audio_capture.h"
#include "lib/logging.h"

namespace zelvio {
namespace {
constexpr std::string_view kTarget = "zelvio_lib::recorder";
constexpr auto kStopPoll = std::chrono::milliseconds(50);
}  // namespace

void audio_thread_main(std::string wav_path, std::shared_ptr<std::atomic<bool>> stop_flag,
                       std::shared_ptr<const std::atomic<bool>> paused) {
    log::info(kTarget, "音频线程启动: {}", wav_path);
    auto stream = start_audio_capture(wav_path, std::move(paused));
    if (!stream) {
        log::warn(kTarget, "音频采集启动失败（视频录制继续）: {}", stream.error());
        return;
    }
    while (!stop_flag->load()) {
        std::this_thread::sleep_for(kStopPoll);
    }
    // Dropping the stream waits for the sound system's thread to let go of the writer, which
    // finalises the WAV file before this returns.
    { auto running = std::move(*stream); }
    log::info(kTarget, "音频线程结束，WAV 已 finalize: {}", wav_path);
}

}  // namespace zelvio
