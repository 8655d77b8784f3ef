// The crop rule and the cut-and-convert step of the frame grab, on pictures made in memory.

#include "recorder/frame_grab.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace zelvio {
namespace {

// A picture whose every pixel tells its own position: R = x low byte, G = y low byte,
// B = the high bits of both. `red`, `green`, `blue` place the channels within a pixel.
struct TestPicture {
    // Owns the memory that image is built over, so a TestPicture has to stay alive for as long as
    // its image is in use.
    std::vector<uint8_t> bytes;
    ScreenImage image;

    // The defaults put blue first, then green and red, in a pixel of four bytes. extra_stride adds
    // unused bytes at the end of each row.
    TestPicture(uint32_t width, uint32_t height, uint8_t red = 2, uint8_t green = 1,
                uint8_t blue = 0, size_t extra_stride = 0) {
        const size_t stride = size_t{width} * 4 + extra_stride;
        // The filler stays in the unused fourth byte and in the row padding. A conversion that
        // reads from either place gets 238 where another value is expected.
        bytes.assign(stride * height, 0xEE);
        for (uint32_t y = 0; y < height; ++y) {
            for (uint32_t x = 0; x < width; ++x) {
                uint8_t* p = bytes.data() + y * stride + size_t{x} * 4;
                p[red] = static_cast<uint8_t>(x);
                p[green] = static_cast<uint8_t>(y);
                p[blue] = static_cast<uint8_t>((x >> 8) | (y >> 8) << 4);
            }
        }
        image = {width, height, bytes.data(), stride, red, green, blue};
    }
};

// The frame a correct grab gives for the area (x, y, w, h) of a TestPicture.
std::vector<uint8_t> expected_rgb(uint32_t x0, uint32_t y0, uint32_t w, uint32_t h) {
    std::vector<uint8_t> rgb;
    for (uint32_t y = y0; y < y0 + h; ++y) {
        for (uint32_t x = x0; x < x0 + w; ++x) {
            // Same values as in TestPicture, but always in the order R, G, B, whatever channel
            // order the picture was given.
            rgb.push_back(static_cast<uint8_t>(x));
            rgb.push_back(static_cast<uint8_t>(y));
            rgb.push_back(static_cast<uint8_t>((x >> 8) | (y >> 8) << 4));
        }
    }
    return rgb;
}

struct CropRuleCase {
    const char* resolution;
    const char* capture_mode;
    // Without a value here no region was sent; without a value in crop the whole monitor is
    // expected.
    std::optional<CaptureRegion> region;
    std::optional<CropRect> crop;
};

TEST(CropRule, DecidesFromResolutionModeAndRegion) {
    const CaptureRegion region{10, 20, 640, 480};
    const CropRect same{10, 20, 640, 480};
    // With exactly "4k" the region counts only if the mode is exactly "region". Any other
    // resolution text here, even "4K" or "4k " with a space, uses the region whatever the mode.
    // Negative origins become 0 while the size stays, so {-100, -20, 500, 400} turns into {0, 0,
    // 500, 400}. A zero size passes through unchanged; crop_and_convert is the one that refuses
    // it.
    const CropRuleCase cases[] = {
        {"4k", "fullscreen", region, std::nullopt},
        {"4k", "window", region, std::nullopt},
        {"4k", "region", region, same},
        {"4k", "Region", region, std::nullopt},
        {"4K", "fullscreen", region, same},
        {"4k ", "fullscreen", region, same},
        {"1080p", "window", region, same},
        {"1080p", "fullscreen", region, same},
        {"1080p", "region", std::nullopt, std::nullopt},
        {"4k", "region", std::nullopt, std::nullopt},
        {"1080p", "region", CaptureRegion{-100, -20, 500, 400}, CropRect{0, 0, 500, 400}},
        {"1080p", "region", CaptureRegion{-5, 7, 0, 0}, CropRect{0, 7, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << '"' << c.resolution << "\" \"" << c.capture_mode << '"');
        EXPECT_EQ(crop_rule(c.resolution, c.capture_mode, c.region), c.crop);
    }
}

TEST(CropAndConvert, WholePictureWithoutCrop) {
    const TestPicture picture(1920, 1080);
    auto frame = crop_and_convert(picture.image, std::nullopt);
    ASSERT_TRUE(frame.has_value());
    EXPECT_EQ(frame->width, 1920u);
    EXPECT_EQ(frame->height, 1080u);
    EXPECT_EQ(frame->rgb, expected_rgb(0, 0, 1920, 1080));
}

struct CropCase {
    CropRect crop;
    uint32_t x, y, width, height;  // the part of the picture the frame must show
};

TEST(CropAndConvert, CutsTheCropClippedToThePicture) {
    const TestPicture picture(1920, 1080);
    // A crop running over the edge is shortened, not refused: from (1000, 1000), a size of 5000 x
    // 5000 leaves 1920 - 1000 = 920 by 1080 - 1000 = 80.
    const CropCase cases[] = {
        {{100, 50, 640, 480}, 100, 50, 640, 480}, {{1800, 0, 500, 100}, 1800, 0, 120, 100},
        {{0, 0, 500, 400}, 0, 0, 500, 400},       {{1000, 1000, 5000, 5000}, 1000, 1000, 920, 80},
        {{1919, 1079, 1, 1}, 1919, 1079, 1, 1},   {{0, 0, 1920, 1080}, 0, 0, 1920, 1080},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.crop.x << "," << c.crop.y << " " << c.crop.width << "x" << c.crop.height);
        auto frame = crop_and_convert(picture.image, c.crop);
        ASSERT_TRUE(frame.has_value());
        EXPECT_EQ(frame->width, c.width);
        EXPECT_EQ(frame->height, c.height);
        EXPECT_EQ(frame->rgb, expected_rgb(c.x, c.y, c.width, c.height));
    }
}

TEST(CropAndConvert, ACropWithoutPixelsIsAnInvalidRegion) {
    const TestPicture picture(1920, 1080);
    // The first three start at or past the right or bottom edge, and 1920 and 1080 are the first
    // positions outside. The last two start inside but have no width or no height.
    const CropRect cases[] = {
        {1920, 0, 100, 100}, {5000, 0, 100, 100}, {0, 1080, 100, 100},
        {0, 0, 0, 100},      {0, 0, 100, 0},
    };
    for (const auto& crop : cases) {
        auto frame = crop_and_convert(picture.image, crop);
        ASSERT_FALSE(frame.has_value());
        EXPECT_EQ(frame.error(), "录制区域无效");
    }
}

TEST(CropAndConvert, ReadsEveryChannelOrderAndRowPadding) {
    struct Order {
        uint8_t red, green, blue;
        size_t extra_stride;
    };
    // The third order leaves byte 0 of the pixel unused instead of byte 3. The last has 12 bytes
    // of padding, so a row takes 37 * 4 + 12 = 160 bytes.
    const Order orders[] = {{2, 1, 0, 0}, {0, 1, 2, 0}, {1, 2, 3, 0}, {2, 1, 0, 12}};
    for (const auto& o : orders) {
        // The channel positions are uint8_t, which a stream would print as characters, so they are
        // turned into int.
        SCOPED_TRACE(testing::Message()
                     << int{o.red} << int{o.green} << int{o.blue} << " +" << o.extra_stride);
        const TestPicture picture(37, 5, o.red, o.green, o.blue, o.extra_stride);
        auto whole = crop_and_convert(picture.image, std::nullopt);
        ASSERT_TRUE(whole.has_value());
        EXPECT_EQ(whole->rgb, expected_rgb(0, 0, 37, 5));
        // An offset crop checks that both the start and the step between rows follow the padded
        // stride: in the last order its first pixel is at 160 + 3 * 4 = 172.
        auto part = crop_and_convert(picture.image, CropRect{3, 1, 30, 3});
        ASSERT_TRUE(part.has_value());
        EXPECT_EQ(part->rgb, expected_rgb(3, 1, 30, 3));
    }
}

TEST(CropAndConvert, EveryWidthAroundTheFourPixelStep) {
    // These widths leave each remainder of 0 to 3 after steps of four pixels, and 1 to 3 hold no
    // full step at all.
    for (uint32_t width = 1; width <= 13; ++width) {
        SCOPED_TRACE(width);
        const TestPicture picture(width, 3);
        auto frame = crop_and_convert(picture.image, std::nullopt);
        ASSERT_TRUE(frame.has_value());
        EXPECT_EQ(frame->rgb, expected_rgb(0, 0, width, 3));
    }
}

TEST(GrabFrame, NoDisplayIsAFailedMonitorList) {
    // Without a display the grab already fails while listing the monitors. Only the prefix is
    // compared below; the detail after it is left open.
    const test::ScopedEnv no_display("DISPLAY", std::nullopt);
    auto frame = grab_frame(std::nullopt, std::nullopt);
    ASSERT_FALSE(frame.has_value());
    EXPECT_TRUE(frame.error().starts_with("获取显示器失败: ")) << frame.error();
}

}  // namespace
}  // namespace zelvio
