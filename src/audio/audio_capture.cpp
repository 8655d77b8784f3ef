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
    explicit WavSink(WavWriter& writer) : writer_(writer) {}
    void samples(std::span<const int16_t> interleaved) override {
        writer_.write_frames(interleaved);
    }
    void silence(uint64_t frames) override { writer_.write_silence(frames); }

  private:
    WavWriter& writer_;
};

// A clock without a pause source counts as never paused, so callers need no check of their own.
std::vector<PauseSpan> pauses_of(const RecordingClock& clock) {
    return clock.pauses ? clock.pauses() : std::vector<PauseSpan>{};
}

// The callback for a device of `format`, holding its own reference to the writer. The stream
// takes the format its callback names and the sound server converts the device's samples to
// it: a float device stays float (converted here, as the WAV file wants it), every other
// format (24 and 32 bits, 8 bits, unsigned, ...) arrives as the file's own 16-bit samples.
platform::AudioDataCallback data_callback_for(platform::SampleFormat format,
                                              std::shared_ptr<SharedWavWriter> shared) {
    switch (format) {
        case platform::SampleFormat::F32:
        case platform::SampleFormat::F64:
            return platform::F32SamplesCallback(
                [shared](std::span<const float> samples, const platform::AudioBlockInfo& info) {
                    on_audio_samples_f32(*shared, samples, &info);
                });
        default:
            return platform::I16SamplesCallback(
                [shared](std::span<const int16_t> samples, const platform::AudioBlockInfo& info) {
                    on_audio_samples_i16(*shared, samples, &info);
                });
    }
}

Result<AudioCapture> open_and_start(const std::string& wav_path, RecordingClock clock,
                                    CaptureListener listener) {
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

    // Without a file the recording would have no sound: that is a failure to start like the
    // others, not a stream that runs for nothing.
    const WavSpec spec{config->channels, config->sample_rate};
    auto writer = WavWriter::create(wav_path, spec);
    if (!writer.has_value()) {
        return Err{"创建音频文件失败: " + writer.error()};
    }
    auto shared = std::make_shared<SharedWavWriter>(std::move(*writer), std::move(clock), spec,
                                                    std::move(listener));

    auto failure = std::make_shared<StreamFailure>();
    auto on_error = [failure](std::string_view message) {
        on_audio_stream_error(message);
        failure->set(message);
    };
    auto stream = (*device)->build_input_stream(config->channels, config->sample_rate,
                                                data_callback_for(config->format, shared),
                                                std::move(on_error));
    if (!stream.has_value()) {
        return Err{"创建音频流失败: " + stream.error()};
    }
    if (auto played = (*stream)->play(); !played.has_value()) {
        return Err{"播放音频流失败: " + played.error()};
    }
    return AudioCapture(std::move(*stream), std::move(shared), std::move(failure));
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
                                 std::optional<RecordingClock> clock, WavSpec spec,
                                 CaptureListener listener)
    : writer_(std::move(writer)),
      clock_(std::move(clock)),
      sample_rate_(spec.sample_rate == 0 ? 1 : spec.sample_rate),
      listener_(std::move(listener)) {
    if (clock_) {
        timeline_.emplace(spec.sample_rate, spec.channels, clock_->origin);
    }
}

SharedWavWriter::~SharedWavWriter() {
    std::lock_guard lock(mutex_);
    finalize();
}

void SharedWavWriter::report() {
    if (!writer_) {
        return;
    }
    if (writer_->write_error() && !failure_told_) {
        failure_told_ = true;
        log::warn(kTarget, "写入音频文件失败（未写入的部分以静音代替）: {}",
                  *writer_->write_error());
        if (listener_.write_failed) {
            listener_.write_failed(*writer_->write_error());
        }
    }
    const uint64_t frames = writer_->header_frames();
    if (frames > reported_frames_) {
        reported_frames_ = frames;
        if (listener_.written) {
            listener_.written(std::chrono::nanoseconds(
                static_cast<int64_t>(frames * 1'000'000'000 / sample_rate_)));
        }
    }
}

void SharedWavWriter::finalize() {
    if (!writer_) {
        return;
    }
    writer_->finalize();
    report();
    writer_.reset();
}

void write_wav_samples(SharedWavWriter& shared, std::span<const int16_t> samples) {
    std::lock_guard lock(shared.mutex_);
    if (!shared.writer_) {
        return;
    }
    shared.writer_->write_frames(samples);
    shared.report();
}

void place_wav_samples(SharedWavWriter& shared, std::span<const int16_t> samples,
                       const platform::AudioBlockInfo& info) {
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
    WavSink sink(*shared.writer_);
    shared.timeline_->place(samples, info.captured, pauses, sink);
    shared.report();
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

void StreamFailure::set(std::string_view message) {
    std::lock_guard lock(mutex_);
    if (!message_) {
        message_ = std::string(message);
    }
}

std::optional<std::string> StreamFailure::get() const {
    std::lock_guard lock(mutex_);
    return message_;
}

AudioCapture::AudioCapture(std::unique_ptr<platform::AudioInputStream> stream,
                           std::shared_ptr<SharedWavWriter> shared,
                           std::shared_ptr<StreamFailure> failure)
    : stream_(std::move(stream)), shared_(std::move(shared)), failure_(std::move(failure)) {}

// After stop() both pointers are already null and this does nothing. Without a stop() the timeline
// is not finished, so nothing is filled in up to an end time.
AudioCapture::~AudioCapture() {
    // The stream first: it waits for the sound system's thread to let go of its reference.
    stream_.reset();
    shared_.reset();
}

void AudioCapture::stop(SoundClock::time_point end, std::chrono::milliseconds grace) {
    if (!shared_) {
        return;
    }
    SharedWavWriter& shared = *shared_;
    if (shared.timeline_) {
        {
            std::lock_guard lock(shared.mutex_);
            shared.timeline_->end_at(end);
        }
        const auto until = SoundClock::now() + grace;
        while (SoundClock::now() < until) {
            {
                std::lock_guard lock(shared.mutex_);
                const auto covered = shared.timeline_->covered_until();
                if (covered && *covered >= end) {
                    break;
                }
            }
            std::this_thread::sleep_for(kCoveragePoll);
        }
    }
    stream_.reset();
    const std::vector<PauseSpan> pauses =
        shared.timeline_ ? pauses_of(*shared.clock_) : std::vector<PauseSpan>{};
    {
        std::lock_guard lock(shared.mutex_);
        if (shared.writer_ && shared.timeline_) {
            WavSink sink(*shared.writer_);
            shared.timeline_->finish(end, pauses, sink);
        }
        // Finalised here rather than by the last holder, so the file is complete when this
        // returns even if someone else still holds the writer.
        shared.finalize();
    }
    shared_.reset();
}

Result<AudioCapture> start_audio_capture(const std::string& wav_path, RecordingClock clock,
                                         CaptureListener listener) {
    try {
        return open_and_start(wav_path, std::move(clock), std::move(listener));
    } catch (const std::exception& error) {
        return Err{error.what()};
    }
}

}  // namespace zelvio
