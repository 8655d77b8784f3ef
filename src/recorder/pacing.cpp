/*
 * Does the capture loop's time arithmetic, without reading a clock or sleeping.
 */
#include "recorder/pacing.h"

namespace zelvio {

std::chrono::milliseconds frame_interval(uint32_t fps) {
    return std::chrono::milliseconds(fps == 0 ? 0 : 1000 / fps);
}

std::chrono::steady_clock::duration pacing_delay(std::chrono::steady_clock::duration frame_time,
                                                 std::chrono::milliseconds interval) {
    // A negative frame time counts as zero, so the delay never exceeds the interval.
    if (frame_time < std::chrono::steady_clock::duration::zero()) {
        frame_time = std::chrono::steady_clock::duration::zero();
    }
    if (frame_time >= interval) {
        return std::chrono::steady_clock::duration::zero();
    }
    return interval - frame_time;
}

std::chrono::steady_clock::duration segment_length(uint32_t segment_interval_min) {
    using Duration = std::chrono::steady_clock::duration;
    const auto seconds = std::chrono::seconds(static_cast<int64_t>(segment_interval_min) * 60);
    // Compared in whole seconds because converting to the clock's finer unit first could overflow;
    // the 64-bit product above cannot, even for 4294967295 minutes.
    if (seconds > std::chrono::duration_cast<std::chrono::seconds>(Duration::max())) {
        return Duration::max();
    }
    return std::chrono::duration_cast<Duration>(seconds);
}

}  // namespace zelvio
