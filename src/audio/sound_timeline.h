#pragma once
// The WAV file's timeline is the recording's clock: position 0 is the recording's origin, paused
// time is left out, exactly as the picture counts its time. A sound source does not deliver at
// that pace: it starts after the stream connects, holds blocks back, leaves holes, and its
// device clock runs a little off the system clock. Each block therefore goes where it was
// captured: silence fills what the source fell behind, surplus is dropped where it ran ahead.
// Small deviations are left alone so the sound does not crackle, and drift is corrected
// gradually, a frame inserted or dropped here and there, as the tracked error requires.
// Pure computation; not thread-safe (one owner, under the owner's lock).

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>

#include "lib/recorded_time.h"

namespace zelvio {

using SoundClock = std::chrono::steady_clock;

// Where the placed sound goes: whole frames of interleaved samples, and runs of silence.
class SoundSink {
  public:
    virtual ~SoundSink() = default;
    virtual void samples(std::span<const int16_t> interleaved) = 0;
    virtual void silence(uint64_t frames) = 0;
};

class SoundTimeline {
  public:
    // Beyond this error a block is moved at once (a late start, a hole, blocks held back).
    static constexpr auto kJump = std::chrono::milliseconds(40);
    // Errors within this are left alone.
    static constexpr auto kDeadband = std::chrono::milliseconds(5);

    SoundTimeline(uint32_t sample_rate, uint16_t channels, SoundClock::time_point origin);

    // Places a block of whole frames whose first frame was captured at `captured`. Frames
    // captured before the origin, inside one of `pauses` or after the end are left out.
    void place(std::span<const int16_t> interleaved, SoundClock::time_point captured,
               std::span<const PauseSpan> pauses, SoundSink& sink);

    // From here on nothing captured at or after `end` is placed.
    void end_at(SoundClock::time_point end);

    // Ends the sound at `end`: silence up to the recorded time of `end` where the source fell
    // short. Later blocks are left out.
    void finish(SoundClock::time_point end, std::span<const PauseSpan> pauses, SoundSink& sink);

    // Capture time just past the last frame that the source delivered; nothing before a block.
    std::optional<SoundClock::time_point> covered_until() const { return covered_until_; }

  private:
    void place_run(std::span<const int16_t> run, SoundClock::time_point captured,
                   std::span<const PauseSpan> pauses, SoundSink& sink);
    // Recorded time from the origin to `t`, in frames.
    double position_of(SoundClock::time_point t, std::span<const PauseSpan> pauses) const;

    uint32_t rate_;
    uint16_t channels_;
    SoundClock::time_point origin_;
    std::optional<SoundClock::time_point> end_;
    std::optional<SoundClock::time_point> covered_until_;
    uint64_t written_ = 0;
    bool started_ = false;
    bool finished_ = false;
    double filtered_error_ = 0;  // frames the sound lags (>0) or leads (<0) its place, smoothed
    double pending_fix_ = 0;     // fraction of a frame of correction carried to the next run
};

}  // namespace zelvio
