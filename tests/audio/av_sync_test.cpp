// Picture and sound of a recording keep time: under Xvfb and a real sound server, a player plays
// a 1 kHz beep every 2 s into a null sink while the root window turns white for the same 150 ms.
// The recorder records the screen and the sink's monitor; the flashes are then found by frame
// brightness and the beeps by sound energy in the files it wrote, and compared.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "config/app_state.h"
#include "lib/events.h"
#include "lib/logging.h"
#include "recorder/recorder_state.h"
#include "recorder/recording_control.h"
#include "sync_fixture.h"
#include "test_support.h"

namespace zelvio {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using json = nlohmann::json;

using namespace sync_fixture;

constexpr double kTolerance = 0.1;  // seconds between a flash and its beep
// The same while a buffered player follows the latency change that the capture's start causes.
constexpr double kSettlingTolerance = 0.2;
constexpr uint32_t kFps = 30;

struct SyncCase {
    std::string name;
    Server server;
    Player player;
};

std::ostream& operator<<(std::ostream& out, const SyncCase& c) { return out << c.name; }

class SoundSyncTest : public testing::TestWithParam<SyncCase> {
  protected:
    void SetUp() override {
        for (const char* tool : {"ffmpeg", "ffprobe", "pactl"}) {
            if (!test::have_program(tool)) GTEST_SKIP() << tool << " missing";
        }
        if (GetParam().server == Server::pipewire &&
            (!test::have_program("pipewire") || !test::have_program("pipewire-pulse") ||
             !test::have_program("wireplumber") || !test::have_program("dbus-daemon"))) {
            GTEST_SKIP() << "PipeWire is not installed";
        }
        ASSERT_TRUE(xvfb.ok());
        server.emplace(GetParam().server);
        ASSERT_TRUE(server->ok()) << "the sound server did not come up";
        replace_settings(app, sync_recording_settings(tmp.path() / "out", kFps));
        beeper.emplace(GetParam().player);
        ASSERT_TRUE(beeper->ok()) << beeper->error();
    }
    void TearDown() override {
        beeper.reset();
        server.reset();
    }

    // Records for `length` with the segment length `segment`, pausing for 1 s shortly after the
    // second flash. Returns the files and the recorded time of each.
    struct Recording {
        std::vector<fs::path> files;
        double pause_at = 0;  // recorded seconds into the first file where the pause was
        double recorded = 0;  // seconds from the start to the stop without the pause
    };
    Recording record(Clock::duration length, Clock::duration segment) {
        Recording recording;
        state->test_hooks.segment_length_ms.store(
            std::chrono::duration_cast<std::chrono::milliseconds>(segment).count());
        // Start 1.5 s after a flash, when the player runs steadily: the first flash of the
        // recording comes half a second in.
        const auto steady = beeper->next_flash(Clock::now());
        EXPECT_TRUE(steady.has_value());
        if (!steady) return recording;
        std::this_thread::sleep_until(*steady + 1500ms);
        const auto started = start_recording(app, state, events);
        const auto started_at = Clock::now();
        EXPECT_TRUE(started.has_value()) << started.error();
        if (!started) return recording;
        auto second = beeper->next_flash(started_at);
        if (second) second = beeper->next_flash(*second);
        EXPECT_TRUE(second.has_value());
        if (!second) return recording;
        std::this_thread::sleep_until(*second + 300ms);
        EXPECT_TRUE(pause_recording(*state).has_value());
        const auto paused_at = Clock::now();
        std::this_thread::sleep_for(1000ms);
        EXPECT_TRUE(resume_recording(*state).has_value());
        recording.pause_at = seconds(paused_at - started_at);
        const auto resumed_at = Clock::now();
        std::this_thread::sleep_until(started_at + length);
        const auto stopping_at = Clock::now();
        auto stopped = stop_recording(state, *events);
        recording.recorded = seconds(stopping_at - started_at) - seconds(resumed_at - paused_at);
        std::cout << "wall: pause " << seconds(paused_at - started_at) << " stop "
                  << seconds(stopping_at - started_at) << " flashes";
        for (auto t : beeper->flashes()) std::cout << " " << seconds(t - started_at);
        std::cout << "\n";
        EXPECT_TRUE(stopped.has_value()) << stopped.error();
        for (const auto& e : events->events()) {
            if (e.name == "segment-saved")
                recording.files.emplace_back(json::parse(e.payload_json));
        }
        if (stopped) recording.files.emplace_back(*stopped);
        return recording;
    }

    struct Offset {
        double at;                     // the flash, seconds into its file
        std::optional<double> offset;  // its beep minus the flash; none when no beep is near
    };
    // The flashes of the file, each with the nearest beep within a second (beeps come every
    // 2 s, so a nearer one is its own). Flashes that a file boundary may have cut are left out.
    std::vector<Offset> offsets_in(const fs::path& file) {
        const double length = stream_duration(file, "video");
        auto flashes = flashes_in(file);
        std::erase_if(flashes, [&](double t) { return t < 0.2 || t > length - 0.3; });
        const auto beeps = beeps_in(file);
        std::cout << file.filename().string() << ": flashes";
        for (double f : flashes) std::cout << " " << f;
        std::cout << "; beeps";
        for (double b : beeps) std::cout << " " << b;
        std::cout << "\n";
        std::vector<Offset> out;
        for (double flash : flashes) {
            Offset o{flash, std::nullopt};
            for (double beep : beeps) {
                if (std::abs(beep - flash) < 1.0 &&
                    (!o.offset || std::abs(beep - flash) < std::abs(*o.offset))) {
                    o.offset = beep - flash;
                }
            }
            out.push_back(o);
        }
        return out;
    }

    void check_in_step(Clock::duration segment);

    test::TempDir tmp{"zelvio-sync"};
    test::ScopedEnv tmpdir{"TMPDIR", tmp.path().string()};
    test::TestXvfb xvfb{320, 240, 24};
    std::optional<SoundServer> server;
    std::optional<BeepFlasher> beeper;
    AppState app;
    std::shared_ptr<RecorderState> state = create_recorder_state();
    std::shared_ptr<RecordingEmitter> events = std::make_shared<RecordingEmitter>();
    log::ScopedCapture log;
};

void expect_in_step(const char* where, const std::optional<double>& offset, std::string& table,
                    double tolerance = kTolerance) {
    table += std::string(" ") + where + "=";
    if (!offset) {
        table += "none";
        ADD_FAILURE() << where << ": no flash with a beep";
        return;
    }
    table += std::to_string(*offset).substr(0, 6);
    EXPECT_LE(std::abs(*offset), tolerance) << where;
}

// Records two segments of `segment` (the second ending 5 s in) and compares every flash with
// its beep: at the start, after the pause, near the end of the first segment, just after the
// boundary and at the end.
void SoundSyncTest::check_in_step(Clock::duration segment) {
    const auto recording = record(segment + 5s, segment);
    ASSERT_EQ(recording.files.size(), 2u);
    const auto first = offsets_in(recording.files[0]);
    const auto second = offsets_in(recording.files[1]);
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(second.empty());

    // A sink that a player keeps two seconds ahead has rendered its first two seconds before
    // the capture joins: that sound never reaches the recorder, which keeps its place silent.
    // Every other flash has its beep.
    // The capture joining the monitor makes PulseAudio change the sink's latency under a
    // player that keeps two seconds buffered; for about two seconds the player's own picture
    // and sound shift while it follows (under load by up to 0.15 s). Flashes in that stretch
    // are held to the looser bound; after it, to the strict one.
    const bool settles = GetParam().player == Player::two_second_buffer;
    const double settled_after = settles ? 2.5 : 0.0;
    std::optional<double> start;
    double start_at = 0;
    std::optional<double> after_pause;
    double max = 0;
    int unheard = 0;
    for (const auto& o : first) {
        if (!o.offset) {
            ++unheard;
            EXPECT_LT(o.at, 2.0) << "no beep for the flash at " << o.at;
            continue;
        }
        if (!start) {
            start = o.offset;
            start_at = o.at;
        }
        if (o.at > recording.pause_at && !after_pause) after_pause = o.offset;
    }
    for (const auto* file : {&first, &second}) {
        for (const auto& o : *file) {
            if (!o.offset) continue;
            if (file == &first && o.at < settled_after) {
                EXPECT_LE(std::abs(*o.offset), kSettlingTolerance) << "flash at " << o.at;
                continue;
            }
            max = std::max(max, std::abs(*o.offset));
        }
    }
    std::string table = GetParam().name + ":";
    expect_in_step("start", start, table,
                   start_at < settled_after ? kSettlingTolerance : kTolerance);
    expect_in_step("after_pause", after_pause, table);
    expect_in_step("first_end", first.back().offset, table);
    expect_in_step("after_boundary", second.front().offset, table);
    expect_in_step("end", second.back().offset, table);
    table += " max=" + std::to_string(max).substr(0, 6) + " unheard=" + std::to_string(unheard);
    std::cout << "offsets " << table << "\n";
    EXPECT_LE(max, kTolerance);

    // The picture lasts the recorded time, and the sound as long as the picture in every
    // file: nothing is cut to the sound.
    double video_total = 0;
    for (const auto& file : recording.files) {
        const double video = stream_duration(file, "video");
        const double audio = stream_duration(file, "audio");
        std::cout << "durations " << file.filename().string() << ": video=" << video
                  << " audio=" << audio << "\n";
        EXPECT_NEAR(audio, video, 0.05) << file;
        video_total += video;
    }
    EXPECT_NEAR(video_total, recording.recorded, 1.0 / kFps + 0.1);
}

TEST_P(SoundSyncTest, FlashesAndBeepsStayInStepThroughAPauseAndASegmentBoundary) {
    check_in_step(6s);
}

// The same over a segment of a minute, for a run by hand
// (--gtest_also_run_disabled_tests): a drifting sound shows near its end.
TEST_P(SoundSyncTest, DISABLED_StayInStepOverAMinuteLongSegment) { check_in_step(60s); }

std::string case_name(const testing::TestParamInfo<SyncCase>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Servers, SoundSyncTest,
                         testing::Values(SyncCase{"PulseAudio", Server::pulseaudio, Player::prompt},
                                         SyncCase{"PulseAudioBufferedPlayer", Server::pulseaudio,
                                                  Player::two_second_buffer},
                                         SyncCase{"PipeWire", Server::pipewire, Player::prompt},
                                         SyncCase{"PipeWireBufferedPlayer", Server::pipewire,
                                                  Player::two_second_buffer}),
                         case_name);

}  // namespace
}  // namespace zelvio
