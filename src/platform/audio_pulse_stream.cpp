// Record streams of the PulseAudio backend.

#include <pulse/pulseaudio.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/audio_pulse.h"

namespace zelvio::platform::pulse {

namespace {

// Fragments of 20 ms keep the samples flowing steadily; the server's own default would hold up
// to two seconds back, which a stop then cuts off.
constexpr pa_usec_t kFragmentUsec = 20'000;

using Clock = std::chrono::steady_clock;

// PulseAudio buffers at most 10 s anywhere along the way.
constexpr pa_usec_t kMaxLatencyUsec = 10'000'000;

class PulseInputStream final : public AudioInputStream {
  public:
    PulseInputStream(std::shared_ptr<PulseConnection> connection, AudioDataCallback on_data,
                     AudioErrorCallback on_error)
        : connection_(std::move(connection)),
          on_data_(std::move(on_data)),
          on_error_(std::move(on_error)) {}

    PulseInputStream(const PulseInputStream&) = delete;
    PulseInputStream& operator=(const PulseInputStream&) = delete;

    ~PulseInputStream() override {
        if (stream_ != nullptr) {
            MainloopLock lock(*connection_);
            pa_stream_set_state_callback(stream_, nullptr, nullptr);
            pa_stream_set_read_callback(stream_, nullptr, nullptr);
            pa_stream_disconnect(stream_);
            pa_stream_unref(stream_);
            stream_ = nullptr;
        }
        // With the last reference the main-loop thread ends; only then go the callbacks.
        connection_.reset();
        on_data_ = I16SamplesCallback{};
        on_error_ = nullptr;
    }

    // Connects corked to the source and waits until the server has set the stream up.
    Result<void> open(const std::string& source_name, uint16_t channels, uint32_t sample_rate) {
        pa_sample_spec spec{};
        spec.rate = sample_rate;
        spec.channels = static_cast<uint8_t>(channels);
        if (std::holds_alternative<F32SamplesCallback>(on_data_)) {
            spec.format = PA_SAMPLE_FLOAT32NE;
        } else if (std::holds_alternative<I16SamplesCallback>(on_data_)) {
            spec.format = PA_SAMPLE_S16NE;
        } else {
            return Err{"PulseAudio has no unsigned 16-bit sample format"};
        }
        if (channels > PA_CHANNELS_MAX || !pa_sample_spec_valid(&spec)) {
            return Err{"invalid sample spec"};
        }
        // Channels in the order of the WAV channel mask, so the server maps the source onto them.
        pa_channel_map map;
        pa_channel_map_init_extend(&map, spec.channels, PA_CHANNEL_MAP_WAVEEX);
        frame_bytes_ = pa_frame_size(&spec);
        sample_rate_ = spec.rate;

        MainloopLock lock(*connection_);
        stream_ = pa_stream_new(connection_->context(), "zelvio-audio", &spec, &map);
        if (stream_ == nullptr) {
            return Err{connection_->last_error()};
        }
        pa_stream_set_state_callback(stream_, on_state, this);
        pa_stream_set_read_callback(stream_, on_read, this);

        pa_buffer_attr attr;
        attr.maxlength = static_cast<uint32_t>(-1);
        attr.tlength = static_cast<uint32_t>(-1);
        attr.prebuf = static_cast<uint32_t>(-1);
        attr.minreq = static_cast<uint32_t>(-1);
        attr.fragsize = static_cast<uint32_t>(pa_usec_to_bytes(kFragmentUsec, &spec));
        // Timing updates let every block be dated by the latency the server reports for it.
        auto flags = static_cast<pa_stream_flags_t>(
            PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY | PA_STREAM_INTERPOLATE_TIMING |
            PA_STREAM_AUTO_TIMING_UPDATE);
        if (pa_stream_connect_record(stream_, source_name.c_str(), &attr, flags) < 0) {
            return Err{connection_->last_error()};
        }
        for (;;) {
            pa_stream_state_t state = pa_stream_get_state(stream_);
            if (state == PA_STREAM_READY) {
                break;
            }
            if (!PA_STREAM_IS_GOOD(state)) {
                return Err{connection_->last_error()};
            }
            pa_threaded_mainloop_wait(connection_->mainloop());
        }
        ready_ = true;
        return {};
    }

    Result<void> play() override {
        MainloopLock lock(*connection_);
        CorkResult result{connection_->mainloop()};
        pa_operation* operation = pa_stream_cork(stream_, 0, on_corked, &result);
        if (!connection_->wait_for(operation) || !result.success) {
            return Err{connection_->last_error()};
        }
        return {};
    }

  private:
    struct CorkResult {
        pa_threaded_mainloop* mainloop;
        bool success = false;
    };

    static void on_corked(pa_stream* /*stream*/, int success, void* userdata) {
        auto* result = static_cast<CorkResult*>(userdata);
        result->success = success != 0;
        pa_threaded_mainloop_signal(result->mainloop, 0);
    }

    static void on_state(pa_stream* stream, void* userdata) {
        auto* self = static_cast<PulseInputStream*>(userdata);
        if (self->ready_ && pa_stream_get_state(stream) == PA_STREAM_FAILED && self->on_error_) {
            try {
                self->on_error_(self->connection_->last_error());
            } catch (...) {
                // Nothing may unwind through the sound library.
            }
        }
        pa_threaded_mainloop_signal(self->connection_->mainloop(), 0);
    }

    static void on_read(pa_stream* stream, size_t /*readable*/, void* userdata) {
        auto* self = static_cast<PulseInputStream*>(userdata);
        for (;;) {
            const void* data = nullptr;
            size_t bytes = 0;
            if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) {
                return;
            }
            try {
                const Clock::time_point captured = self->capture_time(stream);
                // A null block with a length is a hole: the source had nothing for that
                // stretch, which is delivered as silence so the time it covers is kept.
                if (data == nullptr) {
                    self->silence_.assign(bytes, 0);
                    self->deliver(self->silence_.data(), bytes, captured);
                } else {
                    self->deliver(static_cast<const uint8_t*>(data), bytes, captured);
                }
            } catch (...) {
                // A block that cannot be handled is lost; nothing may unwind through the sound
                // library.
            }
            pa_stream_drop(stream);
        }
    }

    // The moment the first frame now waiting to be read was captured: the stream's latency is
    // how long ago that was (negative for a monitor whose sink renders ahead of what is heard).
    // Without timing information yet, the block follows the previous one, or is taken as now.
    Clock::time_point capture_time(pa_stream* stream) const {
        const auto now = Clock::now();
        pa_usec_t latency = 0;
        int negative = 0;
        // A report beyond any buffer the server keeps is taken as no report: a block dated far
        // ahead would otherwise be preceded by that much silence.
        if (pa_stream_get_latency(stream, &latency, &negative) == 0 && latency <= kMaxLatencyUsec) {
            const auto span = std::chrono::microseconds(static_cast<int64_t>(latency));
            return negative != 0 ? now + span : now - span;
        }
        return next_captured_.value_or(now);
    }

    Clock::duration frames_time(size_t bytes) const {
        const auto frames = static_cast<int64_t>(bytes / frame_bytes_);
        return std::chrono::duration_cast<Clock::duration>(
            std::chrono::nanoseconds(frames * 1'000'000'000 / static_cast<int64_t>(sample_rate_)));
    }

    // Hands whole frames to the data callback; a partial frame waits for the next block.
    void deliver(const uint8_t* data, size_t bytes, Clock::time_point captured) {
        if (pending_.empty() && bytes % frame_bytes_ == 0) {
            next_captured_ = captured + frames_time(bytes);
            emit(data, bytes, AudioBlockInfo{captured});
            return;
        }
        if (pending_.empty()) {
            pending_captured_ = captured;
        }
        pending_.insert(pending_.end(), data, data + bytes);
        size_t whole = pending_.size() / frame_bytes_ * frame_bytes_;
        if (whole > 0) {
            const Clock::time_point first = pending_captured_;
            pending_captured_ = first + frames_time(whole);
            next_captured_ = pending_captured_;
            emit(pending_.data(), whole, AudioBlockInfo{first});
            pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(whole));
        }
    }

    // Copies into a typed buffer that is kept between blocks, so the samples are aligned.
    void emit(const uint8_t* data, size_t bytes, const AudioBlockInfo& info) {
        std::visit(
            [&](auto& callback) {
                using Callback = std::decay_t<decltype(callback)>;
                if (!callback) {
                    return;
                }
                if constexpr (std::is_same_v<Callback, F32SamplesCallback>) {
                    typed(f32_, data, bytes, info, callback);
                } else if constexpr (std::is_same_v<Callback, I16SamplesCallback>) {
                    typed(i16_, data, bytes, info, callback);
                } else {
                    typed(u16_, data, bytes, info, callback);
                }
            },
            on_data_);
    }

    template <typename Sample, typename Callback>
    static void typed(std::vector<Sample>& buffer, const uint8_t* data, size_t bytes,
                      const AudioBlockInfo& info, Callback& callback) {
        buffer.resize(bytes / sizeof(Sample));
        std::memcpy(buffer.data(), data, buffer.size() * sizeof(Sample));
        callback(std::span<const Sample>(buffer.data(), buffer.size()), info);
    }

    std::shared_ptr<PulseConnection> connection_;
    AudioDataCallback on_data_;
    AudioErrorCallback on_error_;
    pa_stream* stream_ = nullptr;
    bool ready_ = false;  // errors of a stream that was set up go to on_error_
    size_t frame_bytes_ = 1;
    uint32_t sample_rate_ = 1;
    std::vector<uint8_t> pending_;
    Clock::time_point pending_captured_{};            // capture time of the first pending byte
    std::optional<Clock::time_point> next_captured_;  // just past the last frame delivered
    std::vector<uint8_t> silence_;
    std::vector<float> f32_;
    std::vector<int16_t> i16_;
    std::vector<uint16_t> u16_;
};

}  // namespace

Result<std::unique_ptr<AudioInputStream>> build_record_stream(
    std::shared_ptr<PulseConnection> connection, const std::string& source_name, uint16_t channels,
    uint32_t sample_rate, AudioDataCallback on_data, AudioErrorCallback on_error) {
    auto stream = std::make_unique<PulseInputStream>(std::move(connection), std::move(on_data),
                                                     std::move(on_error));
    Result<void> opened = stream->open(source_name, channels, sample_rate);
    if (!opened.has_value()) {
        return Err{opened.error()};
    }
    return std::unique_ptr<AudioInputStream>(std::move(stream));
}

}  // namespace zelvio::platform::pulse
