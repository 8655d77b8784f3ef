/*
 * Records the default input device into a WAV file, placing each block by the time it was
 * captured. The device's callback converts a block to 16-bit samples and hands it to the timeline,
 * which writes sound or silence through a WavSink. The callback and AudioCapture share one
 * SharedWavWriter, whose mutex guards the writer and the timeline. Stopping has a fixed order: set
 * the end, wait for sound up to it, close the stream, finish the timeline.
 */
#include "audio/audio_capture.h"

#include <exception>
#include <thread>
#include <utility>
#include <vector>

#include "audio/sample_conversion.h"
#include "lib/logging.h"

namespace zelvio {

namespace {

constexpr std::string_view kTarget = "zelvio_lib::audio";
constexpr auto kCoveragePoll = std::chrono::milliseconds(10);

// Writes what the timeline places into the WAV file. Called with the writer's lock held.
class WavSink final : public SoundSink {
  public:
    WavSink(WavWriter& writer, uint16_t channels) : writer_(writer), channels_(channels) {}
    void samples(std::span<const int16_t> interleaved) override {
        for (int16_t sample : interleaved) {
            writer_.write_sample(sample);
        }
    }
    void silence(uint64_t frames) override {
        // A frame holds one sample for each channel, so 480 stereo frames are 960 zeros.
        for (uint64_t i = 0; i < frames * channels_; ++i) {
            writer_.write_sample(0);
        }
    }

  private:
    WavWriter& writer_;
    uint16_t channels_;
};

// A clock without a pause source counts as never paused, so callers need no check of their own.
std::vector<PauseSpan> pauses_of(const RecordingClock& clock) {
    return clock.pauses ? clock.pauses() : std::vector<PauseSpan>{};
}

// The callback of the device's sample format, holding its own reference to the writer.
std::optional<platform::AudioDataCallback> data_callback_for(
    platform::SampleFormat format, std::shared_ptr<SharedWavWriter> shared) {
    switch (format) {
        case platform::SampleFormat::F32:
            return platform::F32SamplesCallback(
                [shared](std::span<const float> samples, const platform::AudioBlockInfo& info) {
                    on_audio_samples_f32(*shared, samples, &info);
                });
        case platform::SampleFormat::I16:
            return platform::I16SamplesCallback(
                [shared](std::span<const int16_t> samples, const platform::AudioBlockInfo& info) {
                    on_audio_samples_i16(*shared, samples, &info);
                });
        case platform::SampleFormat::U16:
            return platform::U16SamplesCallback(
                [shared](std::span<const uint16_t> samples, const platform::AudioBlockInfo& info) {
                    on_audio_samples_u16(*shared, samples, &info);
                });
        default:
            // open_and_start turns this into an error before any stream is built.
            return std::nullopt;
    }
}

Result<AudioCapture> open_and_start(const std::string& wav_path, RecordingClock clock) {
    auto device = platform::default_input_device();
    if (!device.has_value() || *device == nullptr) {
        return Err{"未找到音频输入设备"};
    }
    auto config = (*device)->default_input_config();
    if (!config.has_value()) {
        return Err{"获取音频配置失败: " + config.error()};
    }
    log::info(kTarget, "音频采集: {}Hz, {}ch, {}", config->sample_rate, config->channels,
              platform::sample_format_name(config->format));

    // A file that cannot be created is not an error: the stream runs and writes nothing.
    const WavSpec spec{config->channels, config->sample_rate};
    auto writer = WavWriter::create(wav_path, spec);
    // A clock is always passed here, so the timeline exists and each block from the device is
    // placed by its time.
    auto shared = std::make_shared<SharedWavWriter>(
        writer.has_value() ? std::optional<WavWriter>(std::move(*writer)) : std::nullopt,
        std::move(clock), spec);

    // Passed as a copy, because the AudioCapture returned below needs a reference of its own.
    auto on_data = data_callback_for(config->format, shared);
    if (!on_data) {
        return Err{"不支持的音频格式"};
    }
    auto stream = (*device)->build_input_stream(config->channels, config->sample_rate,
                                                std::move(*on_data), on_audio_stream_error);
    if (!stream.has_value()) {
        return Err{"创建音频流失败: " + stream.error()};
    }
    if (auto played = (*stream)->play(); !played.has_value()) {
        return Err{"播放音频流失败: " + played.error()};
    }
    return AudioCapture(std::move(*stream), std::move(shared));
}

// Converts the whole block into its own buffer before the lock is taken, so the lock is held for
// the writing alone. Without block info there is no capture time, and the samples are simply
// appended.
template <typename Sample, typename Convert>
void convert_and_place(SharedWavWriter& shared, std::span<const Sample> samples,
                       const platform::AudioBlockInfo* info, Convert convert) {
    std::vector<int16_t> converted(samples.size());
    for (size_t i = 0; i < samples.size(); ++i) {
        converted[i] = convert(samples[i]);
    }
    if (info != nullptr) {
        place_wav_samples(shared, converted, *info);
    } else {
        write_wav_samples(shared, converted);
    }
}

}  // namespace

SharedWavWriter::SharedWavWriter(std::optional<WavWriter> writer,
                                 std::optional<RecordingClock> clock, WavSpec spec)
    : writer_(std::move(writer)), clock_(std::move(clock)), channels_(spec.channels) {
    // The timeline exists exactly when a clock was given, which is why code that has checked
    // timeline_ may dereference clock_. The origin is read from the member because the parameter
    // has been moved from.
    if (clock_) {
        timeline_.emplace(spec.sample_rate, spec.channels, clock_->origin);
    }
}

// Appends the samples at the current end of the file, with no regard to time or pauses. Without a
// writer they are dropped.
void write_wav_samples(SharedWavWriter& shared, std::span<const int16_t> samples) {
    std::lock_guard lock(shared.mutex_);
    if (!shared.writer_) {
        return;
    }
    for (int16_t sample : samples) {
        shared.writer_->write_sample(sample);
    }
}

void place_wav_samples(SharedWavWriter& shared, std::span<const int16_t> samples,
                       const platform::AudioBlockInfo& info) {
    // Without a timeline the capture time cannot be used, so the block is appended instead. This
    // must come before the lock below, as write_wav_samples takes the same mutex.
    if (!shared.timeline_) {
        write_wav_samples(shared, samples);
        return;
    }
    // Asked before the lock: the recorder's pause list has a lock of its own.
    const std::vector<PauseSpan> pauses = pauses_of(*shared.clock_);
    std::lock_guard lock(shared.mutex_);
    if (!shared.writer_) {
        return;
    }
    WavSink sink(*shared.writer_, shared.channels_);
    shared.timeline_->place(samples, info.captured, pauses, sink);
}

void on_audio_samples_f32(SharedWavWriter& shared, std::span<const float> samples,
                          const platform::AudioBlockInfo* info) {
    convert_and_place(shared, samples, info, f32_sample_to_i16);
}

// The samples already have the file's format, so the block is passed on without a copy.
void on_audio_samples_i16(SharedWavWriter& shared, std::span<const int16_t> samples,
                          const platform::AudioBlockInfo* info) {
    if (info != nullptr) {
        place_wav_samples(shared, samples, *info);
    } else {
        write_wav_samples(shared, samples);
    }
}

void on_audio_samples_u16(SharedWavWriter& shared, std::span<const uint16_t> samples,
                          const platform::AudioBlockInfo* info) {
    convert_and_place(shared, samples, info, u16_sample_to_i16);
}

// Only logs: the error neither closes the stream nor reaches the code that holds the AudioCapture.
void on_audio_stream_error(std::string_view message) {
    log::warn(kTarget, "音频流错误: {}", message);
}

AudioCapture::AudioCapture(std::unique_ptr<platform::AudioInputStream> stream,
                           std::shared_ptr<SharedWavWriter> shared)
    : stream_(std::move(stream)), shared_(std::move(shared)) {}

// After stop() both pointers are already null and this does nothing. Without a stop() the timeline
// is not finished, so nothing is filled in up to an end time.
AudioCapture::~AudioCapture() {
    // The stream first: it waits for the sound system's thread to let go of its reference.
    stream_.reset();
    shared_.reset();
}

// Ends the recording at the given time, waiting at most about the grace period for sound that is
// still on its way. shared_ also serves as the mark of a running capture: a second call finds it
// null and returns.
void AudioCapture::stop(SoundClock::time_point end, std::chrono::milliseconds grace) {
    if (!shared_) {
        return;
    }
    SharedWavWriter& shared = *shared_;
    if (shared.timeline_) {
        {
            // The stream is still running, so the callback may be using the timeline at this
            // moment.
            std::lock_guard lock(shared.mutex_);
            shared.timeline_->end_at(end);
        }
        // The deadline is fixed once, so slow rounds do not extend it. With a grace of 100 ms and
        // sound covered after 30 ms, the loop ends at the next look, not at 100 ms; with a grace
        // of zero it does not run at all.
        const auto until = SoundClock::now() + grace;
        while (SoundClock::now() < until) {
            {
                std::lock_guard lock(shared.mutex_);
                const auto covered = shared.timeline_->covered_until();
                if (covered && *covered >= end) {
                    break;
                }
            }
            // Sleeps with the lock released; holding it would block the callback that delivers the
            // awaited sound.
            std::this_thread::sleep_for(kCoveragePoll);
        }
    }
    // Closed before finish(), so that no callback can place a block after the file's end has been
    // settled.
    stream_.reset();
    if (shared.timeline_) {
        // Asked afresh, since pauses may have been added after the last block, and again before
        // taking the lock.
        const std::vector<PauseSpan> pauses = pauses_of(*shared.clock_);
        std::lock_guard lock(shared.mutex_);
        if (shared.writer_) {
            WavSink sink(*shared.writer_, shared.channels_);
            shared.timeline_->finish(end, pauses, sink);
        }
    }
    shared_.reset();
}

// Exceptions derived from std::exception become an Err, so callers see them the same way as the
// failures open_and_start returns.
Result<AudioCapture> start_audio_capture(const std::string& wav_path, RecordingClock clock) {
    try {
        return open_and_start(wav_path, std::move(clock));
    } catch (const std::exception& error) {
        return Err{error.what()};
    }
}

}  // namespace zelvio
