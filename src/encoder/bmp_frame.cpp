#include "encoder/bmp_frame.h"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cassert>
#include <cerrno>
#include <cstring>
#include <memory>
#include <system_error>

#include "encoder/encoder.h"

namespace zelvio {
namespace {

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
void reverse_row(const uint8_t* src, uint8_t* dst, uint32_t width) {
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

}  // namespace

BmpLayout bmp_layout(uint32_t width, uint32_t height) {
    const uint32_t stride = (width * 3u + 3u) & ~3u;
    const uint32_t image_size = stride * height;
    return {stride, image_size, kBmpHeaderBytes + image_size};
}

std::string frame_file_name(uint32_t frame_number) {
    return fmt::format("frame_{:06}.bmp", frame_number);
}

Result<void> write_bmp_frame(const std::filesystem::path& file, const RgbFrame& frame) {
    assert(frame.rgb.size() == size_t{frame.width} * frame.height * 3);
    const BmpLayout layout = bmp_layout(frame.width, frame.height);
    // The buffer is sized in full width; the header keeps the 32-bit sizes of the format.
    const size_t row_bytes = size_t{frame.width} * 3;
    const size_t stride = (row_bytes + 3) & ~size_t{3};
    const size_t total = kBmpHeaderBytes + stride * frame.height;

    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return Err{fmt::format("创建BMP失败: {}", system_text(errno))};

    // The file is built in memory first: one write instead of one per row.
    auto buffer = std::make_unique_for_overwrite<uint8_t[]>(total);
    put_header(buffer.get(), frame.width, frame.height, layout);
    uint8_t* row = buffer.get() + kBmpHeaderBytes;
    for (uint32_t r = frame.height; r-- > 0; row += stride) {
        reverse_row(frame.rgb.data() + row_bytes * r, row, frame.width);
        std::memset(row + row_bytes, 0, stride - row_bytes);
    }

    const uint8_t* next = buffer.get();
    size_t left = total;
    while (left > 0) {
        const ssize_t written = ::write(fd, next, left);
        if (written < 0) {
            if (errno == EINTR) continue;
            const int error = errno;
            ::close(fd);
            return Err{system_text(error)};
        }
        next += written;
        left -= static_cast<size_t>(written);
    }
    if (::close(fd) != 0 && errno != EINTR) return Err{system_text(errno)};
    return {};
}

Result<void> write_bmp_frame(const std::filesystem::path& frames_dir, uint32_t frame_number,
                             const RgbFrame& frame) {
    return write_bmp_frame(frames_dir / frame_file_name(frame_number), frame);
}

Result<void> write_bmp_frame(const Encoder& encoder, uint32_t frame_number,
                             const RgbFrame& frame) {
    return write_bmp_frame(encoder.frames_dir, frame_number, frame);
}

}  // namespace zelvio
