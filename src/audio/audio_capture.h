#pragma once
// Capture of the default audio input device into a WAV file. The audio side never stops the
// video: every failure ends here as an error text or a log line (target "zelvio_lib::audio").

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "audio/wav_writer.h"
#include "lib/result.h"
#include "platform/audio_input.h"

namespace zelvio {

// The WAV writer of one capture, or its absence when the file could not be created. Shared by
// the starter and the stream's data callback; the last holder to let go finalises the file.
// Thread-safe: the writer is reached only through write_wav_samples.
class SharedWavWriter {
  public:
    explicit SharedWavWriter(std::optional<WavWriter> writer) : writer_(std::move(writer)) {}

  private:
    friend void write_wav_samples(SharedWavWriter& shared, std::span<const int16_t> samples);

    std::mutex mutex_;
    std::optional<WavWriter> writer_;
};

// Appends the block under the lock, as one piece. A sample that cannot be written is lost and
// the next one is tried; nothing is reported.
void write_wav_samples(SharedWavWriter& shared, std::span<const int16_t> samples);

// Data callbacks of the three formats that are taken. They run on the sound system's thread.
void on_audio_samples_f32(SharedWavWriter& shared, std::span<const float> samples);
void on_audio_samples_i16(SharedWavWriter& shared, std::span<const int16_t> samples);
void on_audio_samples_u16(SharedWavWriter& shared, std::span<const uint16_t> samples);

// Error callback: logs WARN "音频流错误: " and the sound system's text; the stream goes on.
void on_audio_stream_error(std::string_view message);

// Opens the default input device with its default configuration, creates the WAV file at
// `wav_path` and starts the stream. The running stream holds the writer: destroying it stops
// the capture and finalises the file before it returns. While `paused` is set, the blocks that
// arrive are dropped, so the file holds only the time that was not paused (null: never paused).
// Errors: "未找到音频输入设备", "获取音频配置失败: …", "不支持的音频格式", "创建音频流失败: …",
// "播放音频流失败: …"; after a failure a WAV file that was created is complete with no
// samples. Never throws.
Result<std::unique_ptr<platform::AudioInputStream>> start_audio_capture(
    const std::string& wav_path, std::shared_ptr<const std::atomic<bool>> paused = nullptr);

}  // namespace zelvio
