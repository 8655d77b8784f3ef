#include "recorder/frame_grab.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

namespace zelvio {
namespace {

// Blue, green, red, unused: the byte order of 32-bit pixels on little-endian X servers (and of
// GDI bitmaps).
bool is_bgrx(const ScreenImage& image) {
    return image.blue == 0 && image.green == 1 && image.red == 2;
}

// One row of `width` pixels. The byte-swapped pixel word shifted down by 8 is R, G, B in
// memory order; it is stored as a whole word and the spare fourth byte is overwritten by the
// next pixel, so only the row's last pixel goes byte by byte.
void convert_bgrx_pixels(const uint8_t* src, uint8_t* dst, uint32_t width) {
    if (width == 0) return;
    for (uint32_t i = 0; i + 1 < width; ++i) {
        uint32_t word;
        std::memcpy(&word, src + 4 * size_t{i}, 4);
        word = __builtin_bswap32(word) >> 8;
        std::memcpy(dst + 3 * size_t{i}, &word, 4);
    }
    const size_t last = width - 1;
    dst[3 * last] = src[4 * last + 2];
    dst[3 * last + 1] = src[4 * last + 1];
    dst[3 * last + 2] = src[4 * last];
}

#if defined(__x86_64__)
// Four pixels per shuffle: 16 bytes in, 12 bytes of R, G, B out in a 16-byte store whose last
// 4 bytes the next step overwrites. Stops while that store still lies within the row.
__attribute__((target("ssse3"))) void convert_bgrx_row_ssse3(const uint8_t* src, uint8_t* dst,
                                                             uint32_t width) {
    const __m128i order = _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
    uint32_t i = 0;
    for (; i + 6 <= width; i += 4) {
        const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 4 * size_t{i}));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 3 * size_t{i}),
                         _mm_shuffle_epi8(in, order));
    }
    convert_bgrx_pixels(src + 4 * size_t{i}, dst + 3 * size_t{i}, width - i);
}

const bool kHaveSsse3 = __builtin_cpu_supports("ssse3");
#endif

void convert_bgrx_row(const uint8_t* src, uint8_t* dst, uint32_t width) {
#if defined(__x86_64__)
    if (kHaveSsse3) {
        convert_bgrx_row_ssse3(src, dst, width);
        return;
    }
#endif
    convert_bgrx_pixels(src, dst, width);
}

void convert_any_row(const uint8_t* src, uint8_t* dst, uint32_t width, const ScreenImage& image) {
    const uint8_t r = image.red, g = image.green, b = image.blue;
    for (uint32_t i = 0; i < width; ++i, src += 4, dst += 3) {
        dst[0] = src[r];
        dst[1] = src[g];
        dst[2] = src[b];
    }
}

}  // namespace

std::optional<CropRect> crop_rule(std::string_view resolution, std::string_view capture_mode,
                                  const std::optional<CaptureRegion>& capture_region) {
    if (resolution == "4k" && capture_mode != "region") return std::nullopt;
    if (!capture_region) return std::nullopt;
    return CropRect{static_cast<uint32_t>(std::max(capture_region->x, 0)),
                    static_cast<uint32_t>(std::max(capture_region->y, 0)), capture_region->width,
                    capture_region->height};
}

namespace {

// The part of a width x height picture that `crop` keeps: the crop cut at the picture's right
// and bottom edges. Error: "录制区域无效" when no pixel is left.
Result<CropRect> clip_crop(const CropRect& crop, uint32_t width, uint32_t height) {
    const uint32_t room_x = crop.x >= width ? 0 : width - crop.x;
    const uint32_t room_y = crop.y >= height ? 0 : height - crop.y;
    const CropRect area{crop.x, crop.y, std::min(crop.width, room_x),
                        std::min(crop.height, room_y)};
    if (area.width == 0 || area.height == 0) return Err{"录制区域无效"};
    return area;
}

}  // namespace

Result<RgbFrame> crop_and_convert(const ScreenImage& image, const std::optional<CropRect>& crop) {
    CropRect area{0, 0, image.width, image.height};
    if (crop) {
        auto clipped = clip_crop(*crop, image.width, image.height);
        if (!clipped) return Err{clipped.error()};
        area = *clipped;
    }

    RgbFrame frame;
    frame.width = area.width;
    frame.height = area.height;
    frame.rgb.resize(size_t{area.width} * area.height * 3);
    if (area.width == 0 || area.height == 0) return frame;

    const bool bgrx = is_bgrx(image);
    const size_t out_row = size_t{area.width} * 3;
    for (uint32_t row = 0; row < area.height; ++row) {
        const uint8_t* src =
            image.pixels + (size_t{area.y} + row) * image.stride + size_t{area.x} * 4;
        uint8_t* dst = frame.rgb.data() + out_row * row;
        if (bgrx) {
            convert_bgrx_row(src, dst, area.width);
        } else {
            convert_any_row(src, dst, area.width, image);
        }
    }
    return frame;
}

namespace {

// The monitor at position `monitor_id` of a fresh list, the first one when none.
Result<ScreenMonitor> choose_monitor(ScreenCapture& capture, std::optional<uint32_t> monitor_id) {
    auto monitors = capture.monitors();
    if (!monitors) return Err{fmt::format("获取显示器失败: {}", monitors.error())};
    if (monitor_id) {
        if (*monitor_id >= monitors->size()) {
            return Err{fmt::format("显示器 #{} 不存在", *monitor_id)};
        }
        return std::move((*monitors)[*monitor_id]);
    }
    if (monitors->empty()) return Err{"没有可用的显示器"};
    return std::move(monitors->front());
}

}  // namespace

Result<RgbFrame> grab_frame(std::optional<uint32_t> monitor_id,
                            const std::optional<CropRect>& crop) {
    auto capture = thread_screen_capture();
    if (!capture) return Err{fmt::format("获取显示器失败: {}", capture.error())};
    auto monitor = choose_monitor(**capture, monitor_id);
    if (!monitor) return Err{monitor.error()};
    auto image = (*capture)->capture(monitor->area);
    if (!image) return Err{fmt::format("屏幕捕获失败: {}", image.error())};
    return crop_and_convert(*image, crop);
}

namespace {

Result<RgbFrame> trial_grab_once(const RecordConfig& settings) {
    auto capture = thread_screen_capture();
    if (!capture) return Err{fmt::format("获取显示器失败: {}", capture.error())};
    auto monitor = choose_monitor(**capture, settings.monitor_id);
    if (!monitor) return Err{monitor.error()};
    ScreenRect part = monitor->area;
    const auto crop =
        crop_rule(settings.resolution, settings.capture_mode, settings.capture_region);
    if (crop) {
        auto kept = clip_crop(*crop, part.width, part.height);
        if (!kept) return Err{kept.error()};
        part = {part.x + static_cast<int32_t>(kept->x), part.y + static_cast<int32_t>(kept->y),
                kept->width, kept->height};
    }
    auto image = (*capture)->capture(part);
    if (!image) return Err{fmt::format("屏幕捕获失败: {}", image.error())};
    return crop_and_convert(*image, std::nullopt);
}

}  // namespace

Result<RgbFrame> trial_grab(const RecordConfig& settings) {
    // The kept connection of an X server that went away (one restarted on the same display)
    // shows itself broken only at its first request; the second try opens a fresh one.
    auto grabbed = trial_grab_once(settings);
    if (!grabbed) grabbed = trial_grab_once(settings);
    return grabbed;
}

}  // namespace zelvio
