// Picture and sound keep time through a gap in the capture: the X server is stopped for 3 s in
// the middle of a recording (as a busy server holds every grab), while the sync fixture's
// player flashes the screen on its beeps. Every flash outside the gap must still meet its beep
// and the files must last the recorded time.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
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

using namespace sync_fixture;
using json = nlohmann::json;

constexpr double kTolerance = 0.1;  // seconds between a flash and its beep
constexpr uint32_t kFps = 30;
constexpr auto kGap = 3s;

// The pid of the test's own X server: the Xvfb child of this process.
pid_t x_server_pid() {
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        std::getline(stat, line);
        // pid (comm) state ppid ...
        const auto close = line.rfind(')');
        if (close == std::string::npos || line.find("(Xvfb)") == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 2));
        char state = 0;
        pid_t ppid = 0;
        rest >> state >> ppid;
        if (ppid == ::getpid()) return static_cast<pid_t>(std::stol(name));
    }
    return 0;
}

struct GapCase {
    std::string name;
    Clock::duration length;   // the whole recording
    Clock::duration segment;  // segment length; zero for none
    Clock::duration gap_at;   // when the X server is stopped, from the start
};

std::ostream& operator<<(std::ostream& out, const GapCase& c) { return out << c.name; }

class CaptureGapSyncTest : public testing::TestWithParam<GapCase> {
  protected:
    void SetUp() override {
        for (const char* tool : {"ffmpeg", "ffprobe", "pactl", "pulseaudio"}) {
            if (!test::have_program(tool)) GTEST_SKIP() << tool << " missing";
        }
        ASSERT_TRUE(xvfb.ok());
        x_pid = x_server_pid();
        ASSERT_GT(x_pid, 0) << "no X server of our own";
        server.emplace(Server::pulseaudio);
        ASSERT_TRUE(server->ok()) << "the sound server did not come up";
        replace_settings(app, sync_recording_settings(tmp.path() / "out", kFps));
        beeper.emplace(Player::prompt);
        ASSERT_TRUE(beeper->ok()) << beeper->error();
    }
    void TearDown() override {
        if (x_pid > 0) ::kill(x_pid, SIGCONT);
        beeper.reset();
        server.reset();
    }

    test::TempDir tmp{"zelvio-sync-gap"};
    test::ScopedEnv tmpdir{"TMPDIR", tmp.path().string()};
    test::TestXvfb xvfb{320, 240, 24};
    pid_t x_pid = 0;
    std::optional<SoundServer> server;
    std::optional<BeepFlasher> beeper;
    AppState app;
    std::shared_ptr<RecorderState> state = create_recorder_state();
    std::shared_ptr<RecordingEmitter> events = std::make_shared<RecordingEmitter>();
    log::ScopedCapture log;
};

TEST_P(CaptureGapSyncTest, EveryFlashOutsideTheGapMeetsItsBeep) {
    const GapCase& c = GetParam();
    state->test_hooks.segment_length_ms.store(
        std::chrono::duration_cast<std::chrono::milliseconds>(c.segment).count());
    // Start 1.5 s after a flash, when the player runs steadily.
    const auto steady = beeper->next_flash(Clock::now());
    ASSERT_TRUE(steady.has_value());
    std::this_thread::sleep_until(*steady + 1500ms);
    ASSERT_TRUE(start_recording(app, state, events).has_value());
    const auto started_at = Clock::now();
    std::this_thread::sleep_until(started_at + c.gap_at);
    const auto gap_begins = Clock::now();
    ASSERT_EQ(::kill(x_pid, SIGSTOP), 0);
    std::this_thread::sleep_for(kGap);
    ASSERT_EQ(::kill(x_pid, SIGCONT), 0);
    const auto gap_ends = Clock::now();
    std::this_thread::sleep_until(started_at + c.length);
    const auto stopping_at = Clock::now();
    auto stopped = stop_recording(state, *events);
    ASSERT_TRUE(stopped.has_value()) << stopped.error();

    std::vector<fs::path> files;
    for (const auto& e : events->events()) {
        if (e.name == "segment-saved") files.emplace_back(json::parse(e.payload_json));
    }
    files.emplace_back(*stopped);
    if (c.segment > Clock::duration::zero()) {
        EXPECT_EQ(files.size(), 2u);
    }

    // Flashes whose beep fell into the gap are painted when the server wakes, late by design
    // of the player; every other one is held to the bound. Times are seconds of the recording.
    const double gap_from = seconds(gap_begins - started_at);
    const double gap_to = seconds(gap_ends - started_at) + 0.3;
    double file_start = 0;
    double worst = 0;
    int checked = 0;
    int after_gap = 0;
    std::string table;
    for (const auto& file : files) {
        const double length = stream_duration(file, "video");
        auto flashes = flashes_in(file);
        const auto beeps = beeps_in(file);
        for (double flash : flashes) {
            const double at = file_start + flash;
            // A file boundary may cut a flash or its beep.
            if (flash < 0.2 || flash > length - 0.3) continue;
            if (at >= gap_from && at <= gap_to) continue;
            std::optional<double> offset;
            for (double beep : beeps) {
                if (std::abs(beep - flash) < 1.0 &&
                    (!offset || std::abs(beep - flash) < std::abs(*offset))) {
                    offset = beep - flash;
                }
            }
            table += " " + std::to_string(at).substr(0, 5) + ":" +
                     (offset ? std::to_string(*offset).substr(0, 6) : std::string("none"));
            ASSERT_TRUE(offset.has_value()) << "no beep for the flash at " << at;
            EXPECT_LE(std::abs(*offset), kTolerance) << "flash at " << at << " s";
            worst = std::max(worst, std::abs(*offset));
            ++checked;
            after_gap += at > gap_to;
        }
        file_start += length;
    }
    std::cout << "offsets " << c.name << " (gap " << gap_from << " to " << gap_to << "):" << table
              << " max=" << worst << "\n";
    EXPECT_GE(checked, 4);
    EXPECT_GE(after_gap, 2);

    // The picture lasts the recorded time, the gap included.
    const double recorded = seconds(stopping_at - started_at);
    std::cout << "durations " << c.name << ": files " << file_start << " recorded " << recorded
              << "\n";
    EXPECT_NEAR(file_start, recorded, 0.3);
}

std::string case_name(const testing::TestParamInfo<GapCase>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Gaps, CaptureGapSyncTest,
                         testing::Values(GapCase{"GapInTheMiddle", 16s, 0s, 6500ms},
                                         GapCase{"GapAcrossASegmentStep", 13s, 6s, 4500ms}),
                         case_name);

// A minute-long segment with the gap in it, then a second segment: for a run by hand
// (--gtest_also_run_disabled_tests), as it takes over a minute.
INSTANTIATE_TEST_SUITE_P(DISABLED_MinuteSegment, CaptureGapSyncTest,
                         testing::Values(GapCase{"GapInAMinuteSegment", 70s, 60s, 30s}), case_name);

}  // namespace
}  // namespace zelvio
