/*
 * Buffers samples as little-endian bytes and writes them at offsets computed from frame numbers,
 * so a failed write never shifts later sound. Three counters carry the state: position_frames_
 * runs ahead with everything appended, data_frames_ follows with what the file holds,
 * header_frames_ with what its header announces. A flush sends the buffer to disk, fills up a
 * short write with a hole, then rewrites the header; long silences bypass the buffer and only
 * lengthen the file. The destructor and move assignment both finalize, so a replaced or dropped
 * writer still completes its file.
 */
#include "audio/wav_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

namespace zelvio {

namespace {

constexpr uint16_t kFormatPcm = 1;
constexpr uint16_t kFormatExtensible = 0xFFFE;
constexpr uint16_t kBitsPerSample = 16;
constexpr uint32_t kMaxMaskedChannels = 18;
// The body of "ds64" without a table: RIFF size, data size and sample count (64 bits each) and
// the table's length (32 bits). "JUNK" keeps its place until the file needs it.
constexpr uint32_t kDs64Bytes = 28;
constexpr uint32_t kUnknownSize = 0xFFFFFFFF;
// KSDATAFORMAT_SUBTYPE_PCM, 00000001-0000-0010-8000-00AA00389B71, in its byte order on disk.
constexpr std::array<uint8_t, 16> kSubtypePcm = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                                 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
constexpr size_t kMaxHeaderBytes = 104;

// Appends header fields to a fixed array, low byte first whatever the host's byte order. There is
// no bounds check: the fields together must stay within kMaxHeaderBytes, which the 104-byte
// extensible form fills exactly.
class HeaderBytes {
  public:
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
    void u64(uint64_t value) {
        u32(static_cast<uint32_t>(value));
        u32(static_cast<uint32_t>(value >> 32));
    }
    void zeros(size_t count) {
        std::fill_n(out_.data() + size_, count, uint8_t{0});
        size_ += count;
    }
    void bytes(const std::array<uint8_t, 16>& data) {
        std::memcpy(out_.data() + size_, data.data(), data.size());
        size_ += data.size();
    }
    const uint8_t* data() const { return out_.data(); }
    size_t size() const { return size_; }

  private:
    std::array<uint8_t, kMaxHeaderBytes> out_{};
    size_t size_ = 0;
};

// The header of a file whose data chunk holds `data_bytes`; RF64 moves the sizes into "ds64".
HeaderBytes header_for(WavSpec spec, uint64_t data_bytes, uint64_t frames, bool rf64) {
    const bool extensible = spec.channels > 2;
    const auto block_align = static_cast<uint16_t>(spec.channels * 2);
    // The RIFF size leaves out the first 8 bytes, the tag and the size field itself: 100 stereo
    // frames give 80 - 8 + 400 = 472.
    const uint64_t riff_bytes = wav_header_bytes(spec.channels) - 8 + data_bytes;
    HeaderBytes out;
    out.text(rf64 ? "RF64" : "RIFF");
    out.u32(rf64 ? kUnknownSize : static_cast<uint32_t>(riff_bytes));
    out.text("WAVE");
    out.text(rf64 ? "ds64" : "JUNK");
    out.u32(kDs64Bytes);
    if (rf64) {
        out.u64(riff_bytes);
        out.u64(data_bytes);
        out.u64(frames);
        out.u32(0);
    } else {
        // Both forms fill the same 28 bytes, so turning into RF64 never moves the samples behind
        // the header.
        out.zeros(kDs64Bytes);
    }
    out.text("fmt ");
    out.u32(extensible ? 40 : 16);
    out.u16(extensible ? kFormatExtensible : kFormatPcm);
    out.u16(spec.channels);
    out.u32(spec.sample_rate);
    out.u32(spec.sample_rate * block_align);
    out.u16(block_align);
    out.u16(kBitsPerSample);
    if (extensible) {
        // One mask bit per channel, so six channels give 0x3F. The cap at 18 also keeps the shift
        // below the 32 bits of the type.
        const uint32_t masked = std::min<uint32_t>(spec.channels, kMaxMaskedChannels);
        // Size of the extension that follows: 2 bytes of valid bits, 4 of channel mask and 16 of
        // subtype.
        out.u16(22);
        out.u16(kBitsPerSample);
        out.u32((uint32_t{1} << masked) - 1);
        out.bytes(kSubtypePcm);
    }
    out.text("data");
    out.u32(rf64 ? kUnknownSize : static_cast<uint32_t>(data_bytes));
    return out;
}

}  // namespace

// 12 bytes of RIFF start, 36 of "JUNK", 24 of "fmt " and 8 of "data" header make 80; the
// extensible "fmt " body has 40 bytes instead of 16, hence 104. Must agree with what header_for
// emits, as sample offsets build on it.
size_t wav_header_bytes(uint16_t channels) { return channels > 2 ? 104 : 80; }

Result<WavWriter> WavWriter::create(const std::filesystem::path& path, WavSpec spec,
                                    WavWriterOptions options) {
    // With zero channels a frame would have zero bytes, and the constructor and flush divide by
    // that size.
    if (spec.channels == 0) {
        spec.channels = 1;
    }
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        return Err{std::system_category().message(errno)};
    }
    WavWriter writer(fd, spec, std::move(options));
    if (!writer.write_header()) {
        // The reason is copied out first, then the descriptor is taken from the writer, so that
        // its destructor finds -1 and does not close it a second time.
        std::string reason = writer.write_error_.value_or("");
        ::close(std::exchange(writer.fd_, -1));
        return Err{std::move(reason)};
    }
    return writer;
}

WavWriter::WavWriter(int fd, WavSpec spec, WavWriterOptions options)
    : fd_(fd),
      spec_(spec),
      options_(std::move(options)),
      header_bytes_(wav_header_bytes(spec.channels)),
      block_align_(static_cast<uint32_t>(spec.channels) * 2),
      // Whole frames only, so no piece of the file splits a frame; at least one frame.
      buffer_(std::max<size_t>(kWavBufferBytes / block_align_, 1) * block_align_) {}

// The source is left with no descriptor and an empty buffer, so its destructor does nothing and
// exactly one writer closes the file.
WavWriter::WavWriter(WavWriter&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      spec_(other.spec_),
      options_(std::move(other.options_)),
      header_bytes_(other.header_bytes_),
      block_align_(other.block_align_),
      buffer_(std::move(other.buffer_)),
      buffered_(std::exchange(other.buffered_, 0)),
      buffer_frame_(other.buffer_frame_),
      position_frames_(other.position_frames_),
      data_frames_(other.data_frames_),
      header_frames_(other.header_frames_),
      rf64_(other.rf64_),
      write_error_(std::move(other.write_error_)) {}

WavWriter& WavWriter::operator=(WavWriter&& other) noexcept {
    if (this != &other) {
        // The file held so far is flushed and closed before its members are overwritten; otherwise
        // its buffered frames and its descriptor would be lost.
        finalize();
        fd_ = std::exchange(other.fd_, -1);
        spec_ = other.spec_;
        options_ = std::move(other.options_);
        header_bytes_ = other.header_bytes_;
        block_align_ = other.block_align_;
        buffer_ = std::move(other.buffer_);
        buffered_ = std::exchange(other.buffered_, 0);
        buffer_frame_ = other.buffer_frame_;
        position_frames_ = other.position_frames_;
        data_frames_ = other.data_frames_;
        header_frames_ = other.header_frames_;
        rf64_ = other.rf64_;
        write_error_ = std::move(other.write_error_);
    }
    return *this;
}

WavWriter::~WavWriter() { finalize(); }

void WavWriter::note_failure(int error) {
    if (!write_error_) {
        write_error_ = std::system_category().message(error);
    }
}

// Repeats after partial writes: if 5000 of 8192 bytes are taken, the next call sends 3192 at
// offset + 5000. An interrupted call is retried, while a result of 0 counts as an I/O error, since
// retrying it could loop forever.
size_t WavWriter::write_at(const uint8_t* data, size_t size, uint64_t offset) {
    size_t written = 0;
    while (written < size) {
        const auto at = static_cast<off_t>(offset + written);
        const ssize_t n = options_.pwrite ? options_.pwrite(fd_, data + written, size - written, at)
                                          : ::pwrite(fd_, data + written, size - written, at);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            note_failure(n < 0 ? errno : EIO);
            break;
        }
        written += static_cast<size_t>(n);
    }
    return written;
}

bool WavWriter::write_header() {
    // With the default limit a stereo file stays RIFF up to 1073741805 frames (72 + 4294967220
    // bytes); one frame more gives 4294967296 and turns it into RF64.
    const uint64_t data_bytes = data_frames_ * block_align_;
    // Once RF64, always RF64: the file only grows.
    rf64_ = rf64_ || header_bytes_ - 8 + data_bytes > options_.riff_limit;
    const HeaderBytes header = header_for(spec_, data_bytes, data_frames_, rf64_);
    if (write_at(header.data(), header.size(), 0) != header.size()) {
        return false;
    }
    // Updated only after a complete write, so a failed header still differs from data_frames_ and
    // the next flush tries again.
    header_frames_ = data_frames_;
    return true;
}

// Only ever lengthens the file. On failure data_frames_ stays as it was, so the header does not
// announce frames that the file lacks.
void WavWriter::extend_to(uint64_t frames) {
    if (frames <= data_frames_) {
        return;
    }
    if (::ftruncate(fd_, static_cast<off_t>(header_bytes_ + frames * block_align_)) != 0) {
        note_failure(errno);
        return;
    }
    data_frames_ = frames;
}

void WavWriter::write_frames(std::span<const int16_t> interleaved) {
    if (fd_ < 0) {
        return;
    }
    const size_t channels = spec_.channels;
    size_t frames = interleaved.size() / channels;
    const int16_t* next = interleaved.data();
    while (frames > 0) {
        // The buffer holds whole frames, so this is true only when it is full. A flush empties it
        // even if the disk refuses the data, which guarantees room for at least one frame and ends
        // the loop.
        if (buffered_ + block_align_ > buffer_.size()) {
            flush();
        }
        const size_t room = (buffer_.size() - buffered_) / block_align_;
        const size_t take = std::min(room, frames);
        uint8_t* out = buffer_.data() + buffered_;
        for (size_t i = 0; i < take * channels; ++i) {
            const auto bits = static_cast<uint16_t>(next[i]);
            out[2 * i] = static_cast<uint8_t>(bits);
            out[2 * i + 1] = static_cast<uint8_t>(bits >> 8);
        }
        buffered_ += take * block_align_;
        // Counts frames when they enter the buffer, keeping position_frames_ equal to
        // buffer_frame_ plus the buffered frames.
        position_frames_ += take;
        next += take * channels;
        frames -= take;
    }
}

void WavWriter::write_silence(uint64_t frames) {
    if (fd_ < 0 || frames == 0) {
        return;
    }
    // A run that fits the buffer goes through it like sound; a longer one is left as a hole.
    if (frames * block_align_ <= buffer_.size()) {
        while (frames > 0) {
            if (buffered_ + block_align_ > buffer_.size()) {
                flush();
            }
            const uint64_t take =
                std::min<uint64_t>(frames, (buffer_.size() - buffered_) / block_align_);
            std::fill_n(buffer_.data() + buffered_, take * block_align_, uint8_t{0});
            buffered_ += take * block_align_;
            position_frames_ += take;
            frames -= take;
        }
        return;
    }
    // Buffered sound must go out first, at the place it was appended. With the buffer empty, its
    // start can then jump past the silence.
    flush();
    position_frames_ += frames;
    buffer_frame_ = position_frames_;
    extend_to(position_frames_);
    // The header written by flush predates the extension, so the new length needs another one.
    if (data_frames_ != header_frames_) {
        write_header();
    }
}

void WavWriter::flush() {
    if (fd_ < 0) {
        return;
    }
    if (buffered_ > 0) {
        const size_t written =
            write_at(buffer_.data(), buffered_, header_bytes_ + buffer_frame_ * block_align_);
        const uint64_t whole = written / block_align_;
        // When not even one frame was taken, buffer_frame_ must not count as reached: an earlier
        // failed extension may have left the file shorter than that.
        if (whole > 0) {
            data_frames_ = std::max(data_frames_, buffer_frame_ + whole);
        }
        // Example in stereo from frame 0: of 8192 bytes 4098 are taken, so 1024 frames are whole
        // and 2 bytes are left over. The file is cut back to 1024 frames, then lengthened to 2048,
        // the rest reading as zeros.
        if (written < buffered_) {
            // A frame cut in two would sound half; it goes back to silence with the rest.
            if (written % block_align_ != 0 && buffer_frame_ + whole >= data_frames_) {
                (void)::ftruncate(fd_, static_cast<off_t>(header_bytes_ +
                                                          (buffer_frame_ + whole) * block_align_));
            }
            // What the file did not take stays a hole, and the frames after it keep their
            // places: a later write lands where it belongs.
            extend_to(position_frames_);
        }
        // Refused samples are given up, not kept for another attempt.
        buffered_ = 0;
        buffer_frame_ = position_frames_;
    }
    // The header follows the samples, so it does not announce frames before they are in the file.
    if (data_frames_ != header_frames_) {
        write_header();
    }
}

bool WavWriter::finalize() {
    if (fd_ < 0) {
        return true;
    }
    flush();
    // Tries again in case the extension for a long silence failed earlier; flush itself extends
    // only after a short write.
    extend_to(position_frames_);
    if (data_frames_ != header_frames_) {
        write_header();
    }
    ::close(fd_);
    fd_ = -1;
    // One recorded failure is enough for false, even if later writes succeeded. A further call
    // finds no descriptor and answers true.
    return !write_error_.has_value();
}

}  // namespace zelvio
