/*
 * Measures recorded time by clipping each pause to the interval and subtracting the remainder.
 */
#include "lib/recorded_time.h"

#include <algorithm>

namespace zelvio {

std::chrono::steady_clock::duration recorded_span(std::span<const PauseSpan> pauses,
                                                  std::chrono::steady_clock::time_point from,
                                                  std::chrono::steady_clock::time_point to) {
    using Duration = std::chrono::steady_clock::duration;
    if (to <= from) {
        return Duration::zero();
    }
    Duration span = to - from;
    for (const auto& pause : pauses) {
        const auto begin = std::max(pause.begin, from);
        // A pause still open runs to `to`: for 0 s to 10 s, one begun at 8 s removes 2 s.
        const auto end = std::min(pause.end.value_or(to), to);
        if (end > begin) {
            span -= end - begin;
        }
    }
    // Overlapping pauses are subtracted twice, hence the floor at zero.
    return std::max(span, Duration::zero());
}

}  // namespace zelvio
