#pragma once

// One frame of the chosen monitor: which monitor, which part of it, and its 24-bit RGB form.

#include <cstdint>
#include <optional>
#include <string_view>

#include "config/record_config.h"
#include "encoder/bmp_frame.h"
#include "lib/result.h"
#include "platform/screen_capture.h"

namespace zelvio {

// A part of the monitor picture, in its pixels, from its top-left corner.
struct CropRect {
    uint32_t x;
    uint32_t y;
    uint32_t width;
    uint32_t height;

    friend bool operator==(const CropRect&, const CropRect&) = default;
};

// The crop a recording uses, decided once from its settings: none for "4k" outside "region"
// mode, else the capture region with negative edges moved to 0, else none. Both texts are
// compared exactly (case-sensitive, untrimmed).
std::optional<CropRect> crop_rule(std::string_view resolution, std::string_view capture_mode,
                                  const std::optional<CaptureRegion>& capture_region);

// The RGB frame of `image`, cut to `crop` when given (the crop is first clipped to the picture).
// Error: "录制区域无效" when the crop leaves no pixel.
Result<RgbFrame> crop_and_convert(const ScreenImage& image, const std::optional<CropRect>& crop);

// Grabs the monitor at position `monitor_id` of a fresh monitor list (the first one when
// none), crops and converts it. Thread-safe: each thread uses its own display connection,
// which the thread keeps for its next frames.
// Errors: "获取显示器失败: {}", "显示器 #{} 不存在", "没有可用的显示器", "屏幕捕获失败: {}",
// "录制区域无效".
Result<RgbFrame> grab_frame(std::optional<uint32_t> monitor_id,
                            const std::optional<CropRect>& crop);

// One grab of what a recording with `settings` records: the same monitor, the same crop rule and
// the same frame as its capture loop's grab_frame. Only the recorded part of the monitor is asked
// of the display server, so the calling thread's connection (kept, as for grab_frame: a
// connection closed just before another one opens makes that one fail on some servers) holds a
// picture buffer no larger than that part. Errors: those of grab_frame.
Result<RgbFrame> trial_grab(const RecordConfig& settings);

}  // namespace zelvio
