#pragma once

// Audio input devices, independent of the sound system behind them. The backend is chosen by the
// build (audio_pulse.cpp on Linux); nothing here exposes a sound system's own types.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "lib/result.h"

namespace zelvio::platform {

// Sample formats a device can report as its default, by the names the logs print.
enum class SampleFormat { I8, I16, I32, I64, U8, U16, U32, U64, F32, F64 };

// "F32", "I16", "U16", ... for the log line of a capture start.
std::string_view sample_format_name(SampleFormat format);

// A device's default input configuration.
struct AudioInputConfig {
    uint32_t sample_rate;  // in Hz
    uint16_t channels;
    SampleFormat format;
};

// When a block was captured. A source delivers late and in bursts, so the moment a block
// arrives says little about the moment its sound was there.
struct AudioBlockInfo {
    // Monotonic-clock moment of the block's first frame at the source: the arrival time less
    // the latency the sound system reports for it.
    std::chrono::steady_clock::time_point captured;
};

// Data callbacks receive interleaved samples, whole frames, in blocks of any length, with the
// block's capture time. The block is only valid during the call. The format of a stream is the
// one its callback type names.
using F32SamplesCallback = std::function<void(std::span<const float>, const AudioBlockInfo&)>;
using I16SamplesCallback = std::function<void(std::span<const int16_t>, const AudioBlockInfo&)>;
using U16SamplesCallback = std::function<void(std::span<const uint16_t>, const AudioBlockInfo&)>;
using AudioDataCallback = std::variant<F32SamplesCallback, I16SamplesCallback, U16SamplesCallback>;

// Told about a failure of a running stream, with the sound system's description.
using AudioErrorCallback = std::function<void(std::string_view message)>;

// A built input stream. The callbacks run on the sound system's own thread, one call at a time.
// Destroying the stream stops the capture and returns only after no callback runs any more and
// both callbacks have been destroyed.
class AudioInputStream {
  public:
    virtual ~AudioInputStream() = default;
    // Starts delivering samples; error text from the sound system.
    virtual Result<void> play() = 0;
};

class AudioInputDevice {
  public:
    virtual ~AudioInputDevice() = default;
    // Error text from the sound system when the configuration cannot be read.
    virtual Result<AudioInputConfig> default_input_config() = 0;
    // Builds a stream with the backend's default buffer size; the stream keeps what it needs of
    // the device, so the device may be destroyed before the stream.
    virtual Result<std::unique_ptr<AudioInputStream>> build_input_stream(
        uint16_t channels, uint32_t sample_rate, AudioDataCallback on_data,
        AudioErrorCallback on_error) = 0;
};

// The system's default input device. An error when the sound system cannot be asked, a null
// pointer when it has no default input device.
Result<std::unique_ptr<AudioInputDevice>> default_input_device();

struct AudioSourceFormat {
    uint32_t sample_rate;  // in Hz
    uint32_t channels;
};

struct AudioSourceInfo {
    std::optional<std::string> name;  // the friendly name; none when it cannot be read
    std::optional<AudioSourceFormat>
        default_format;  // none when the device reports no usable format
};

// Every input device, in the sound system's order. Error text when the list cannot be had.
Result<std::vector<AudioSourceInfo>> list_audio_sources();

}  // namespace zelvio::platform
