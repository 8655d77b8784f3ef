#pragma once
// A WAV file of signed 16-bit integer PCM samples, written through an 8192-byte buffer. The two
// size fields of the header stay 0 until the writer is finalised. Not thread-safe: one owner.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>

#include "lib/result.h"

namespace zelvio {

struct WavSpec {
    uint16_t channels;
    uint32_t sample_rate;  // in Hz
};

inline constexpr size_t kWavBufferBytes = 8192;

// 44 bytes for one or two channels (PCM), 68 bytes for more (WAVE_FORMAT_EXTENSIBLE).
size_t wav_header_bytes(uint16_t channels);

class WavWriter {
  public:
    // Creates or empties the file; the header waits in the buffer. Error: the system's text.
    static Result<WavWriter> create(const std::filesystem::path& path, WavSpec spec);

    WavWriter(WavWriter&& other) noexcept;
    WavWriter& operator=(WavWriter&& other) noexcept;
    WavWriter(const WavWriter&) = delete;
    WavWriter& operator=(const WavWriter&) = delete;
    // Finalises a writer that was not finalised yet.
    ~WavWriter();

    // Appends one sample, little-endian. False when the buffer had to go to the file and that
    // failed, or the file would outgrow the 32-bit sizes of its header: the sample is then lost
    // and not counted.
    bool write_sample(int16_t sample);

    // Bytes of sample data written so far (counted samples × 2).
    uint32_t data_bytes() const { return data_bytes_; }

    // Sends the buffer to the file, writes the RIFF size and the data size into the header and
    // closes the file. Later calls do nothing. False when the file did not take it all.
    bool finalize();

  private:
    explicit WavWriter(int fd);
    bool flush_buffer();

    int fd_ = -1;
    size_t header_bytes_ = 0;
    uint32_t data_bytes_ = 0;
    std::unique_ptr<std::array<uint8_t, kWavBufferBytes>> buffer_;
    size_t buffered_ = 0;
};

}  // namespace zelvio
