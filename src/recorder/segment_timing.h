#pragma once
// Frame rate of a segment as measured: the loop grabs at its own pace (30.3 frames per second at
// a 33 ms interval, fewer when grabbing lags), so each segment is labelled with the rate it
// actually had and its video lasts exactly the time it covers.

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "lib/recorded_time.h"

namespace zelvio {

struct MeasuredRate {
    // frames per second = num / den, reduced.
    uint64_t num = 0;
    uint64_t den = 1;
};

// `frames` over `span` at millisecond precision; nothing when there are no frames or the span is
// shorter than a millisecond (the set rate is used then).
std::optional<MeasuredRate> measured_frame_rate(uint64_t frames,
                                                std::chrono::steady_clock::duration span);

// The rate as FFmpeg reads it: "num/den".
std::string ffmpeg_rate_text(const MeasuredRate& rate);

// The measured rate of `frames` over `span` as FFmpeg's input rate, or nothing (see above).
std::optional<std::string> measured_rate_arg(uint64_t frames,
                                             std::chrono::steady_clock::duration span);

// Seconds as a double, for the sound slices at the stop.
double seconds_of(std::chrono::steady_clock::duration span);

}  // namespace zelvio
