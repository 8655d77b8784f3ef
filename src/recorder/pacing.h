#pragma once
// Frame timing of the capture loop: a whole number of milliseconds per frame and no catch-up.

#include <chrono>
#include <cstdint>

namespace zelvio {

// 1000 / fps milliseconds, integer division: 33 ms at 30, 16 ms at 60, 0 above 1000.
// `fps` must not be 0 (a recording refuses that rate before the loop starts).
std::chrono::milliseconds frame_interval(uint32_t fps);

// How long to sleep after a frame that took `frame_time`: the rest of the interval, or nothing
// when the frame took the whole interval or longer (lost time is never made up).
std::chrono::steady_clock::duration pacing_delay(std::chrono::steady_clock::duration frame_time,
                                                 std::chrono::milliseconds interval);

// The segment length of `segment_interval_min` minutes; zero means no segment steps. Lengths
// beyond the clock's range (some 150 million minutes and more) give the longest duration, so
// they never come round instead of wrapping to a short one.
std::chrono::steady_clock::duration segment_length(uint32_t segment_interval_min);

}  // namespace zelvio
