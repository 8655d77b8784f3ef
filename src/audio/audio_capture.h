#pragma once
// Capture of the default audio input device into a WAV file. The audio side never stops the
// video: every failure ends here as an error text or a log line (target "zelvio_lib::audio").

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "audio/sound_timeline.h"
#include "audio/wav_writer.h"
#include "lib/result.h"
#include "platform/audio_input.h"

namespace zelvio {

// The recording's clock as the sound needs it: the moment its time starts, and its pauses so
// far (asked for afresh with every block; none when not given).
struct RecordingClock {
    SoundClock::time_point origin = SoundClock::now();
    std::function<std::vector<PauseSpan>()> pauses;
};

// What a capture tells its owner while it runs. Each is called at most from one thread at a
// time, with the capture's own lock held: it must be quick and take no lock the capture's
// callers hold. Either may be empty.
struct CaptureListener {
    // The recorded time from the clock's origin (without the clock: from the first sample)
    // through which the WAV file holds the sound and its header describes it. Grows only.
    std::function<void(std::chrono::nanoseconds written)> written;
    // Part of the sound could not be written (the system's text); its stretch is silent.
    // Called once per capture.
    std::function<void(const std::string& reason)> write_failed;
};

// The WAV writer of one capture, or its absence when the file could not be created, with the
// timeline that places the blocks in it. Shared by the capture and the stream's data callback;
// the last holder to let go finalises the file. Thread-safe: the writer is reached only through
// the functions below, each under the lock.
class SharedWavWriter {
  public:
    // Without a clock the blocks are appended as they come.
    explicit SharedWavWriter(std::optional<WavWriter> writer,
                             std::optional<RecordingClock> clock = std::nullopt,
                             WavSpec spec = {1, 1}, CaptureListener listener = {});
    ~SharedWavWriter();

  private:
    friend void write_wav_samples(SharedWavWriter& shared, std::span<const int16_t> samples);
    friend void place_wav_samples(SharedWavWriter& shared, std::span<const int16_t> samples,
                                  const platform::AudioBlockInfo& info);
    friend class AudioCapture;

    // Tells the listener what changed in the file. Call with the lock held.
    void report();
    // Finalises the file and tells the listener. Call with the lock held.
    void finalize();

    std::mutex mutex_;
    std::optional<WavWriter> writer_;
    std::optional<RecordingClock> clock_;
    std::optional<SoundTimeline> timeline_;
    uint32_t sample_rate_;
    CaptureListener listener_;
    uint64_t reported_frames_ = 0;
    bool failure_told_ = false;
};

// Appends the block under the lock, as one piece of whole frames. A stretch the file does not
// take becomes silence in its place; the first failure is logged (WARN "写入音频文件失败…")
// and told to the listener.
void write_wav_samples(SharedWavWriter& shared, std::span<const int16_t> samples);

// Puts the block at its place on the recording's clock (see SoundTimeline); appends it when
// the writer has no clock.
void place_wav_samples(SharedWavWriter& shared, std::span<const int16_t> samples,
                       const platform::AudioBlockInfo& info);

// Data callbacks of the three formats that are taken. They run on the sound system's thread.
// Without `info` the block is appended; with it, it is placed at its capture time.
void on_audio_samples_f32(SharedWavWriter& shared, std::span<const float> samples,
                          const platform::AudioBlockInfo* info = nullptr);
void on_audio_samples_i16(SharedWavWriter& shared, std::span<const int16_t> samples,
                          const platform::AudioBlockInfo* info = nullptr);
void on_audio_samples_u16(SharedWavWriter& shared, std::span<const uint16_t> samples,
                          const platform::AudioBlockInfo* info = nullptr);

// Error callback: logs WARN "音频流错误: " and the sound system's text.
void on_audio_stream_error(std::string_view message);

// Why a running stream failed, set from the sound system's thread. Thread-safe.
class StreamFailure {
  public:
    void set(std::string_view message);
    std::optional<std::string> get() const;

  private:
    mutable std::mutex mutex_;
    std::optional<std::string> message_;
};

// A running capture: the stream and the writer it feeds. Destroying it stops the stream and
// finalises the file before it returns.
class AudioCapture {
  public:
    AudioCapture(std::unique_ptr<platform::AudioInputStream> stream,
                 std::shared_ptr<SharedWavWriter> shared,
                 std::shared_ptr<StreamFailure> failure = std::make_shared<StreamFailure>());
    AudioCapture(AudioCapture&&) noexcept = default;
    AudioCapture& operator=(AudioCapture&&) noexcept = default;
    ~AudioCapture();

    // Ends the sound at `end`: takes what the source still delivers for the time before it,
    // for at most `grace`, then stops the stream, fills the rest up to `end` with silence and
    // finalises the file.
    void stop(SoundClock::time_point end, std::chrono::milliseconds grace);

    // The sound system's text when the stream has failed and delivers no more; none while it
    // runs. Thread-safe.
    std::optional<std::string> stream_failure() const { return failure_->get(); }

  private:
    std::unique_ptr<platform::AudioInputStream> stream_;
    std::shared_ptr<SharedWavWriter> shared_;
    std::shared_ptr<StreamFailure> failure_;
};

// Opens the default input device with its default rate and channels, creates the WAV file at
// `wav_path` and starts the stream. The stream takes float or 16-bit samples whatever the
// device's own format; the sound server converts. Every block goes to its place on `clock`:
// the file's position 0 is the clock's origin and paused time is left out.
// Errors: "未找到音频输入设备", "获取音频配置失败: …", "创建音频文件失败: …",
// "创建音频流失败: …", "播放音频流失败: …"; after a failure a WAV file that was created is
// complete with no samples. Never throws.
Result<AudioCapture> start_audio_capture(const std::string& wav_path, RecordingClock clock = {},
                                         CaptureListener listener = {});

}  // namespace zelvio
