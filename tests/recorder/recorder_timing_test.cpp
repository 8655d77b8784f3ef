// The pure rules of the capture loop: progress payload, elapsed seconds, the frame slots on the
// recording's clock, the recorded time without pauses and the moments it reaches a reading,
// and the space rule that hands segments over early.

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
            << std::chrono::duration_cast<std::chrono::microseconds>(c.recorded).count()
            << " us at " << c.fps;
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
        {0ms, 0, 0ms},        {10ms, 1, 23333334ns}, {33334us, 1, 0ms},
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
        {0s, 0s},         {1500ms, 1500ms}, {2s, 2s},  // the earliest moment of the reading: where
                                                       // the pause began
        {2500ms, 3500ms}, {4s, 5s},         {4500ms, 7500ms}, {10s, 13s},
    };
    for (const auto& c : cases) {
        const auto at = clock_time_at(pauses, t0, c.recorded);
        EXPECT_EQ(at - t0, c.at)
            << std::chrono::duration_cast<std::chrono::milliseconds>(c.recorded).count();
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

// The space rule over a whole recording, against a model of the disk and the background
// encoder: frames fill the disk, a handed-over segment's frames are freed when its encode
// ends, its file (and on a shared disk the merge's copy of it) takes space.
struct DiskRun {
    uint64_t failed_writes = 0;  // frames the disk had no room for
    uint64_t held = 0;           // frames not written while an encode made room
    uint64_t steps = 0;
    bool stopped = false;
    bool merge_copy_fitted = true;
};

struct DiskCase {
    const char* name;
    uint64_t disk_bytes;
    bool shares_output;
    double encode_fps;        // how fast the encoder really goes
    double output_per_frame;  // segment file bytes per frame
    int seconds;
};

DiskRun run_disk(const DiskCase& c) {
    constexpr uint64_t kFrame = 6220854;  // a 1920 x 1080 BMP
    constexpr uint32_t kFps = 30;
    DiskRun run;
    SpaceFacts f;
    f.total = c.disk_bytes;
    f.frame_bytes = kFrame;
    f.fps = kFps;
    f.shares_output = c.shares_output;
    uint64_t free = c.disk_bytes;
    struct Job {
        uint64_t frames;
        uint64_t bytes;
        double left;  // frames still to encode
        int began;
    };
    std::vector<Job> queue;
    for (int tick = 0; tick < c.seconds * static_cast<int>(kFps); ++tick) {
        if (!queue.empty()) {
            Job& job = queue.front();
            job.left -= c.encode_fps / kFps;
            if (job.left <= 0) {
                const auto file = static_cast<uint64_t>(c.output_per_frame * job.frames);
                if (c.shares_output) {
                    // The file, and for a moment the merge's copy of it.
                    if (free < 2 * file) run.merge_copy_fitted = false;
                    free -= std::min(free, file);
                }
                free += job.bytes;
                f.encoded_frames = job.frames;
                f.encode_took = std::chrono::milliseconds((tick - job.began) * 1000 / kFps);
                f.encoded_bytes = file;
                f.largest_segment_bytes = std::max(f.largest_segment_bytes, file);
                queue.erase(queue.begin());
            }
        }
        f.free = free;
        f.encode_running = !queue.empty();
        const SpaceAnswer answer = space_answer(f);
        if (answer == SpaceAnswer::stop) {
            run.stopped = true;
            break;
        }
        if (answer == SpaceAnswer::step_early) {
            ++run.steps;
            queue.push_back({f.segment_frames, f.segment_written * kFrame,
                             static_cast<double>(f.segment_frames), tick});
            f.segment_frames = 0;
            f.segment_written = 0;
            f.encode_running = true;
        }
        ++f.segment_frames;
        if (answer == SpaceAnswer::hold) {
            ++run.held;
        } else if (free < kFrame) {
            ++run.failed_writes;
            f.last_write_out_of_space = true;
        } else {
            free -= kFrame;
            ++f.segment_written;
            f.last_write_out_of_space = false;
        }
    }
    return run;
}

TEST(SpaceGuard, SegmentsGoEarlyEnoughThatTheFramesDuringTheirEncodeStillFit) {
    const uint64_t gb = 1000ull * 1000 * 1000;
    const DiskCase cases[] = {
        // Temporary and output folder on one disk: 187 MB of frames a second.
        {"20 GB shared, encoder four times real time", 20 * gb, true, 120, 150e3, 140},
        {"20 GB shared, a screen that compresses badly", 20 * gb, true, 120, 1.2e6, 140},
        {"2 GB shared", 2 * gb, true, 120, 150e3, 30},
        {"20 GB shared, encoder just faster than real time", 20 * gb, true, 40, 150e3, 140},
        {"20 GB temporary disk of its own", 20 * gb, false, 120, 150e3, 300},
    };
    for (const auto& c : cases) {
        const DiskRun run = run_disk(c);
        EXPECT_FALSE(run.stopped) << c.name;
        EXPECT_EQ(run.failed_writes, 0u) << c.name;
        EXPECT_EQ(run.held, 0u) << c.name;
        EXPECT_TRUE(run.merge_copy_fitted) << c.name;
        EXPECT_GE(run.steps, 1u) << c.name;
    }
}

TEST(SpaceGuard, AnswersWhenSpaceIsShort) {
    constexpr uint64_t kFrame = 6220854;
    const auto base = [] {
        SpaceFacts f;
        f.total = 20ull << 30;
        f.frame_bytes = kFrame;
        f.fps = 30;
        f.segment_frames = 900;
        f.segment_written = 900;
        f.shares_output = true;
        return f;
    };
    const uint64_t step_room = room_for_step(base(), 901);
    const uint64_t stop_room = room_for_stop(base(), 901);
    struct Case {
        const char* name;
        void (*change)(SpaceFacts&);
        uint64_t free;
        SpaceAnswer expected;
    };
    const Case cases[] = {
        {"room for the segment's encode", [](SpaceFacts&) {}, step_room + kFrame,
         SpaceAnswer::write},
        {"short: hand it over", [](SpaceFacts&) {}, step_room + kFrame - 1,
         SpaceAnswer::step_early},
        {"short while an encode runs: write on", [](SpaceFacts& f) { f.encode_running = true; },
         stop_room + 2 * kFrame, SpaceAnswer::write},
        {"the stop's files would not fit: wait for the encode",
         [](SpaceFacts& f) { f.encode_running = true; }, stop_room + kFrame, SpaceAnswer::hold},
        {"short after a failed encode", [](SpaceFacts& f) { f.encode_failed = true; },
         step_room / 2, SpaceAnswer::stop},
        {"short with nothing of ours written", [](SpaceFacts& f) { f.segment_written = 0; },
         step_room / 2, SpaceAnswer::stop},
        {"no room even for the segment's own file", [](SpaceFacts&) {}, kFrame, SpaceAnswer::stop},
        {"a write failed for space although the disk seems free",
         [](SpaceFacts& f) { f.last_write_out_of_space = true; }, 10ull << 30,
         SpaceAnswer::step_early},
        {"another disk for the output: its files need no room here",
         [](SpaceFacts& f) { f.shares_output = false; },
         step_room + kFrame - 2 * 900 * (kFrame / 10), SpaceAnswer::write},
    };
    for (const auto& c : cases) {
        SpaceFacts f = base();
        c.change(f);
        f.free = c.free;
        EXPECT_EQ(space_answer(f), c.expected) << c.name;
    }
    // A faster last encode lets a segment grow longer before it must go.
    SpaceFacts fast = base();
    fast.encoded_frames = 1200;
    fast.encode_took = std::chrono::seconds(10);
    fast.encoded_bytes = 1200 * 150000;
    EXPECT_LT(room_for_step(fast, 901), step_room);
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
