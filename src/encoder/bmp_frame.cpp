#include "encoder/bmp_frame.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <fmt/format.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstring>
#include <memory>
#include <system_error>

#include "encoder/encoder.h"
#include "lib/write_all.h"

namespace zelvio {
namespace {

constexpr size_t kPieceBytes = 256 * 1024;

std::string system_text(int error) { return std::system_category().message(error); }

void put_u16(uint8_t* at, uint16_t value) {
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
}

void put_u32(uint8_t* at, uint32_t value) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

void put_header(uint8_t* out, uint32_t width, uint32_t height, const BmpLayout& layout) {
    std::memset(out, 0, kBmpHeaderBytes);
    out[0] = 'B';
    out[1] = 'M';
    put_u32(out + 2, layout.file_size);
    put_u32(out + 10, kBmpHeaderBytes);
    put_u32(out + 14, 40);
    put_u32(out + 18, width);   // signed in the format; frame sizes stay far below 2^31
    put_u32(out + 22, height);  // positive: rows stored from the bottom up
    put_u16(out + 26, 1);
    put_u16(out + 28, 24);
    put_u32(out + 34, layout.image_size);
}

// R, G, B to B, G, R for one row. Four bytes are read and written per pixel (a byte-swapped
// word shifted down by 8 holds the pixel reversed), so every pixel but the last can use whole
// words; the spare fourth byte written lands on the next pixel, which overwrites it.
void reverse_pixels(const uint8_t* src, uint8_t* dst, uint32_t width) {
    if (width == 0) return;
    for (uint32_t i = 0; i + 1 < width; ++i) {
        uint32_t word;
        std::memcpy(&word, src + 3 * size_t{i}, 4);
        word = __builtin_bswap32(word) >> 8;
        std::memcpy(dst + 3 * size_t{i}, &word, 4);
    }
    const size_t last = 3 * size_t{width - 1};
    dst[last] = src[last + 2];
    dst[last + 1] = src[last + 1];
    dst[last + 2] = src[last];
}

#if defined(__x86_64__)
// Four pixels per shuffle: 16 bytes in and out, of which 12 are the four pixels; the other 4
// are overwritten by the next step. Stops while 16 bytes still lie within the row.
__attribute__((target("ssse3"))) void reverse_row_ssse3(const uint8_t* src, uint8_t* dst,
                                                        uint32_t width) {
    const __m128i order = _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 12, 13, 14, 15);
    uint32_t i = 0;
    for (; i + 6 <= width; i += 4) {
        const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 3 * size_t{i}));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 3 * size_t{i}),
                         _mm_shuffle_epi8(in, order));
    }
    reverse_pixels(src + 3 * size_t{i}, dst + 3 * size_t{i}, width - i);
}

const bool kHaveSsse3 = __builtin_cpu_supports("ssse3");
#endif

void reverse_row(const uint8_t* src, uint8_t* dst, uint32_t width) {
#if defined(__x86_64__)
    if (kHaveSsse3) {
        reverse_row_ssse3(src, dst, width);
        return;
    }
#endif
    reverse_pixels(src, dst, width);
}

}  // namespace

BmpLayout bmp_layout(uint32_t width, uint32_t height) {
    const uint32_t stride = (width * 3u + 3u) & ~3u;
    const uint32_t image_size = stride * height;
    return {stride, image_size, kBmpHeaderBytes + image_size};
}

std::string frame_file_name(uint32_t frame_number) {
    return fmt::format("frame_{:06}.bmp", frame_number);
}

Result<void> write_bmp_frame(const std::filesystem::path& file, const RgbFrame& frame,
                             int* error_number) {
    assert(frame.rgb.size() == size_t{frame.width} * frame.height * 3);
    const BmpLayout layout = bmp_layout(frame.width, frame.height);
    // Rows are sized in full width; the header keeps the 32-bit sizes of the format.
    const size_t row_bytes = size_t{frame.width} * 3;
    const size_t stride = (row_bytes + 3) & ~size_t{3};

    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        const int error = errno;
        if (error_number != nullptr) *error_number = error;
        return Err{fmt::format("创建BMP失败: {}", system_text(error))};
    }
    // A part-written frame would end FFmpeg's sequence early or show as a torn picture. Only a
    // regular file is removed: the path may name a device or a file that is not ours to delete.
    struct stat opened {};
    const bool regular = ::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode);
    const auto remove_part = [&] {
        if (regular) ::unlink(file.c_str());
    };
    const auto fail = [&](int error) -> Result<void> {
        ::close(fd);
        remove_part();
        if (error_number != nullptr) *error_number = error;
        return Err{system_text(error)};
    };

    // The rows are gathered into pieces small enough to stay in the processor's cache while the
    // kernel copies them out, a few dozen writes per frame. The buffer stays with the thread so
    // the next frame does not fault its pages in again.
    thread_local std::vector<uint8_t> piece;
    const size_t piece_rows =
        std::max<size_t>(1, (kPieceBytes - kBmpHeaderBytes) / std::max<size_t>(stride, 1));
    const size_t piece_bytes = kBmpHeaderBytes + piece_rows * stride;
    if (piece.size() < piece_bytes) piece.resize(piece_bytes);

    put_header(piece.data(), frame.width, frame.height, layout);
    size_t used = kBmpHeaderBytes;
    for (uint32_t r = frame.height; r-- > 0;) {
        if (used + stride > piece_bytes) {
            if (const int error = write_all(fd, piece.data(), used)) return fail(error);
            used = 0;
        }
        uint8_t* row = piece.data() + used;
        reverse_row(frame.rgb.data() + row_bytes * r, row, frame.width);
        std::memset(row + row_bytes, 0, stride - row_bytes);
        used += stride;
    }
    if (const int error = write_all(fd, piece.data(), used)) return fail(error);
    // Some file systems report a lack of space only when the file is closed.
    if (::close(fd) != 0 && errno != EINTR) {
        const int error = errno;
        remove_part();
        if (error_number != nullptr) *error_number = error;
        return Err{system_text(error)};
    }
    return {};
}

Result<void> write_bmp_frame(const std::filesystem::path& frames_dir, uint32_t frame_number,
                             const RgbFrame& frame, int* error_number) {
    return write_bmp_frame(frames_dir / frame_file_name(frame_number), frame, error_number);
}

Result<void> write_bmp_frame(const Encoder& encoder, uint32_t frame_number, const RgbFrame& frame) {
    return write_bmp_frame(encoder.frames_dir, frame_number, frame);
}

}  // namespace zelvio
