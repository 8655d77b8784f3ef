#pragma once
// Frame timing of the capture loop: every frame number is a time slot at the set rate on the
// recording's clock (pauses cut out), so a segment encoded at the set rate shows each frame at
// the moment it was grabbed. The sound counts its time on the same clock.

#include <chrono>
#include <cstdint>

namespace zelvio {

// The slot that holds the moment `recorded` of the recording: recorded × fps, rounded down.
// `fps` must not be 0 (a recording refuses that rate before the loop starts).
uint64_t slot_at(std::chrono::steady_clock::duration recorded, uint32_t fps);

// Where slot `slot` begins on the recording's clock: slot / fps, rounded up to the clock's tick,
// so that slot_at(slot_start(n)) is n. Also the length of `slot` frames at the set rate.
std::chrono::steady_clock::duration slot_start(uint64_t slot, uint32_t fps);

// The slot boundary nearest to `recorded`: a stretch that ends on a boundary, measured again
// on the clock, comes back exact.
std::chrono::steady_clock::duration nearest_slot_start(std::chrono::steady_clock::duration recorded,
                                                       uint32_t fps);

// How long a frame that comes early waits for slot `next` when the recording's clock reads
// `recorded`: nothing when that slot has begun.
std::chrono::steady_clock::duration wait_for_slot(std::chrono::steady_clock::duration recorded,
                                                  uint64_t next, uint32_t fps);

// The segment length of `segment_interval_min` minutes; zero means no segment steps. Lengths
// beyond the clock's range (some 150 million minutes and more) give the longest duration, so
// they never come round instead of wrapping to a short one.
std::chrono::steady_clock::duration segment_length(uint32_t segment_interval_min);

}  // namespace zelvio
