#include "audio/audio_capture.h"

#include <exception>
#include <utility>
#include <vector>

#include "audio/sample_conversion.h"
#include "lib/logging.h"

namespace zelvio {

namespace {

constexpr std::string_view kTarget = "zelvio_lib::audio";

using PauseFlag = std::shared_ptr<const std::atomic<bool>>;

bool is_set(const PauseFlag& paused) { return paused && paused->load(); }

// The callback of the device's sample format, holding its own reference to the writer and to
// the pause flag.
std::optional<platform::AudioDataCallback> data_callback_for(
    platform::SampleFormat format, std::shared_ptr<SharedWavWriter> shared, PauseFlag paused) {
    switch (format) {
        case platform::SampleFormat::F32:
            return platform::F32SamplesCallback([shared, paused](std::span<const float> samples) {
                if (!is_set(paused)) {
                    on_audio_samples_f32(*shared, samples);
                }
            });
        case platform::SampleFormat::I16:
            return platform::I16SamplesCallback([shared, paused](std::span<const int16_t> samples) {
                if (!is_set(paused)) {
                    on_audio_samples_i16(*shared, samples);
                }
            });
        case platform::SampleFormat::U16:
            return platform::U16SamplesCallback(
                [shared, paused](std::span<const uint16_t> samples) {
                    if (!is_set(paused)) {
                        on_audio_samples_u16(*shared, samples);
                    }
                });
        default:
            return std::nullopt;
    }
}

Result<std::unique_ptr<platform::AudioInputStream>> open_and_start(const std::string& wav_path,
                                                                   PauseFlag paused) {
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
    auto writer = WavWriter::create(wav_path, WavSpec{config->channels, config->sample_rate});
    auto shared = std::make_shared<SharedWavWriter>(
        writer.has_value() ? std::optional<WavWriter>(std::move(*writer)) : std::nullopt);

    auto on_data = data_callback_for(config->format, std::move(shared), std::move(paused));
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
    return std::move(*stream);
}

}  // namespace

void write_wav_samples(SharedWavWriter& shared, std::span<const int16_t> samples) {
    std::lock_guard lock(shared.mutex_);
    if (!shared.writer_) {
        return;
    }
    for (int16_t sample : samples) {
        shared.writer_->write_sample(sample);
    }
}

void on_audio_samples_f32(SharedWavWriter& shared, std::span<const float> samples) {
    std::vector<int16_t> converted(samples.size());
    for (size_t i = 0; i < samples.size(); ++i) {
        converted[i] = f32_sample_to_i16(samples[i]);
    }
    write_wav_samples(shared, converted);
}

void on_audio_samples_i16(SharedWavWriter& shared, std::span<const int16_t> samples) {
    write_wav_samples(shared, samples);
}

void on_audio_samples_u16(SharedWavWriter& shared, std::span<const uint16_t> samples) {
    std::vector<int16_t> converted(samples.size());
    for (size_t i = 0; i < samples.size(); ++i) {
        converted[i] = u16_sample_to_i16(samples[i]);
    }
    write_wav_samples(shared, converted);
}

void on_audio_stream_error(std::string_view message) {
    log::warn(kTarget, "音频流错误: {}", message);
}

Result<std::unique_ptr<platform::AudioInputStream>> start_audio_capture(
    const std::string& wav_path, std::shared_ptr<const std::atomic<bool>> paused) {
    try {
        return open_and_start(wav_path, std::move(paused));
    } catch (const std::exception& error) {
        return Err{error.what()};
    }
}

}  // namespace zelvio
