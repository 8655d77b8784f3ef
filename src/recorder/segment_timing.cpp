/*
 * Turns a segment's frame count and duration into an exact fraction of integers and then into
 * text, so the rate is not rounded to a decimal on its way to FFmpeg.
 */
#include "recorder/segment_timing.h"

#include <algorithm>
#include <numeric>

namespace zelvio {

std::optional<MeasuredRate> measured_frame_rate(uint64_t frames,
                                                std::chrono::steady_clock::duration span) {
    const auto span_ms = std::chrono::duration_cast<std::chrono::milliseconds>(span).count();
    // Checked after truncation: 0.9 ms counts as 0 and would give a zero denominator.
    if (frames == 0 || span_ms <= 0) {
        return std::nullopt;
    }
    // Times 1000 because the span is in milliseconds: 300 frames in 9900 ms give 300000/9900,
    // reduced by 300 to 1000/33.
    uint64_t num = frames * 1000;
    uint64_t den = static_cast<uint64_t>(span_ms);
    const uint64_t divisor = std::gcd(num, den);
    return MeasuredRate{num / divisor, den / divisor};
}

std::string ffmpeg_rate_text(const MeasuredRate& rate) {
    return std::to_string(rate.num) + "/" + std::to_string(rate.den);
}

std::optional<std::string> measured_rate_arg(uint64_t frames,
                                             std::chrono::steady_clock::duration span) {
    const auto rate = measured_frame_rate(frames, span);
    if (!rate) {
        return std::nullopt;
    }
    return ffmpeg_rate_text(*rate);
}

double seconds_of(std::chrono::steady_clock::duration span) {
    return std::chrono::duration<double>(span).count();
}

}  // namespace zelvio
