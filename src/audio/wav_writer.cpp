/*
 * Streams 16-bit samples into a WAV file whose sizes are known only at the end. Creating a writer
 * puts a header with zero sizes into the buffer, samples queue up behind it, and finalising
 * flushes the buffer and then patches the two size fields in place. Header and samples share that
 * one buffer, so the header reaches the disk with the first flush. The descriptor doubles as the
 * state: -1 marks a writer that is closed or moved from, and both sample writing and finalising
 * test it before they touch the buffer.
 */
#include "audio/wav_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <system_error>
#include <utility>

namespace zelvio {

namespace {

constexpr uint16_t kFormatPcm = 1;
constexpr uint16_t kFormatExtensible = 0xFFFE;
constexpr uint16_t kBitsPerSample = 16;
constexpr uint32_t kMaxMaskedChannels = 18;
// KSDATAFORMAT_SUBTYPE_PCM, 00000001-0000-0010-8000-00AA00389B71, in its byte order on disk.
constexpr std::array<uint8_t, 16> kSubtypePcm = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                                 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// Builds the header field by field at a running offset. Integers are split by shifts, so the bytes
// come out little-endian on any host. Nothing checks the bounds: the longest header, 68 bytes, is
// far below the 8192 of the buffer.
class HeaderBytes {
  public:
    explicit HeaderBytes(std::array<uint8_t, kWavBufferBytes>& out) : out_(out) {}
    // The array type admits only four-character literals; the fifth element is the terminator,
    // which is not copied.
    void text(const char (&four)[5]) {
        std::memcpy(out_.data() + size_, four, 4);
        size_ += 4;
    }
    void u16(uint16_t value) {
        out_[size_++] = static_cast<uint8_t>(value);
        out_[size_++] = static_cast<uint8_t>(value >> 8);
    }
    void u32(uint32_t value) {
        u16(static_cast<uint16_t>(value));
        u16(static_cast<uint16_t>(value >> 16));
    }
    void bytes(const std::array<uint8_t, 16>& data) {
        std::memcpy(out_.data() + size_, data.data(), data.size());
        size_ += data.size();
    }
    size_t size() const { return size_; }

  private:
    std::array<uint8_t, kWavBufferBytes>& out_;
    size_t size_ = 0;
};

// Writes the header with both sizes 0; returns its length.
size_t put_header(std::array<uint8_t, kWavBufferBytes>& buffer, WavSpec spec) {
    const bool extensible = spec.channels > 2;
    // Bytes of one frame, one 16-bit sample per channel: stereo gives 4, and at 48000 Hz a byte
    // rate of 192000.
    const auto block_align = static_cast<uint16_t>(spec.channels * 2);
    HeaderBytes out(buffer);
    out.text("RIFF");
    out.u32(0);
    out.text("WAVE");
    out.text("fmt ");
    // The extensible form adds 24 bytes to the basic 16: a 2-byte extension length and the 22
    // bytes it announces (2 + 4 + 16).
    out.u32(extensible ? 40 : 16);
    out.u16(extensible ? kFormatExtensible : kFormatPcm);
    out.u16(spec.channels);
    out.u32(spec.sample_rate);
    out.u32(spec.sample_rate * block_align);
    out.u16(block_align);
    out.u16(kBitsPerSample);
    if (extensible) {
        const uint32_t masked = std::min<uint32_t>(spec.channels, kMaxMaskedChannels);
        out.u16(22);
        out.u16(kBitsPerSample);
        // One low bit per channel, so 6 channels give 0x3F. The cap keeps the mask at 0x3FFFF for
        // more than 18 channels and the shift below the width of the type.
        out.u32((uint32_t{1} << masked) - 1);
        out.bytes(kSubtypePcm);
    }
    out.text("data");
    // This must stay the last header field, because finalize() finds it at header_bytes_ - 4.
    out.u32(0);
    return out.size();
}

// Goes on after short writes and interrupted calls. On failure `written` still holds what the file
// took, which lets flush_buffer() keep exactly the rest.
bool write_all(int fd, const uint8_t* data, size_t size, size_t* written) {
    *written = 0;
    while (*written < size) {
        ssize_t n = ::write(fd, data + *written, size - *written);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        *written += static_cast<size_t>(n);
    }
    return true;
}

// Overwrites a header field without moving the file position. Unlike write_all(), a short write
// counts as failure.
bool put_u32_at(int fd, off_t offset, uint32_t value) {
    const uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                              static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
    ssize_t n;
    do {
        n = ::pwrite(fd, bytes, sizeof bytes, offset);
    } while (n < 0 && errno == EINTR);
    return n == static_cast<ssize_t>(sizeof bytes);
}

}  // namespace

size_t wav_header_bytes(uint16_t channels) { return channels > 2 ? 68 : 44; }

Result<WavWriter> WavWriter::create(const std::filesystem::path& path, WavSpec spec) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        return Err{std::system_category().message(errno)};
    }
    // From here the writer owns the descriptor, and its destructor closes it.
    WavWriter writer(fd);
    writer.header_bytes_ = put_header(*writer.buffer_, spec);
    writer.buffered_ = writer.header_bytes_;
    return writer;
}

WavWriter::WavWriter(int fd)
    : fd_(fd), buffer_(std::make_unique<std::array<uint8_t, kWavBufferBytes>>()) {}

// The source is left with descriptor -1 and no buffer, so its destructor returns before it would
// reach the buffer.
WavWriter::WavWriter(WavWriter&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      header_bytes_(other.header_bytes_),
      data_bytes_(other.data_bytes_),
      buffer_(std::move(other.buffer_)),
      buffered_(std::exchange(other.buffered_, 0)) {}

WavWriter& WavWriter::operator=(WavWriter&& other) noexcept {
    if (this != &other) {
        // The file held so far must be completed first, or its descriptor would leak and its
        // header sizes would stay 0. The outcome is not reported.
        finalize();
        fd_ = std::exchange(other.fd_, -1);
        header_bytes_ = other.header_bytes_;
        data_bytes_ = other.data_bytes_;
        buffer_ = std::move(other.buffer_);
        buffered_ = std::exchange(other.buffered_, 0);
    }
    return *this;
}

WavWriter::~WavWriter() { finalize(); }

bool WavWriter::write_sample(int16_t sample) {
    if (fd_ < 0) {
        return false;
    }
    // The RIFF size (file length minus 8) must still fit its 32-bit field.
    const uint64_t riff_after = uint64_t{header_bytes_} - 8 + data_bytes_ + 2;
    // With a 44-byte header the last accepted sample brings the data to 4294967258 bytes and the
    // RIFF size to 4294967294; one more would need 4294967296.
    if (riff_after > std::numeric_limits<uint32_t>::max()) {
        return false;
    }
    // Tests for two free bytes because a partial write can leave an odd fill level. After a
    // 44-byte header the buffer takes 4074 samples before the first flush.
    if (buffered_ + 2 > kWavBufferBytes && !flush_buffer()) {
        return false;
    }
    auto& buffer = *buffer_;
    const auto bits = static_cast<uint16_t>(sample);
    buffer[buffered_++] = static_cast<uint8_t>(bits);
    buffer[buffered_++] = static_cast<uint8_t>(bits >> 8);
    // Counts the sample once it is buffered, not once it is on disk.
    data_bytes_ += 2;
    return true;
}

// Whatever the file did not take stays at the front of the buffer for the next try.
bool WavWriter::flush_buffer() {
    size_t written = 0;
    const bool ok = write_all(fd_, buffer_->data(), buffered_, &written);
    if (written > 0) {
        // The two ranges can overlap, hence memmove. After a complete write nothing is moved and
        // the fill level drops to 0.
        std::memmove(buffer_->data(), buffer_->data() + written, buffered_ - written);
        buffered_ -= written;
    }
    return ok;
}

bool WavWriter::finalize() {
    if (fd_ < 0) {
        return true;
    }
    bool ok = flush_buffer();
    // The sizes are written only when the whole buffer reached the file; otherwise they would
    // announce data that is not there.
    if (ok) {
        const auto riff_bytes = static_cast<uint32_t>(header_bytes_ - 8 + data_bytes_);
        // The RIFF size leaves out the tag and the size field itself: 1000 data bytes behind a
        // 44-byte header give 1036.
        ok = put_u32_at(fd_, 4, riff_bytes) &&
             put_u32_at(fd_, static_cast<off_t>(header_bytes_ - 4), data_bytes_);
    }
    ::close(fd_);
    fd_ = -1;
    return ok;
}

}  // namespace zelvio
