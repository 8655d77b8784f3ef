// The pure rules of the capture loop: progress payload, elapsed seconds, the frame slots on the
// recording's clock, the recorded time without pauses and the moments it reaches a reading.

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <regex>
#include <vector>

#include "recorder/pacing.h"
#include "recorder/recording_progress.h"
#include "recorder/segment_timing.h"
#include "recorder/uuid.h"

namespace zelvio {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(RecordingProgressJson, MembersInKeyOrderCompact) {
    EXPECT_EQ(write_recording_progress({0, 0}), R"({"elapsed_secs":0,"frame":0})");
    EXPECT_EQ(write_recording_progress({12, 345}), R"({"elapsed_secs":12,"frame":345})");
    EXPECT_EQ(write_recording_progress(
                  {std::numeric_limits<uint64_t>::max(), std::numeric_limits<uint32_t>::max()}),
              R"({"elapsed_secs":18446744073709551615,"frame":4294967295})");
}

TEST(ElapsedSeconds, WholeSecondsFractionDroppedZeroWithoutStart) {
    const auto t0 = Clock::now();
    struct Case {
        std::optional<Clock::time_point> started;
        Clock::time_point now;
        uint64_t expected;
    };
    const Case cases[] = {
        {std::nullopt, t0, 0},  {t0, t0, 0},      {t0, t0 + 999ms, 0}, {t0, t0 + 1000ms, 1},
        {t0, t0 + 61999ms, 61}, {t0 + 5s, t0, 0},  // a reading before the start counts as 0
    };
    for (const auto& c : cases) {
        EXPECT_EQ(elapsed_whole_secs(c.started, c.now), c.expected)
            << std::chrono::duration_cast<std::chrono::milliseconds>(c.now - t0).count();
    }
}

TEST(FrameSlots, EveryMomentFallsInTheSlotThatBeganLast) {
    struct Case {
        Clock::duration recorded;
        uint32_t fps;
        uint64_t slot;
    };
    const Case cases[] = {
        {0ms, 30, 0},
        {33ms, 30, 0},
        {33334us, 30, 1},  // slot 1 of 30 begins at 33.333... ms
        {1s, 30, 30},
        {999999999ns, 30, 29},
        {60s, 30, 1800},
        {1s, 24, 24},
        {41667us, 24, 1},
        {16667us, 60, 1},
        {16666us, 60, 0},
        {-5ms, 30, 0},
        // Twenty days at 1000 frames per second does not overflow.
        {std::chrono::hours(480), 1000, uint64_t{480} * 3600 * 1000},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(slot_at(c.recorded, c.fps), c.slot)
            << std::chrono::duration_cast<std::chrono::microseconds>(c.recorded).count() << " us at "
            << c.fps;
    }
}

TEST(FrameSlots, ASlotsStartComesBackAsThatSlotAndStretchesAddUp) {
    for (const uint32_t fps : {1u, 15u, 24u, 30u, 60u, 144u}) {
        for (const uint64_t slot : {0ull, 1ull, 29ull, 30ull, 1799ull, 1800ull, 123457ull}) {
            const auto start = slot_start(slot, fps);
            EXPECT_EQ(slot_at(start, fps), slot) << slot << " at " << fps;
            // The tick before it still belongs to the slot before.
            if (slot > 0) {
                EXPECT_EQ(slot_at(start - Clock::duration(1), fps), slot - 1);
            }
            EXPECT_EQ(nearest_slot_start(start + Clock::duration(3), fps), start);
            EXPECT_EQ(nearest_slot_start(start - Clock::duration(3), fps), start);
        }
        // Segments ending on slot boundaries meet exactly: 1800 + 1799 frames are 3599 frames.
        EXPECT_EQ(slot_start(1800, fps) + (slot_start(3599, fps) - slot_start(1800, fps)),
                  slot_start(3599, fps));
    }
    EXPECT_EQ(slot_start(30, 30), Clock::duration(1s));
    EXPECT_EQ(slot_start(1, 30), Clock::duration(33333334ns));  // rounded up to the tick
    EXPECT_EQ(slot_start(1800, 30), Clock::duration(60s));
    EXPECT_EQ(slot_start(std::numeric_limits<uint64_t>::max(), 1), Clock::duration::max());
}

TEST(FrameSlots, AnEarlyFrameWaitsForItsSlotALateOneGoesAtOnce) {
    struct Case {
        Clock::duration recorded;
        uint64_t next;
        Clock::duration wait;
    };
    const Case cases[] = {
        {0ms, 0, 0ms},
        {10ms, 1, 23333334ns},
        {33334us, 1, 0ms},
        {5s, 1, 0ms},  // behind: no wait, and the missed slots are filled, not caught up
        {1s, 31, 33333334ns},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(wait_for_slot(c.recorded, c.next, 30), c.wait) << c.next;
    }
}

TEST(FramePacing, SegmentLengthInMinutes) {
    EXPECT_EQ(segment_length(0), 0s);
    EXPECT_EQ(segment_length(1), 60s);
    EXPECT_EQ(segment_length(90), 5400s);
    EXPECT_EQ(segment_length(153722867), 9223372020s);
    // Past the clock's range the length does not wrap round to a short (or negative) one.
    EXPECT_EQ(segment_length(153722868), Clock::duration::max());
    EXPECT_EQ(segment_length(307445735), Clock::duration::max());
    EXPECT_EQ(segment_length(4294967295u), Clock::duration::max());
}

TEST(RecordingClock, TheMomentAReadingIsReachedSkipsThePauses) {
    const auto t0 = Clock::now();
    // Pauses from 2 s to 3 s and from 5 s to 7 s, given out of order.
    const std::vector<PauseSpan> pauses = {{t0 + 5s, t0 + 7s}, {t0 + 2s, t0 + 3s}};
    struct Case {
        Clock::duration recorded;
        Clock::duration at;
    };
    const Case cases[] = {
        {0s, 0s},    {1500ms, 1500ms},
        {2s, 2s},    // the earliest moment of the reading: where the pause began
        {2500ms, 3500ms}, {4s, 5s}, {4500ms, 7500ms}, {10s, 13s},
    };
    for (const auto& c : cases) {
        const auto at = clock_time_at(pauses, t0, c.recorded);
        EXPECT_EQ(at - t0, c.at) << std::chrono::duration_cast<std::chrono::milliseconds>(c.recorded).count();
        // And back: the reading at that moment is the one asked for.
        EXPECT_EQ(recorded_span(pauses, t0, at), c.recorded);
    }
    // A pause that is still on holds the clock: no later reading is reached.
    const std::vector<PauseSpan> open = {{t0 + 2s, std::nullopt}};
    EXPECT_EQ(clock_time_at(open, t0, 1s) - t0, Clock::duration(1s));
    EXPECT_EQ(clock_time_at(open, t0, 5s) - t0, Clock::duration(2s));
}

TEST(RecordedSpan, PausedTimeInsideTheSpanIsLeftOut) {
    const auto t0 = Clock::now();
    // One pause from 2 s to 3 s, one from 5 s still open.
    const std::vector<PauseSpan> pauses = {{t0 + 2s, t0 + 3s}, {t0 + 5s, std::nullopt}};
    struct Case {
        Clock::duration from;
        Clock::duration to;
        Clock::duration expected;
    };
    const Case cases[] = {
        {0s, 2s, 2s},      // ends where the pause begins
        {0s, 2500ms, 2s},  // ends inside the pause
        {0s, 4s, 3s},      // holds the whole pause
        {2500ms, 4s, 1s},  // begins inside the pause
        {3s, 5s, 2s},      // between the pauses
        {0s, 7s, 4s},      // the open pause counts up to the end of the span
        {6s, 8s, 0s},      // inside the open pause
        {4s, 1s, 0s},      // reversed
        {1s, 1s, 0s},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(recorded_span(pauses, t0 + c.from, t0 + c.to), c.expected)
            << std::chrono::duration_cast<std::chrono::milliseconds>(c.from).count() << " to "
            << std::chrono::duration_cast<std::chrono::milliseconds>(c.to).count();
    }
    EXPECT_EQ(recorded_span({}, t0, t0 + 4s), Clock::duration(4s));
}

TEST(Uuid, Version4HyphenatedLowerCaseAndFresh) {
    const std::regex form("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
    const std::string a = random_uuid_v4();
    const std::string b = random_uuid_v4();
    EXPECT_TRUE(std::regex_match(a, form)) << a;
    EXPECT_TRUE(std::regex_match(b, form)) << b;
    EXPECT_NE(a, b);
}

}  // namespace
}  // namespace zelvio
