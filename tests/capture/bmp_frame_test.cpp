// The BMP frame files: sizes, names and the exact bytes, and that a real decoder reads them back.

#include "encoder/bmp_frame.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "test_support.h"

namespace zelvio {
namespace {

// A file that can't be opened gives an empty vector, not an error, so callers see the failure
// through their size or content comparison. Binary mode and the unformatted stream iterators keep
// the bytes exactly as stored.
std::vector<uint8_t> read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Reads four bytes, least significant first: 128, 7, 0, 0 give 128 + 7 * 256 = 1920. Nothing
// checks the range, so the caller must know that at + 3 lies inside the vector. The last byte is
// widened before its shift because a plain uint8_t promotes to int, where a shift by 24 can reach
// the sign bit.
uint32_t u32_at(const std::vector<uint8_t>& bytes, size_t at) {
    return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | uint32_t{bytes[at + 3]} << 24;
}

// Pixel (x, y) of a test frame: values that differ in every channel, row and column.
RgbFrame pattern_frame(uint32_t width, uint32_t height) {
    RgbFrame frame{width, height, {}};
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            // The casts wrap modulo 256, so x = 37 gives 260 and is stored as 4. The three pushes
            // fix the order R, G, B within a pixel, with rows top down and no padding between
            // them.
            frame.rgb.push_back(static_cast<uint8_t>(x * 7 + 1));
            frame.rgb.push_back(static_cast<uint8_t>(y * 11 + 2));
            frame.rgb.push_back(static_cast<uint8_t>(x + y * 3 + 3));
        }
    }
    return frame;
}

struct LayoutCase {
    uint32_t width, height, stride, image_size, file_size;
};

TEST(BmpLayout, StrideImageAndFileSize) {
    // A row is three bytes per pixel rounded up to a multiple of four, and the file adds 54 header
    // bytes. For 1366 x 768 that is 4098 rounded up to 4100, then 4100 * 768 = 3148800 for the
    // image and 3148854 for the file.
    const LayoutCase cases[] = {
        {1920, 1080, 5760, 5760 * 1080, 5760 * 1080 + 54},
        {1366, 768, 4100, 4100 * 768, 3148854},
        {640, 480, 1920, 921600, 921654},
        {1, 1, 4, 4, 58},
        {2, 1, 8, 8, 62},
        {3, 1, 12, 12, 66},
        {5, 1, 16, 16, 70},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        const BmpLayout layout = bmp_layout(c.width, c.height);
        EXPECT_EQ(layout.stride, c.stride);
        EXPECT_EQ(layout.image_size, c.image_size);
        EXPECT_EQ(layout.file_size, c.file_size);
    }
}

TEST(BmpFrameName, ZeroPaddedToAtLeastSixDigits) {
    // Six digits are a minimum width, not a limit: from 1000000 on, the name grows instead of
    // being cut, up to the largest uint32_t. Cutting would let two numbers share one file.
    const std::pair<uint32_t, const char*> cases[] = {
        {0, "frame_000000.bmp"},        {42, "frame_000042.bmp"},
        {999999, "frame_999999.bmp"},   {1000000, "frame_1000000.bmp"},
        {1234567, "frame_1234567.bmp"}, {4294967295u, "frame_4294967295.bmp"},
    };
    for (const auto& [number, name] : cases) EXPECT_EQ(frame_file_name(number), name);
}

// The size field of 70 is the 54 header bytes plus two padded rows of 8 bytes. The image size of
// 16 counts the padding too.
TEST(BmpFrameFile, HeadersAndBottomUpPaddedRowsByteForByte) {
    test::TempDir dir;
    // 2 x 2: each row is 6 pixel bytes and 2 zero bytes of padding.
    // clang-format off
    const RgbFrame frame{2, 2, {1, 2, 3, 4, 5, 6,  // top row: (1,2,3) (4,5,6)
                                7, 8, 9, 10, 11, 12}};
    // clang-format on
    ASSERT_TRUE(write_bmp_frame(dir.path(), 7, frame).has_value());

    // clang-format off
    const std::vector<uint8_t> expected = {
        'B', 'M', 70, 0, 0, 0,  0, 0, 0, 0,  54, 0, 0, 0,        // file header
        40, 0, 0, 0,  2, 0, 0, 0,  2, 0, 0, 0,  1, 0,  24, 0,    // size, width, height, planes, bits
        0, 0, 0, 0,  16, 0, 0, 0,  0, 0, 0, 0,  0, 0, 0, 0,      // compression, image size, resolution
        0, 0, 0, 0,  0, 0, 0, 0,                                 // colours used, important
        9, 8, 7, 12, 11, 10, 0, 0,                               // bottom row first, as B, G, R
        3, 2, 1, 6, 5, 4, 0, 0};
    // clang-format on
    EXPECT_EQ(read_file(dir.path() / "frame_000007.bmp"), expected);
}

TEST(BmpFrameFile, FullHdFrameStartsWithTheBottomLeftPixel) {
    test::TempDir dir;
    const RgbFrame frame = pattern_frame(1920, 1080);
    ASSERT_TRUE(write_bmp_frame(dir.path(), 0, frame).has_value());
    const auto bytes = read_file(dir.path() / "frame_000000.bmp");
    // This has to be an ASSERT: the reads below use fixed offsets without a range check, so a
    // shorter file must end the test here.
    ASSERT_EQ(bytes.size(), 5760u * 1080 + 54);
    // Offsets 2, 18, 22 and 34 hold the file size, width, height and image size, as laid out in
    // the byte-for-byte test above.
    EXPECT_EQ(u32_at(bytes, 2), bytes.size());
    EXPECT_EQ(u32_at(bytes, 18), 1920u);
    EXPECT_EQ(u32_at(bytes, 22), 1080u);
    EXPECT_EQ(u32_at(bytes, 34), 5760u * 1080);
    // The frame stores its top row first, so the bottom row starts after 1079 full rows, at byte
    // 6215040 of rgb. In the file the same pixel comes directly after the headers, with its
    // channels reversed.
    const size_t bottom_left = size_t{1079} * 1920 * 3;
    EXPECT_EQ(bytes[54], frame.rgb[bottom_left + 2]);
    EXPECT_EQ(bytes[55], frame.rgb[bottom_left + 1]);
    EXPECT_EQ(bytes[56], frame.rgb[bottom_left]);
    // The top-right pixel ends the file.
    const size_t top_right = size_t{1919} * 3;
    // This works without skipping padding because 1920 * 3 = 5760 is already a multiple of four.
    EXPECT_EQ(bytes[bytes.size() - 3], frame.rgb[top_right + 2]);
    EXPECT_EQ(bytes[bytes.size() - 1], frame.rgb[top_right]);
}

TEST(BmpFrameFile, EveryWidthAroundTheFourPixelStep) {
    test::TempDir dir;
    // Padding is width modulo four bytes, so 1 to 13 meets each amount from 0 to 3 several times,
    // both below and above four pixels.
    for (uint32_t width = 1; width <= 13; ++width) {
        SCOPED_TRACE(width);
        const uint32_t height = 3;
        const RgbFrame frame = pattern_frame(width, height);
        // The width doubles as the frame number, so each round writes a file of its own.
        ASSERT_TRUE(write_bmp_frame(dir.path(), width, frame).has_value());
        const auto bytes = read_file(dir.path() / frame_file_name(width));
        // The stride is taken from bmp_layout, whose results the layout test pins to fixed
        // numbers.
        const uint32_t stride = bmp_layout(width, height).stride;
        ASSERT_EQ(bytes.size(), 54 + size_t{stride} * height);
        for (uint32_t y = 0; y < height; ++y) {
            // Turns a top-down row number into its place in the bottom-up file. With width 5 the
            // stride is 16, so y = 0 of 3 rows starts at 54 + 2 * 16 = 86.
            const size_t row = 54 + size_t{height - 1 - y} * stride;
            for (uint32_t x = 0; x < width; ++x) {
                const size_t in = (size_t{y} * width + x) * 3;
                EXPECT_EQ(bytes[row + 3 * x], frame.rgb[in + 2]);
                EXPECT_EQ(bytes[row + 3 * x + 1], frame.rgb[in + 1]);
                EXPECT_EQ(bytes[row + 3 * x + 2], frame.rgb[in]);
            }
            // The padding bytes must be zero, not whatever a reused row buffer held before.
            for (size_t pad = size_t{width} * 3; pad < stride; ++pad)
                EXPECT_EQ(bytes[row + pad], 0);
        }
    }
}

TEST(BmpFrameFile, RewritingANumberReplacesTheWholeFile) {
    test::TempDir dir;
    ASSERT_TRUE(write_bmp_frame(dir.path(), 3, pattern_frame(64, 64)).has_value());
    // The first file has 54 + 192 * 64 = 12342 bytes and the second only 58, so any tail left from
    // the first shows up in the size.
    ASSERT_TRUE(write_bmp_frame(dir.path(), 3, pattern_frame(1, 1)).has_value());
    EXPECT_EQ(read_file(dir.path() / "frame_000003.bmp").size(), 58u);
}

TEST(BmpFrameFile, FfmpegDecodesItToTheSamePixels) {
    if (!test::have_program("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    test::TempDir dir;
    // Odd widths need row padding; the tall frame spans many of the writer's pieces.
    const std::pair<uint32_t, uint32_t> sizes[] = {{1, 9}, {2, 9}, {3, 9}, {5, 9}, {1366, 400}};
    uint32_t number = 0;
    for (const auto& [width, height] : sizes) {
        SCOPED_TRACE(testing::Message() << width << "x" << height);
        const RgbFrame frame = pattern_frame(width, height);
        // The number is raised before use, so the files are numbered 1 to 5, and the name built
        // for ffmpeg below must use the same value.
        ASSERT_TRUE(write_bmp_frame(dir.path(), ++number, frame).has_value());
        // Raw rgb24 output is top-down R, G, B without row padding, which is the layout of
        // RgbFrame, so the two buffers can be compared directly. The error log level leaves stderr
        // to real problems, which the assertion below prints.
        const auto decoded = test::run_tool({"ffmpeg", "-v", "error", "-i",
                                             (dir.path() / frame_file_name(number)).string(), "-f",
                                             "rawvideo", "-pix_fmt", "rgb24", "-"});
        ASSERT_EQ(decoded.exit_status, 0) << decoded.err;
        EXPECT_TRUE(std::vector<uint8_t>(decoded.out.begin(), decoded.out.end()) == frame.rgb);
    }
}

TEST(BmpFrameFile, FailuresCarryTheSystemsText) {
    test::TempDir dir;
    const RgbFrame frame = pattern_frame(4, 4);
    // The writer doesn't create a missing folder. The open fails, and the error is a fixed prefix
    // followed by the system's own text.
    auto missing = write_bmp_frame(dir.path() / "no-such-folder", 1, frame);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), "创建BMP失败: No such file or directory");

    // /dev/full opens but refuses every write: the text comes without a prefix.
    auto full = write_bmp_frame(std::filesystem::path("/dev/full"), frame);
    ASSERT_FALSE(full.has_value());
    EXPECT_EQ(full.error(), "No space left on device");
    // A failed write removes what it wrote, but never a path that is not a regular file.
    EXPECT_TRUE(std::filesystem::is_character_file("/dev/full"));
}

}  // namespace
}  // namespace zelvio
