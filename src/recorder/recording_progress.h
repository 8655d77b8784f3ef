#pragma once
// The payload of "recording-progress" and the elapsed-seconds rule it shares with the status
// command.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace zelvio {

struct RecordingProgress {
    // Whole seconds since the recording's start on the monotonic clock, pauses included.
    uint64_t elapsed_secs = 0;
    // Number of the frame just grabbed, counted from 0 within the current segment; the number
    // in the frame file's name.
    uint32_t frame = 0;
};

// Compact JSON with the members in ascending byte order of their keys:
// {"elapsed_secs":12,"frame":345}
std::string write_recording_progress(const RecordingProgress& progress);

// Whole seconds from `started_at` to `now`, the fraction dropped; 0 when there is no start time
// or `now` lies before it.
uint64_t elapsed_whole_secs(std::optional<std::chrono::steady_clock::time_point> started_at,
                            std::chrono::steady_clock::time_point now);

}  // namespace zelvio
