#pragma once
// A WAV file of signed 16-bit integer PCM samples, written through an 8192-byte buffer. Every
// frame has a fixed place in the file: a stretch the file did not take (a full disk, an I/O
// error) stays a hole, which reads as silence, and what comes after it keeps its place. The
// header on disk always describes what the file holds, so the file can be read as it stands at
// any moment. Past the 4 GiB that the header's 32-bit sizes can describe, the file goes on as
// RF64. Not thread-safe: one owner.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "lib/result.h"

namespace zelvio {

struct WavSpec {
    uint16_t channels;
    uint32_t sample_rate;  // in Hz
};

inline constexpr size_t kWavBufferBytes = 8192;

// Bytes before the first sample: 80 for one or two channels (PCM), 104 for more
// (WAVE_FORMAT_EXTENSIBLE). The chunks are "JUNK" (28 bytes kept free for the RF64 "ds64"
// chunk), "fmt " and "data"; the data chunk's size field is the header's last 4 bytes.
size_t wav_header_bytes(uint16_t channels);

// Test knobs; the program uses the defaults.
struct WavWriterOptions {
    // The largest RIFF size (file length minus 8) of the plain RIFF form; a longer file turns
    // RF64. Tests lower it to reach the step without writing 4 GiB.
    uint64_t riff_limit = 0xFFFFFFFF;
    // Stands in for pwrite(2): returns the bytes written or -1 with errno set.
    std::function<ssize_t(int fd, const void* data, size_t size, off_t offset)> pwrite;
};

class WavWriter {
  public:
    // Creates or empties the file and writes the header of an empty file. Error: the system's
    // text.
    static Result<WavWriter> create(const std::filesystem::path& path, WavSpec spec,
                                    WavWriterOptions options = {});

    WavWriter(WavWriter&& other) noexcept;
    WavWriter& operator=(WavWriter&& other) noexcept;
    WavWriter(const WavWriter&) = delete;
    WavWriter& operator=(const WavWriter&) = delete;
    // Finalises a writer that was not finalised yet.
    ~WavWriter();

    // Appends whole frames of interleaved samples, little-endian; a trailing partial frame is
    // ignored. What the file does not take becomes silence in its place.
    void write_frames(std::span<const int16_t> interleaved);
    // Appends `frames` frames of silence; a long run becomes a hole, which needs no disk space.
    void write_silence(uint64_t frames);
    // Sends what waits in the buffer to the file and brings the header's sizes up to date.
    void flush();
    // Flushes, makes the file as long as everything appended, and closes it. Later calls do
    // nothing. False when any part of the file could not be written.
    bool finalize();

    // Frames appended so far: the place of the next frame.
    uint64_t position_frames() const { return position_frames_; }
    // Frames the file holds, holes of silence included, as its header says.
    uint64_t data_frames() const { return data_frames_; }
    // Bytes of sample data the file holds (data_frames × channels × 2).
    uint64_t data_bytes() const { return data_frames_ * block_align_; }
    // Frames the header on disk describes: what a reader of the file finds now. At most
    // data_frames(); less only while the header could not be rewritten.
    uint64_t header_frames() const { return header_frames_; }
    bool is_rf64() const { return rf64_; }
    // Why a write failed, the first time one did (the system's text); none while all went well.
    const std::optional<std::string>& write_error() const { return write_error_; }

  private:
    WavWriter(int fd, WavSpec spec, WavWriterOptions options);
    // Writes all of `size` bytes at `offset`; answers how many reached the file.
    size_t write_at(const uint8_t* data, size_t size, uint64_t offset);
    // Makes the file hold `frames` frames, a hole after the last one written.
    void extend_to(uint64_t frames);
    bool write_header();
    void note_failure(int error);

    int fd_ = -1;
    WavSpec spec_{1, 1};
    WavWriterOptions options_;
    size_t header_bytes_ = 0;
    uint32_t block_align_ = 2;  // bytes of one frame
    std::vector<uint8_t> buffer_;
    size_t buffered_ = 0;
    uint64_t buffer_frame_ = 0;     // the place of the buffer's first frame
    uint64_t position_frames_ = 0;  // everything appended
    uint64_t data_frames_ = 0;      // what the file holds
    uint64_t header_frames_ = 0;    // what the header on disk says
    bool rf64_ = false;
    std::optional<std::string> write_error_;
};

}  // namespace zelvio
