// The recording operations' transitions and refusals, without a sound server; the starts that get
// as far as the picture have an X server of their own.

#include "recorder/recording_control.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "config/app_state.h"
#include "lib/events.h"
#include "lib/logging.h"
#include "recorder/recorder_state.h"
#include "test_support.h"

namespace zelvio {
namespace {

namespace fs = std::filesystem;

// The four combinations of is_recording and is_paused. In stopped_while_paused the recorder is not
// recording but is_paused is still set, because a stop leaves that flag alone.
enum class Phase { idle, recording, paused, stopped_while_paused };
enum class Op { pause, resume, stop };

// Sets just the two flags, without going through a start. There is then no encoder, and the paused
// phase has no open span in the pause list, so a resume from it must also cope with an empty list.
void enter(RecorderState& state, Phase phase) {
    state.is_recording.store(phase == Phase::recording || phase == Phase::paused);
    state.is_paused.store(phase == Phase::paused || phase == Phase::stopped_while_paused);
}

// The inverse of enter(): each pair of flags maps to exactly one phase, so a round trip loses
// nothing.
Phase phase_of(const RecorderState& state) {
    const bool recording = state.is_recording.load();
    const bool paused = state.is_paused.load();
    if (recording) return paused ? Phase::paused : Phase::recording;
    return paused ? Phase::stopped_while_paused : Phase::idle;
}

TEST(RecordingStateMachine, TransitionsAndRefusals) {
    struct Case {
        Phase from;
        Op op;
        bool ok;
        // The text alone does not tell success from refusal: "已暂停" answers an accepted pause and
        // also refuses a second one. That is why ok is a column of its own.
        std::string answer;  // the answer, or the refusal's text
        Phase to;
    };
    // Stop from the recording phases needs an encoder and frames; those rows run in the
    // integration tests. Here a stop without an encoder record still leaves the recorder idle.
    const Case cases[] = {
        {Phase::idle, Op::pause, false, "未在录制", Phase::idle},
        {Phase::idle, Op::resume, false, "未在录制", Phase::idle},
        {Phase::idle, Op::stop, false, "未在录制", Phase::idle},
        {Phase::recording, Op::pause, true, "已暂停", Phase::paused},
        {Phase::recording, Op::resume, false, "未暂停", Phase::recording},
        {Phase::recording, Op::stop, false, "编码器未初始化", Phase::idle},
        {Phase::paused, Op::pause, false, "已暂停", Phase::paused},
        {Phase::paused, Op::resume, true, "已恢复", Phase::recording},
        {Phase::paused, Op::stop, false, "编码器未初始化", Phase::stopped_while_paused},
        {Phase::stopped_while_paused, Op::pause, false, "未在录制", Phase::stopped_while_paused},
        {Phase::stopped_while_paused, Op::resume, false, "未在录制", Phase::stopped_while_paused},
        {Phase::stopped_while_paused, Op::stop, false, "未在录制", Phase::stopped_while_paused},
    };
    for (const auto& c : cases) {
        // A new state for each row keeps the flags and pause spans of one row out of the next.
        auto state = create_recorder_state();
        RecordingEmitter events;
        enter(*state, c.from);
        // A placeholder that no row expects, so an operation the switch does not handle would show
        // up as a failure.
        Result<std::string> answer = Err{"not run"};
        switch (c.op) {
            case Op::pause:
                answer = pause_recording(*state);
                break;
            case Op::resume:
                answer = resume_recording(*state);
                break;
            case Op::stop:
                answer = stop_recording(state, events);
                break;
        }
        const auto where = testing::Message() << "from " << static_cast<int>(c.from) << " op "
                                              << static_cast<int>(c.op);
        // This has to be an ASSERT: the next line reads the value or the error depending on c.ok,
        // and reading the wrong one is not valid.
        ASSERT_EQ(answer.has_value(), c.ok) << where;
        EXPECT_EQ(c.ok ? *answer : answer.error(), c.answer) << where;
        EXPECT_EQ(phase_of(*state), c.to) << where;
        // Holds for the failing stops too: one that finds no encoder clears is_recording but sends
        // no event.
        EXPECT_TRUE(events.events().empty()) << where;
    }
}

// The paused stretches are cut out of the files by these spans, so a refused call must not add
// or close one.
TEST(RecordingStateMachine, OnlyAcceptedPausesAndResumesMarkPausedTime) {
    auto state = create_recorder_state();
    state->is_recording.store(true);
    ASSERT_TRUE(pause_recording(*state).has_value());
    const auto first_begin = state->pauses.get().at(0).begin;
    EXPECT_FALSE(pause_recording(*state).has_value());
    ASSERT_EQ(state->pauses.get().size(), 1u);
    // An unchanged begin shows that the refused pause did not restart the open span, which would
    // count paused time as recorded.
    EXPECT_EQ(state->pauses.get()[0].begin, first_begin);
    EXPECT_FALSE(state->pauses.get()[0].end.has_value());

    ASSERT_TRUE(resume_recording(*state).has_value());
    const auto first_end = state->pauses.get().at(0).end;
    ASSERT_TRUE(first_end.has_value());
    EXPECT_GE(*first_end, first_begin);
    EXPECT_FALSE(resume_recording(*state).has_value());
    // A second resume must not move the end, or recorded time after the first resume would be cut
    // out.
    EXPECT_EQ(state->pauses.get()[0].end, first_end);

    ASSERT_TRUE(pause_recording(*state).has_value());
    const auto pauses = state->pauses.get();
    ASSERT_EQ(pauses.size(), 2u);
    // Spans are appended in time order and do not overlap. Equal times are allowed, since two
    // readings of the steady clock can coincide.
    EXPECT_GE(pauses[1].begin, *first_end);
    EXPECT_FALSE(pauses[1].end.has_value());

    // The recorder idle, neither call touches them.
    state->is_recording.store(false);
    // is_paused is still set from the last pause, so the refusal here comes from is_recording
    // alone, and the open span stays open.
    EXPECT_FALSE(resume_recording(*state).has_value());
    EXPECT_FALSE(state->pauses.get()[1].end.has_value());
}

// Polls the captured log up to 100 times, 50 ms apart, so for about 5 seconds. Either ending
// counts: the WAV file was finalized, or the capture could not start, as on a machine without a
// sound server. The capture must exist before the recording starts, or the line could be missed.
bool wait_for_audio_thread_end(const log::ScopedCapture& log) {
    for (int i = 0; i < 100; ++i) {
        for (const auto& line : log.messages("zelvio_lib::recorder")) {
            if (line.starts_with("音频线程结束，WAV 已 finalize: ") ||
                line.starts_with("音频采集启动失败（视频录制继续）: ")) {
                return true;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// A temporary folder of its own, so frame folders and WAV files of these tests go away.
class StartTest : public testing::Test {
  protected:
    // The order of the members matters: tmpdir is initialised from tmp's path, and destruction
    // runs in reverse, so tmp goes after it.
    test::TempDir tmp{"zelvio-recorder"};
    test::ScopedEnv tmpdir{"TMPDIR", tmp.path().string()};
    AppState app;
    std::shared_ptr<RecorderState> state = create_recorder_state();
    std::shared_ptr<RecordingEmitter> events = std::make_shared<RecordingEmitter>();

    // The sound switches are off, so a test that wants an audio thread has to turn one on. The
    // output folder is named but not created here.
    RecordConfig settings_with(uint32_t fps) {
        RecordConfig settings = default_settings();
        settings.fps = fps;
        settings.output_dir = (tmp.path() / "out").string();
        settings.record_system_audio = false;
        settings.record_microphone = false;
        return settings;
    }

    // What a recording stopped while paused leaves behind, for a start that must keep it.
    void leave_paused_recording_state() {
        state->is_paused.store(true);
        state->pauses.set({{std::chrono::steady_clock::now(), std::nullopt}});
        state->segment_frames.store(12);
    }

    // A refused start left the recorder as leave_paused_recording_state made it: idle, with no
    // encoder, clock, sound file or audio thread of its own.
    void expect_recorder_idle_as_left() {
        EXPECT_FALSE(state->is_recording.load());
        EXPECT_TRUE(state->is_paused.load());
        EXPECT_EQ(state->pauses.get().size(), 1u);
        EXPECT_EQ(state->segment_frames.load(), 12u);
        EXPECT_FALSE(state->current_encoder.lock()->encoder);
        EXPECT_FALSE(state->started_at.get().has_value());
        EXPECT_FALSE(state->wav_path.get().has_value());
        EXPECT_EQ(state->audio_stop.get(), nullptr);
    }
};

TEST_F(StartTest, SecondStartIsRefusedAndChangesNothing) {
    // These settings differ from the defaults, at least in the output folder, so the comparison
    // below can show that the refused start did not store them.
    replace_settings(app, settings_with(30));
    state->is_recording.store(true);
    // An arbitrary nonzero count: a start that got as far as resetting the counters would lose it.
    state->segment_frames.store(7);
    auto answer = start_recording(app, state, events);
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), "已在录制中");
    EXPECT_EQ(state->segment_frames.load(), 7u);
    EXPECT_EQ(state->settings.get(), default_settings());
    EXPECT_TRUE(events->events().empty());
}

// The frame interval is a whole number of milliseconds divided by the rate, which has no result
// for 0, so the rate has to be checked before any thread or folder is made.
TEST_F(StartTest, ZeroFrameRateIsRefusedBeforeAnythingStarts) {
    replace_settings(app, settings_with(0));
    auto answer = start_recording(app, state, events);
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), kZeroFpsError);
    EXPECT_FALSE(state->is_recording.load());
    EXPECT_EQ(state->current_encoder.lock()->encoder, nullptr);
    EXPECT_FALSE(state->started_at.get().has_value());
    // The folder for temporary recordings is named after the effective user id; its absence shows
    // that no frame folder was prepared.
    EXPECT_FALSE(fs::exists(tmp.path() / ("zelvio-" + std::to_string(::geteuid()))));
    EXPECT_TRUE(events->events().empty());
}

// Lists the recorder's threads by the names the kernel reports. Linux keeps at most 15 characters
// of a thread name and both names fit, so whole names can be compared. A thread that ends during
// the listing gives an empty name and is skipped.
std::vector<std::string> recording_threads() {
    std::vector<std::string> names;
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        if (name == "zelvio-capture" || name == "zelvio-audio") {
            names.push_back(name);
        }
    }
    return names;
}

// Refused at once rather than failing at the stop with the whole recording lost: the recorder
// stays exactly as it was, and nothing is written anywhere.
TEST_F(StartTest, UnusableOutputFolderIsRefusedBeforeAnythingStarts) {
    const std::vector<std::string> before = recording_threads();
    for (const std::string folder : {"/proc/zelvio-out", "/proc"}) {
        RecordConfig settings = settings_with(30);
        settings.output_dir = folder;
        settings.record_system_audio = true;
        replace_settings(app, settings);
        leave_paused_recording_state();

        auto answer = start_recording(app, state, events);
        ASSERT_FALSE(answer.has_value()) << folder;
        EXPECT_TRUE(answer.error().find(" " + folder + ": ") != std::string::npos)
            << answer.error();
        EXPECT_TRUE(answer.error().starts_with("无法")) << answer.error();
        expect_recorder_idle_as_left();
        EXPECT_EQ(state->settings.get(), default_settings());
        EXPECT_TRUE(fs::is_empty(tmp.path())) << "a frame folder or WAV file was made";
        EXPECT_EQ(recording_threads(), before);
        EXPECT_TRUE(events->events().empty());
    }
}

// A start grabs one frame before it makes anything, so these starts need a screen.
class StartOnScreenTest : public StartTest {
  protected:
    void SetUp() override { ASSERT_TRUE(xvfb.ok()) << "Xvfb did not start"; }

    test::TestXvfb xvfb{320, 240, 24};
};

// A start that could not grab its picture would answer that it records and then fail every frame
// until the stop. It is refused with the grab's reason, the recorder exactly as it was, nothing
// written and nothing started; the next start with a picture to grab records.
TEST_F(StartOnScreenTest, FailedTrialGrabRefusesTheStartAndLeavesNothingBehind) {
    struct Case {
        const char* what;
        std::optional<uint32_t> monitor_id;
        std::optional<CaptureRegion> region;
        bool display;
        std::string error;  // the whole answer, or its beginning when it ends in ": "
    };
    const Case cases[] = {
        {"monitor gone", 1, std::nullopt, true, "显示器 #1 不存在"},
        {"region beyond the monitor", 0, CaptureRegion{320, 0, 50, 50}, true, "录制区域无效"},
        {"no display", std::nullopt, std::nullopt, false, "获取显示器失败: "},
    };
    const std::vector<std::string> threads_before = recording_threads();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RecordConfig settings = settings_with(30);
        settings.capture_mode = "region";
        settings.monitor_id = c.monitor_id;
        settings.capture_region = c.region;
        settings.record_system_audio = true;
        replace_settings(app, settings);
        leave_paused_recording_state();

        std::optional<test::ScopedEnv> no_display;
        if (!c.display) no_display.emplace("DISPLAY", "");
        auto answer = start_recording(app, state, events);
        ASSERT_FALSE(answer.has_value());
        if (c.error.ends_with(": ")) {
            EXPECT_TRUE(answer.error().starts_with(c.error)) << answer.error();
        } else {
            EXPECT_EQ(answer.error(), c.error);
        }
        expect_recorder_idle_as_left();
        EXPECT_EQ(state->settings.get(), default_settings());
        // The output folder is the user's and may be made; nothing of the recording is.
        std::vector<fs::path> made;
        for (const auto& entry : fs::recursive_directory_iterator(tmp.path())) {
            if (entry.path() != tmp.path() / "out") made.push_back(entry.path());
        }
        EXPECT_TRUE(made.empty()) << "made: " << testing::PrintToString(made);
        EXPECT_EQ(recording_threads(), threads_before);
        EXPECT_TRUE(events->events().empty());
    }

    RecordConfig good = settings_with(30);
    replace_settings(app, good);
    auto started = start_recording(app, state, events);
    ASSERT_TRUE(started.has_value()) << started.error();
    EXPECT_EQ(*started, "录制已开始");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    RecordingEmitter stop_events;
    auto stopped = stop_recording(state, stop_events);
    ASSERT_TRUE(stopped.has_value()) << stopped.error();
    EXPECT_TRUE(fs::exists(*stopped)) << *stopped;
    EXPECT_EQ(events->names().front(), "recording-started");
}

TEST_F(StartOnScreenTest, FailedCaptureThreadStartLeavesTheRecorderIdle) {
    RecordConfig settings = settings_with(30);
    settings.record_system_audio = true;  // the audio thread starts and must be told to stop
    replace_settings(app, settings);
    leave_paused_recording_state();
    state->test_hooks.fail_capture_thread_start.store(true);

    log::ScopedCapture log;
    auto answer = start_recording(app, state, events);
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error().rfind("启动采集线程失败: ", 0), 0u) << answer.error();
    expect_recorder_idle_as_left();
    EXPECT_TRUE(events->events().empty());

    // The audio thread saw its stop flag (or could not start at all) and is gone.
    EXPECT_TRUE(wait_for_audio_thread_end(log));

    // The recording's settings are taken even by a start that fails later.
    EXPECT_EQ(state->settings.get(), settings);
    // A stop now finds nothing to stop.
    RecordingEmitter stop_events;
    auto stop = stop_recording(state, stop_events);
    ASSERT_FALSE(stop.has_value());
    EXPECT_EQ(stop.error(), "未在录制");
}

}  // namespace
}  // namespace zelvio
