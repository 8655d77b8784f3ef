#pragma once
// When a segment ends, and where: its stretch on the recording's clock, and the early steps that
// keep the temporary folder's file system from filling up.

#include <chrono>
#include <cstdint>
#include <span>

#include "lib/recorded_time.h"

namespace zelvio {

// The moment of the monotonic clock at which the recording's clock (started at `origin`, the
// `pauses` cut out) reads `recorded`; of the moments that do, the earliest. Where `pauses` end
// before that reading, it lies in the future as the clock would reach it without another pause.
std::chrono::steady_clock::time_point clock_time_at(std::span<const PauseSpan> pauses,
                                                    std::chrono::steady_clock::time_point origin,
                                                    std::chrono::steady_clock::duration recorded);

// Seconds as a double, for the sound slices at the stop.
double seconds_of(std::chrono::steady_clock::duration span);

// What the capture knows about space before it writes the next frame file.
struct SpaceFacts {
    uint64_t free = 0;         // bytes a writer may still put on the temporary file system
    uint64_t total = 0;        // that file system's size
    uint64_t frame_bytes = 0;  // one frame file
    uint32_t fps = 0;
    uint64_t segment_frames = 0;   // frames of the current segment, links included
    uint64_t segment_written = 0;  // frame files of it that hold their own data
    // The last segment encode: its frames and how long it took (0 frames: none yet), and the
    // size of the file it wrote.
    uint64_t encoded_frames = 0;
    std::chrono::steady_clock::duration encode_took{};
    uint64_t encoded_bytes = 0;
    uint64_t largest_segment_bytes = 0;  // the largest segment file of the recording so far
    // The output folder lies on the same file system: the segment files and the sound merge's
    // copies take its space too.
    bool shares_output = true;
    bool encode_running = false;  // an encode is under way or queued: it frees its frames
    bool encode_failed = false;   // an encode failed: its frames stay until the stop
    bool last_write_out_of_space = false;
};

enum class SpaceAnswer {
    write,       // room enough
    hold,        // write no frame file: the running encode will make room
    step_early,  // hand the segment over now, while its encode and the frames meanwhile fit
    stop,        // nothing can make room while the stop's own files still fit
};

// The room a segment of `frames` needs once handed over: the frames written while its encode
// runs (its speed judged from the last encode, else as no faster than the recording) and, on a
// shared file system, its segment file and the sound merge's copy of it.
uint64_t room_for_step(const SpaceFacts& facts, uint64_t frames);

// The room the stop needs for its last segment file and the merge's copy of the largest file.
uint64_t room_for_stop(const SpaceFacts& facts, uint64_t frames);

SpaceAnswer space_answer(const SpaceFacts& facts);

}  // namespace zelvio
