#pragma once

// One grabbed frame and its file form: an uncompressed 24-bit BMP per frame in the recording's
// frame folder, named so that FFmpeg reads the folder as the sequence "frame_%06d.bmp".

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "lib/result.h"

namespace zelvio {

struct Encoder;

// One frame in 24-bit RGB: 3 bytes R, G, B a pixel, rows from top to bottom, pixels from left
// to right, no row padding.
struct RgbFrame {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> rgb;  // width * height * 3 bytes
};

// Sizes of the BMP form of a width x height frame, in bytes, computed in 32-bit arithmetic.
struct BmpLayout {
    uint32_t stride;      // one stored row: width * 3 padded to a multiple of 4
    uint32_t image_size;  // stride * height
    uint32_t file_size;   // the 54 header bytes + image_size
};

inline constexpr uint32_t kBmpHeaderBytes = 54;

BmpLayout bmp_layout(uint32_t width, uint32_t height);

// "frame_" + the number zero-padded to at least six digits + ".bmp": frame_000042.bmp.
std::string frame_file_name(uint32_t frame_number);

// Writes `frame` to `file`, replacing any file of that name: 14-byte file header, 40-byte
// information header, then the rows from the bottom up as B, G, R bytes, each row zero-padded
// to the stride. The file is created readable by its owner only (it holds the user's screen).
// Errors: "创建BMP失败: {}" with the system's text when the file cannot be created; the system's
// text alone when writing fails. A file that could not be written whole is removed, so no
// truncated frame is ever left for FFmpeg. `error_number`, when given, receives the system's
// error number of a failure (ENOSPC for a full file system). Thread-safe.
Result<void> write_bmp_frame(const std::filesystem::path& file, const RgbFrame& frame,
                             int* error_number = nullptr);

// Writes `frame` as frame_file_name(frame_number) in `frames_dir`.
Result<void> write_bmp_frame(const std::filesystem::path& frames_dir, uint32_t frame_number,
                             const RgbFrame& frame, int* error_number = nullptr);

// Writes `frame` as frame_file_name(frame_number) in the encoder's frame folder.
Result<void> write_bmp_frame(const Encoder& encoder, uint32_t frame_number, const RgbFrame& frame);

}  // namespace zelvio
