#include "recorder/segment_timing.h"

#include <algorithm>
#include <vector>

namespace zelvio {
namespace {

using Duration = std::chrono::steady_clock::duration;

// The last encode may go slower next time (a busier machine, a screen that changes more).
constexpr double kEncodeSlack = 1.5;
// A segment file's size per frame before any encode has shown it: a tenth of the frame file
// (far above what the encoder makes of a screen).
constexpr uint64_t kFirstOutputShare = 10;
// Kept free besides: two seconds of frames, but at most a quarter of a small file system.
constexpr uint64_t kSpareSeconds = 2;
// Room for the WAV file's growth and the merged files' sound.
constexpr uint64_t kStopSpare = uint64_t{32} << 20;

uint64_t spare(const SpaceFacts& f) {
    const uint64_t seconds = f.frame_bytes * std::max<uint32_t>(f.fps, 1) * kSpareSeconds;
    return f.total > 0 ? std::min(seconds, f.total / 4) : seconds;
}

double output_bytes_per_frame(const SpaceFacts& f) {
    if (f.encoded_frames > 0 && f.encoded_bytes > 0) {
        return kEncodeSlack * static_cast<double>(f.encoded_bytes) /
               static_cast<double>(f.encoded_frames);
    }
    return static_cast<double>(f.frame_bytes) / kFirstOutputShare;
}

// Seconds the encode of `frames` takes: in proportion to the last encode, but never less than
// it took, as part of an encode's time (starting FFmpeg, its first frames) does not shrink
// with the segment.
double encode_seconds(const SpaceFacts& f, uint64_t frames) {
    const double took = std::chrono::duration<double>(f.encode_took).count();
    if (f.encoded_frames > 0 && took > 0) {
        const double share = static_cast<double>(frames) / static_cast<double>(f.encoded_frames);
        return kEncodeSlack * took * std::max(share, 1.0);
    }
    return static_cast<double>(frames) / std::max<uint32_t>(f.fps, 1);
}

}  // namespace

std::chrono::steady_clock::time_point clock_time_at(std::span<const PauseSpan> pauses,
                                                    std::chrono::steady_clock::time_point origin,
                                                    Duration recorded) {
    std::vector<PauseSpan> ordered(pauses.begin(), pauses.end());
    std::sort(ordered.begin(), ordered.end(),
              [](const PauseSpan& a, const PauseSpan& b) { return a.begin < b.begin; });
    auto at = origin;
    Duration left = std::max(recorded, Duration::zero());
    for (const auto& pause : ordered) {
        const auto end = pause.end.value_or(std::chrono::steady_clock::time_point::max());
        if (end <= at) {
            continue;
        }
        const auto begin = std::max(pause.begin, at);
        if (begin - at >= left) {
            break;
        }
        left -= begin - at;
        if (!pause.end) {
            // The clock stands still from here on.
            return begin;
        }
        at = end;
    }
    return at + left;
}

double seconds_of(Duration span) { return std::chrono::duration<double>(span).count(); }

uint64_t room_for_step(const SpaceFacts& f, uint64_t frames) {
    const double meanwhile = encode_seconds(f, frames) * std::max<uint32_t>(f.fps, 1) *
                             static_cast<double>(f.frame_bytes);
    const double files = f.shares_output ? 2 * output_bytes_per_frame(f) * frames : 0;
    return static_cast<uint64_t>(meanwhile + files) + spare(f);
}

uint64_t room_for_stop(const SpaceFacts& f, uint64_t frames) {
    if (!f.shares_output) {
        return 0;
    }
    const auto last = static_cast<uint64_t>(output_bytes_per_frame(f) * frames);
    return last + std::max(last, f.largest_segment_bytes) + kStopSpare;
}

SpaceAnswer space_answer(const SpaceFacts& f) {
    const uint64_t after = f.free > f.frame_bytes ? f.free - f.frame_bytes : 0;
    const uint64_t frames = f.segment_frames + 1;
    if (!f.last_write_out_of_space && after >= room_for_step(f, frames)) {
        return SpaceAnswer::write;
    }
    const uint64_t stop_room = room_for_stop(f, frames);
    if (f.encode_running) {
        // Its end frees its frames; until then write what leaves the stop its room.
        return !f.last_write_out_of_space && after >= stop_room + f.frame_bytes ? SpaceAnswer::write
                                                                                : SpaceAnswer::hold;
    }
    if (f.encode_failed || f.segment_written == 0) {
        // Nothing of ours would be freed: the disk went to someone else, or encodes fail.
        return SpaceAnswer::stop;
    }
    // Handed over now, the segment's encode must still find room for its own file and the
    // merge's copy (what the stop would need for them as well); frames that would not fit
    // meanwhile are held.
    const uint64_t encode_room =
        f.shares_output ? static_cast<uint64_t>(2 * output_bytes_per_frame(f) * f.segment_frames)
                        : 0;
    if (f.free >= encode_room + spare(f) / 2) {
        return SpaceAnswer::step_early;
    }
    return SpaceAnswer::stop;
}

}  // namespace zelvio
