// The pure rules of the capture loop: progress payload, elapsed seconds, frame pacing, the
// measured segment rate and the recorded time without pauses.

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

TEST(FramePacing, IntervalIsWholeMillisecondsByIntegerDivision) {
    const std::pair<uint32_t, int64_t> cases[] = {{30, 33},  {60, 16},  {24, 41}, {15, 66},
                                                  {1, 1000}, {1000, 1}, {1001, 0}};
    for (const auto& [fps, ms] : cases) {
        EXPECT_EQ(frame_interval(fps).count(), ms) << fps;
    }
}

TEST(FramePacing, SleepsTheRestOfTheIntervalAndNeverCatchesUp) {
    EXPECT_EQ(pacing_delay(10ms, 33ms), Clock::duration(23ms));
    EXPECT_EQ(pacing_delay(0ms, 33ms), Clock::duration(33ms));
    EXPECT_EQ(pacing_delay(-4ms, 33ms), Clock::duration(33ms));
    EXPECT_EQ(pacing_delay(33ms, 33ms), Clock::duration::zero());
    EXPECT_EQ(pacing_delay(80ms, 33ms), Clock::duration::zero());
    EXPECT_EQ(pacing_delay(1ms, 0ms), Clock::duration::zero());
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

TEST(MeasuredRate, FramesOverSpanReducedAsFfmpegRational) {
    struct Case {
        uint64_t frames;
        Clock::duration span;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {90, 3000ms, "30/1"},
        {91, 3003ms, "1000/33"},       // 33 ms pacing: 30.3 frames per second
        {50, 2500ms + 700us, "20/1"},  // millisecond precision
        {1, 20000ms, "1/20"},
        {36000, 600000ms, "60/1"},
        {0, 3000ms, std::nullopt},  // nothing to measure: the set rate is used
        {10, 0ms, std::nullopt},
        {10, 999us, std::nullopt},
        {10, -5ms, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(measured_rate_arg(c.frames, c.span), c.expected) << c.frames;
    }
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
