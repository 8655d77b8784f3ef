/*
 * Converts between recorded time and frame slots using integer arithmetic only. slot_at rounds
 * down and slot_start rounds up, which makes them exact inverses at slot boundaries; the
 * nearest-boundary and waiting functions are built on that pair.
 */
#include "recorder/pacing.h"

#include <limits>

namespace zelvio {
namespace {

using Duration = std::chrono::steady_clock::duration;
constexpr uint64_t kTicksPerSecond = Duration::period::den / Duration::period::num;
static_assert(Duration::period::num == 1);

}  // namespace

// Whole seconds and the rest apart, so that no product leaves 64 bits.
uint64_t slot_at(Duration recorded, uint32_t fps) {
    if (recorded <= Duration::zero() || fps == 0) {
        return 0;
    }
    const auto ticks = static_cast<uint64_t>(recorded.count());
    // At 30 fps, 1.5 s gives 1 * 30 whole-second slots plus 15 from the half second, so slot 45.
    return ticks / kTicksPerSecond * fps + ticks % kTicksPerSecond * fps / kTicksPerSecond;
}

Duration slot_start(uint64_t slot, uint32_t fps) {
    if (fps == 0) {
        return Duration::zero();
    }
    const uint64_t seconds = slot / fps;
    const uint64_t rest = slot % fps;
    const auto max = static_cast<uint64_t>(std::numeric_limits<Duration::rep>::max());
    // The spare second leaves room for the partial-second term added below.
    if (seconds > max / kTicksPerSecond - 1) {
        return Duration::max();
    }
    // With nanosecond ticks at 30 fps, slot 1 starts at 33333334; rounded down to 33333333,
    // slot_at would return 0.
    const uint64_t ticks = seconds * kTicksPerSecond + (rest * kTicksPerSecond + fps - 1) / fps;
    return Duration(static_cast<Duration::rep>(ticks));
}

Duration nearest_slot_start(Duration recorded, uint32_t fps) {
    if (recorded <= Duration::zero() || fps == 0) {
        return Duration::zero();
    }
    // Half a slot later, rounded down: the nearest boundary.
    const Duration half(static_cast<Duration::rep>(kTicksPerSecond / (2 * uint64_t{fps})));
    return slot_start(slot_at(recorded + half, fps), fps);
}

Duration wait_for_slot(Duration recorded, uint64_t next, uint32_t fps) {
    const Duration begins = slot_start(next, fps);
    return begins > recorded ? begins - recorded : Duration::zero();
}

Duration segment_length(uint32_t segment_interval_min) {
    const auto seconds = std::chrono::seconds(static_cast<int64_t>(segment_interval_min) * 60);
    // Compared in seconds, since converting to ticks first could overflow before the check.
    if (seconds > std::chrono::duration_cast<std::chrono::seconds>(Duration::max())) {
        return Duration::max();
    }
    return std::chrono::duration_cast<Duration>(seconds);
}

}  // namespace zelvio
