// Whole recordings against the real things: an X server, a PulseAudio daemon playing a tone,
// FFmpeg and ffprobe.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "config/app_state.h"
#include "lib/events.h"
#include "lib/logging.h"
#include "recorder/recorder_state.h"
#include "recorder/recording_control.h"
#include "test_support.h"

namespace zelvio {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using json = nlohmann::json;

constexpr int kScreenWidth = 800;
constexpr int kScreenHeight = 600;

struct StreamInfo {
    std::string codec_type;
    std::string codec_name;
    int width = 0;
    int height = 0;
    double duration = 0;
    long frames = 0;
};

std::vector<StreamInfo> probe(const fs::path& file) {
    auto out = test::run_tool({"ffprobe", "-v", "error", "-count_frames", "-show_entries",
                               "stream=codec_type,codec_name,width,height,duration,nb_read_frames",
                               "-of", "json", file.string()});
    EXPECT_EQ(out.exit_status, 0) << out.err;
    std::vector<StreamInfo> streams;
    if (out.exit_status != 0) return streams;
    const json doc = json::parse(out.out);
    for (const auto& s : doc.at("streams")) {
        StreamInfo info;
        info.codec_type = s.value("codec_type", "");
        info.codec_name = s.value("codec_name", "");
        info.width = s.value("width", 0);
        info.height = s.value("height", 0);
        info.duration = std::stod(s.value("duration", "0"));
        info.frames = std::stol(s.value("nb_read_frames", "0"));
        streams.push_back(info);
    }
    return streams;
}

std::optional<StreamInfo> stream_of(const std::vector<StreamInfo>& streams,
                                    const std::string& type) {
    for (const auto& s : streams) {
        if (s.codec_type == type) return s;
    }
    return std::nullopt;
}

// The file has a video stream of the screen's size and AAC sound lasting as long as it.
void expect_video_with_sound(const fs::path& file) {
    SCOPED_TRACE(file.string());
    ASSERT_TRUE(fs::exists(file));
    const auto streams = probe(file);
    const auto video = stream_of(streams, "video");
    const auto audio = stream_of(streams, "audio");
    ASSERT_TRUE(video.has_value());
    ASSERT_TRUE(audio.has_value());
    EXPECT_EQ(video->width, kScreenWidth);
    EXPECT_EQ(video->height, kScreenHeight);
    EXPECT_EQ(audio->codec_name, "aac");
    EXPECT_GT(video->duration, 0.5);
    EXPECT_NEAR(audio->duration, video->duration, 0.2);
}

double video_duration(const fs::path& file) {
    return stream_of(probe(file), "video").value_or(StreamInfo{}).duration;
}

using Clock = std::chrono::steady_clock;

double seconds_between(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

// Also notes when each event arrived.
class TimedEmitter : public RecordingEmitter {
  public:
    void emit(std::string_view event, std::string payload_json) override {
        std::lock_guard lock(mutex_);
        RecordingEmitter::emit(event, std::move(payload_json));
        times_.push_back(Clock::now());
    }
    // The events with their arrival times, in order.
    std::vector<std::pair<EmittedEvent, Clock::time_point>> timed() const {
        std::lock_guard lock(mutex_);
        const auto all = events();
        std::vector<std::pair<EmittedEvent, Clock::time_point>> out;
        for (size_t i = 0; i < all.size(); ++i) out.emplace_back(all[i], times_[i]);
        return out;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<Clock::time_point> times_;
};

// Waits (a bounded number of polls) until `done` holds.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        if (done()) return true;
        std::this_thread::sleep_for(20ms);
    }
    return done();
}

bool logged_with_prefix(const log::ScopedCapture& log, std::string_view prefix) {
    for (const auto& m : log.messages()) {
        if (m.starts_with(prefix)) return true;
    }
    return false;
}

std::vector<std::string> messages_after(const log::ScopedCapture& log, std::string_view prefix) {
    std::vector<std::string> out;
    for (const auto& m : log.messages()) {
        if (m.starts_with(prefix)) out.push_back(m.substr(prefix.size()));
    }
    return out;
}

// Frame numbers of the progress events, split where a new segment began (its numbers start
// again from 0; the segment before it is saved later, in the background).
std::vector<std::vector<uint32_t>> frame_runs(const std::vector<EmittedEvent>& events) {
    std::vector<std::vector<uint32_t>> runs;
    for (const auto& e : events) {
        if (e.name == "recording-progress") {
            const auto payload = json::parse(e.payload_json);
            const auto frame = payload.at("frame").get<uint32_t>();
            if (runs.empty() || frame <= runs.back().back()) runs.emplace_back();
            runs.back().push_back(frame);
        }
    }
    return runs;
}

// A frame's number is its time slot in the segment: they rise from 0, and a slot that capture
// missed is skipped (its file shows the picture before it).
void expect_rising_from_zero(const std::vector<uint32_t>& run) {
    ASSERT_FALSE(run.empty());
    EXPECT_EQ(run[0], 0u);
    for (size_t i = 1; i < run.size(); ++i) {
        ASSERT_GT(run[i], run[i - 1]) << "progress event " << i;
    }
}

// The file of a segment holds a frame for every slot up to its last grab, and for the slot or
// two up to the step or the stop after it.
void expect_frames_for_slots(const fs::path& file, const std::vector<uint32_t>& run) {
    const long frames = stream_of(probe(file), "video").value().frames;
    EXPECT_GE(frames, static_cast<long>(run.back()) + 1) << file;
    EXPECT_LE(frames, static_cast<long>(run.back()) + 3) << file;
}

// Names of this process's threads.
std::vector<std::string> thread_names() {
    std::vector<std::string> names;
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        names.push_back(name);
    }
    return names;
}

bool has_thread(const std::string& name) {
    const auto names = thread_names();
    return std::find(names.begin(), names.end(), name) != names.end();
}

class RecordingTest : public testing::Test {
  protected:
    void SetUp() override {
        if (!test::have_program("ffmpeg") || !test::have_program("ffprobe")) {
            GTEST_SKIP() << "ffmpeg/ffprobe missing";
        }
        ASSERT_TRUE(xvfb->ok());
        ASSERT_TRUE(pulse.ok());
        ASSERT_TRUE(pulse.play_tone(440));
        RecordConfig settings = default_settings();
        settings.fps = 30;
        settings.output_dir = out_dir().string();
        settings.record_system_audio = true;
        settings.segment_interval_min = 0;
        replace_settings(app, settings);
    }

    void TearDown() override {
        if (HasFailure()) {
            for (const auto& line : log.lines()) {
                if (!line.message.starts_with("帧采集失败")) {
                    std::cerr << line.target << ": " << line.message << "\n";
                }
            }
        }
    }

    fs::path out_dir() const { return tmp.path() / "out"; }
    fs::path temp_root() const { return tmp.path() / ("zelvio-" + std::to_string(::geteuid())); }

    Result<std::string> start() { return start_recording(app, state, events); }
    Result<std::string> stop() { return stop_recording(state, *events); }

    void wait_for_frames(size_t count) {
        ASSERT_TRUE(eventually([&] {
            size_t n = 0;
            for (const auto& e : events->events()) n += e.name == "recording-progress";
            return n >= count;
        })) << "fewer than "
            << count << " frames";
    }

    test::TempDir tmp{"zelvio-recording"};
    test::ScopedEnv tmpdir{"TMPDIR", tmp.path().string()};
    std::optional<test::TestXvfb> xvfb{std::in_place, kScreenWidth, kScreenHeight, 24};
    test::TestPulse pulse;
    AppState app;
    std::shared_ptr<RecorderState> state = create_recorder_state();
    std::shared_ptr<TimedEmitter> events = std::make_shared<TimedEmitter>();
    log::ScopedCapture log;
};

TEST_F(RecordingTest, PausedRecordingGivesMp4WithMatchingSoundAndOrderedEvents) {
    auto started = start();
    const auto started_at = Clock::now();
    ASSERT_TRUE(started.has_value()) << started.error();
    EXPECT_EQ(*started, "录制已开始");
    std::this_thread::sleep_for(1500ms);
    EXPECT_TRUE(has_thread("zelvio-capture"));
    EXPECT_TRUE(has_thread("zelvio-audio"));
    ASSERT_EQ(*pause_recording(*state), "已暂停");
    const auto paused_at = Clock::now();
    std::this_thread::sleep_for(1500ms);
    ASSERT_EQ(*resume_recording(*state), "已恢复");
    const auto resumed_at = Clock::now();
    std::this_thread::sleep_for(1500ms);

    const auto stopping_at = Clock::now();
    auto stopped = stop();
    ASSERT_TRUE(stopped.has_value()) << stopped.error();
    const fs::path file = *stopped;
    EXPECT_EQ(file.parent_path(), out_dir());
    EXPECT_TRUE(file.filename().string().starts_with("录屏_")) << file;
    EXPECT_EQ(file.extension(), ".mp4");
    expect_video_with_sound(file);

    // The paused stretch is cut out: the file lasts the recorded time, not the wall-clock time.
    const double recorded =
        seconds_between(started_at, stopping_at) - seconds_between(paused_at, resumed_at);
    EXPECT_NEAR(video_duration(file), recorded, 0.3);

    const auto all = events->events();
    ASSERT_GE(all.size(), 4u);
    EXPECT_EQ(all.front().name, "recording-started");
    EXPECT_EQ(all.front().payload_json, "null");
    EXPECT_EQ(all[all.size() - 2].name, "recording-stopped");
    EXPECT_EQ(all.back().name, "recording-complete");
    EXPECT_EQ(all[all.size() - 2].payload_json, json(*stopped).dump());
    EXPECT_EQ(all.back().payload_json, json(*stopped).dump());
    for (size_t i = 1; i + 2 < all.size(); ++i) {
        EXPECT_EQ(all[i].name, "recording-progress") << i;
    }
    const auto runs = frame_runs(all);
    ASSERT_EQ(runs.size(), 1u);
    expect_rising_from_zero(runs[0]);

    // The elapsed seconds count through the pause: 4.5 s of wall-clock time, 3 s recorded.
    const auto last_progress = json::parse(all[all.size() - 3].payload_json);
    EXPECT_GE(last_progress.at("elapsed_secs").get<uint64_t>(), 4u);

    // The merged sound's WAV file is gone; the recorder is idle again.
    const auto wavs = messages_after(log, "音频线程启动: ");
    ASSERT_EQ(wavs.size(), 1u);
    EXPECT_FALSE(fs::exists(wavs[0]));
    EXPECT_FALSE(state->is_recording.load());
    EXPECT_EQ(state->current_encoder.lock()->encoder, nullptr);
    EXPECT_FALSE(state->started_at.get().has_value());
}

TEST_F(RecordingTest, TwoRecordingsInARowUseTheirOwnFramesAndSound) {
    // A start that failed late must not stand in the way.
    state->test_hooks.fail_capture_thread_start.store(true);
    ASSERT_FALSE(start().has_value());
    state->test_hooks.fail_capture_thread_start.store(false);

    std::vector<std::string> files;
    for (int i = 0; i < 2; ++i) {
        auto started = start();
        ASSERT_TRUE(started.has_value()) << started.error();
        wait_for_frames(events->events().size() + 20);
        std::this_thread::sleep_for(1200ms);  // the next start time lies in a later second
        auto stopped = stop();
        ASSERT_TRUE(stopped.has_value()) << stopped.error();
        files.push_back(*stopped);
    }
    ASSERT_NE(files[0], files[1]);
    expect_video_with_sound(files[0]);
    expect_video_with_sound(files[1]);

    const auto encoders = messages_after(log, "编码器初始化: frames=");
    ASSERT_EQ(encoders.size(), 3u);
    EXPECT_NE(encoders[1], encoders[2]);
    const auto wavs = messages_after(log, "音频线程启动: ");
    ASSERT_EQ(wavs.size(), 3u);
    EXPECT_NE(wavs[1], wavs[2]);
    for (const auto& wav : wavs) {
        EXPECT_EQ(fs::path(wav).parent_path(), temp_root()) << wav;
    }
}

TEST_F(RecordingTest, SoundThatCannotBeHadNeverStopsTheVideo) {
    // Without the sound switches no audio thread runs and the file has no sound.
    RecordConfig settings = current_settings(app);
    settings.record_system_audio = false;
    settings.record_microphone = false;
    replace_settings(app, settings);
    ASSERT_TRUE(start().has_value());
    wait_for_frames(20);
    EXPECT_FALSE(state->wav_path.get().has_value());
    auto silent = stop();
    ASSERT_TRUE(silent.has_value()) << silent.error();
    EXPECT_FALSE(logged_with_prefix(log, "音频线程启动: "));
    EXPECT_FALSE(stream_of(probe(*silent), "audio").has_value());
    EXPECT_TRUE(stream_of(probe(*silent), "video").has_value());
    EXPECT_EQ(events->events().back().payload_json, json(*silent).dump());
    std::this_thread::sleep_for(1000ms);  // the next file name carries a later second

    // With the microphone switch on but no sound server, the video is kept without sound.
    settings.record_microphone = true;
    replace_settings(app, settings);
    test::ScopedEnv no_server("PULSE_SERVER", "unix:" + (tmp.path() / "no-server").string());
    const size_t before = events->events().size();
    ASSERT_TRUE(start().has_value());
    wait_for_frames(before + 20);
    auto kept = stop();
    ASSERT_TRUE(kept.has_value()) << kept.error();
    EXPECT_NE(*kept, *silent);
    EXPECT_TRUE(logged_with_prefix(log, "音频采集启动失败（视频录制继续）: "));
    EXPECT_TRUE(logged_with_prefix(log, "音频合并失败（保留无音频视频）: "));
    const auto streams = probe(*kept);
    EXPECT_TRUE(stream_of(streams, "video").has_value());
    EXPECT_FALSE(stream_of(streams, "audio").has_value());
    // Every window leaves the recording, then the one notice names the file without sound.
    const auto all = events->events();
    ASSERT_GE(all.size(), 3u);
    EXPECT_EQ(all[all.size() - 3].name, "recording-stopped");
    EXPECT_EQ(all[all.size() - 2].name, "recording-complete");
    EXPECT_EQ(all[all.size() - 2].payload_json, json(*kept).dump());
    EXPECT_EQ(all.back().name, "recording-notice");
    const std::string notice = json::parse(all.back().payload_json);
    EXPECT_NE(notice.find("已保存的文件: " + *kept), std::string::npos) << notice;
    EXPECT_NE(notice.find("没有声音的文件: " + *kept), std::string::npos) << notice;
}

TEST_F(RecordingTest, TwoSegmentsWithAPauseInTheFirstBothLastTheirRecordedTimeWithSound) {
    // The segment timer runs through the pause; the first segment's boundary comes after it.
    state->test_hooks.segment_length_ms.store(3000);
    ASSERT_TRUE(start().has_value());
    const auto started_at = Clock::now();
    std::this_thread::sleep_for(700ms);
    ASSERT_TRUE(pause_recording(*state).has_value());
    const auto paused_at = Clock::now();
    std::this_thread::sleep_for(1500ms);
    ASSERT_TRUE(resume_recording(*state).has_value());
    const auto resumed_at = Clock::now();
    // A second into the second segment, whether or not the first one's encode is done yet
    // (the stop waits for it): on a busy machine it can take longer than a segment.
    ASSERT_TRUE(eventually([&] {
        const auto runs = frame_runs(events->events());
        return runs.size() >= 2 && runs[1].back() >= 30;
    }));
    const auto stopping_at = Clock::now();
    auto stopped = stop();
    ASSERT_TRUE(stopped.has_value()) << stopped.error();

    const fs::path last = *stopped;
    const std::string base = last.filename().string().substr(
        0, last.filename().string().size() - std::string("_seg2.mp4").size());
    EXPECT_EQ(last.filename().string(), base + "_seg2.mp4");
    const fs::path first = out_dir() / (base + ".mp4");
    expect_video_with_sound(first);
    expect_video_with_sound(last);

    const auto all = events->events();
    std::vector<std::string> saved;
    for (const auto& e : all) {
        if (e.name == "segment-saved") saved.push_back(json::parse(e.payload_json));
    }
    ASSERT_EQ(saved, std::vector<std::string>{first.string()});
    const auto runs = frame_runs(all);
    ASSERT_EQ(runs.size(), 2u);
    expect_rising_from_zero(runs[0]);
    expect_rising_from_zero(runs[1]);

    // Each file holds exactly the frames of its own segment.
    expect_frames_for_slots(first, runs[0]);
    expect_frames_for_slots(last, runs[1]);

    // The first segment ends at the step and loses the pause; the second begins right there,
    // while the first is still being encoded, and ends at the stop: together they last the
    // whole recorded time.
    std::optional<Clock::time_point> second_begins;
    for (const auto& [e, at] : events->timed()) {
        if (e.name == "recording-progress" && !second_begins &&
            json::parse(e.payload_json).at("frame") == 0 && at > resumed_at) {
            second_begins = at;
        }
    }
    ASSERT_TRUE(second_begins.has_value());
    const double first_recorded =
        seconds_between(started_at, *second_begins) - seconds_between(paused_at, resumed_at);
    EXPECT_NEAR(video_duration(first), first_recorded, 0.3);
    EXPECT_NEAR(video_duration(last), seconds_between(*second_begins, stopping_at), 0.3);
    const double recorded =
        seconds_between(started_at, stopping_at) - seconds_between(paused_at, resumed_at);
    EXPECT_NEAR(video_duration(first) + video_duration(last), recorded, 0.3);
}

TEST_F(RecordingTest, StopWhilePausedGivesTheFileAndLeavesPausedSet) {
    ASSERT_TRUE(start().has_value());
    const auto started_at = Clock::now();
    wait_for_frames(30);
    ASSERT_TRUE(pause_recording(*state).has_value());
    const auto paused_at = Clock::now();
    std::this_thread::sleep_for(1000ms);
    auto stopped = stop();
    ASSERT_TRUE(stopped.has_value()) << stopped.error();
    expect_video_with_sound(*stopped);
    // The pause that was still on at the stop is not in the file.
    EXPECT_NEAR(video_duration(*stopped), seconds_between(started_at, paused_at), 0.3);
    EXPECT_FALSE(state->is_recording.load());
    EXPECT_TRUE(state->is_paused.load());
    EXPECT_EQ(pause_recording(*state).error(), "未在录制");
    EXPECT_EQ(resume_recording(*state).error(), "未在录制");

    // The next start clears the pause.
    ASSERT_TRUE(start().has_value());
    EXPECT_FALSE(state->is_paused.load());
    EXPECT_TRUE(state->pauses.get().empty());
    wait_for_frames(events->events().size() + 5);
    ASSERT_TRUE(stop().has_value());
}

TEST_F(RecordingTest, StopWithNoFrameSinceTheLastSegmentEndsWithThatSegment) {
    state->test_hooks.segment_length_ms.store(1500);
    ASSERT_TRUE(start().has_value());
    wait_for_frames(10);
    // Without a screen no frame can follow the segment that is about to be saved.
    xvfb.reset();
    ASSERT_TRUE(eventually([&] { return logged_with_prefix(log, "分段已保存: "); }));

    auto stopped = stop();
    ASSERT_TRUE(stopped.has_value()) << stopped.error();
    const auto saved = messages_after(log, "分段已保存: ");
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(*stopped, saved[0]);
    expect_video_with_sound(*stopped);
    const auto all = events->events();
    ASSERT_GE(all.size(), 2u);
    EXPECT_EQ(all[all.size() - 2].name, "recording-stopped");
    EXPECT_EQ(all.back().name, "recording-complete");
    EXPECT_EQ(all.back().payload_json, json(*stopped).dump());
    EXPECT_EQ(state->current_encoder.lock()->encoder, nullptr);
    EXPECT_FALSE(state->started_at.get().has_value());
    // Nothing is left in the temporary folder but what was asked to stay.
    const auto wavs = messages_after(log, "音频线程启动: ");
    ASSERT_EQ(wavs.size(), 1u);
    EXPECT_FALSE(fs::exists(wavs[0]));
    EXPECT_TRUE(fs::is_empty(temp_root()));
}

TEST_F(RecordingTest, FailedSegmentEncodeKeepsItsFramesAndTheStopSavesThem) {
    // Once the recording runs, a plain file takes the output folder's place (a disk removed
    // and something else there), so no segment file can be written.
    const fs::path blocked_parent = tmp.path() / "blocked";
    RecordConfig settings = current_settings(app);
    settings.output_dir = (blocked_parent / "out").string();
    replace_settings(app, settings);
    state->test_hooks.segment_length_ms.store(3000);

    ASSERT_TRUE(start().has_value());
    fs::remove_all(blocked_parent);
    { std::ofstream(blocked_parent) << "x"; }
    ASSERT_TRUE(eventually([&] { return logged_with_prefix(log, "FFmpeg 分段编码失败: "); }));
    // The failed segment's frames are still there, in their own folder.
    const auto encodes = messages_after(log, "编码分段 1: ");
    ASSERT_EQ(encodes.size(), 1u);
    const fs::path failed_frames = encodes[0].substr(0, encodes[0].find(" → "));
    EXPECT_TRUE(fs::exists(failed_frames / "frame_000000.bmp")) << failed_frames;
    fs::remove(blocked_parent);
    fs::create_directories(blocked_parent / "out");
    // Stop well before the next segment step, which comes a full segment after the failed one.
    wait_for_frames(events->events().size() + 10);
    auto stopped = stop();
    ASSERT_TRUE(stopped.has_value()) << stopped.error();

    // The stop tries the failed segment again under its own number, then encodes the last
    // frames: every frame reaches a file, each file with its own sound, and nothing tells of
    // a failure since nothing was lost.
    const fs::path last = *stopped;
    const std::string name = last.filename().string();
    ASSERT_TRUE(name.ends_with("_seg2.mp4")) << last;
    const fs::path retried = last.parent_path() / (name.substr(0, name.size() - 9) + ".mp4");
    for (const auto& e : events->events()) {
        EXPECT_NE(e.name, "recording-notice") << e.payload_json;
    }
    EXPECT_EQ(
        std::distance(fs::directory_iterator(blocked_parent / "out"), fs::directory_iterator()), 2);
    const auto runs = frame_runs(events->events());
    ASSERT_EQ(runs.size(), 2u);
    expect_rising_from_zero(runs[0]);
    expect_rising_from_zero(runs[1]);
    expect_frames_for_slots(retried, runs[0]);
    expect_frames_for_slots(last, runs[1]);
    for (const auto& file : {retried, last}) {
        SCOPED_TRACE(file.string());
        const auto streams = probe(file);
        ASSERT_TRUE(stream_of(streams, "audio").has_value());
        EXPECT_NEAR(stream_of(streams, "audio").value().duration,
                    stream_of(streams, "video").value().duration, 0.2);
    }
    EXPECT_FALSE(fs::exists(failed_frames));
    EXPECT_TRUE(fs::is_empty(temp_root()));
}

TEST_F(RecordingTest, CaptureGoesOnWhileASegmentIsEncoded) {
    // An FFmpeg that takes two seconds more for every run.
    const fs::path bin = tmp.path() / "bin";
    fs::create_directories(bin);
    const auto real = test::run_tool({"sh", "-c", "command -v ffmpeg"}).out;
    {
        std::ofstream script(bin / "ffmpeg");
        script << "#!/bin/sh\nsleep 2\nexec " << real.substr(0, real.find('\n')) << " \"$@\"\n";
    }
    fs::permissions(bin / "ffmpeg", fs::perms::owner_all);
    const char* path = std::getenv("PATH");
    test::ScopedEnv slow_path("PATH", bin.string() + ":" + (path ? path : ""));
    state->test_hooks.segment_length_ms.store(1500);

    ASSERT_TRUE(start().has_value());
    const auto started_at = Clock::now();
    ASSERT_TRUE(eventually([&] { return logged_with_prefix(log, "分段已保存: "); }));
    EXPECT_TRUE(has_thread("zelvio-encode"));
    wait_for_frames(events->events().size() + 10);
    const auto stopping_at = Clock::now();
    auto stopped = stop();
    ASSERT_TRUE(stopped.has_value()) << stopped.error();

    // Frames kept coming between the step and the first segment's "segment-saved".
    size_t progress_seen = 0;
    size_t during_encode = 0;
    bool in_second = false;
    for (const auto& e : events->events()) {
        if (e.name == "segment-saved") break;
        if (e.name != "recording-progress") continue;
        ++progress_seen;
        if (json::parse(e.payload_json).at("frame") == 0 && progress_seen > 1) in_second = true;
        if (in_second) ++during_encode;
    }
    EXPECT_GE(during_encode, 10u);

    // No recorded time is lost between the files.
    double total = 0;
    for (const auto& saved : messages_after(log, "分段已保存: ")) total += video_duration(saved);
    total += video_duration(*stopped);
    EXPECT_NEAR(total, seconds_between(started_at, stopping_at), 0.4);
    const auto all = events->events();
    EXPECT_EQ(all[all.size() - 2].name, "recording-stopped");
    EXPECT_EQ(all.back().name, "recording-complete");
}

TEST_F(RecordingTest, AFailedFinalEncodeEndsTheRecordingAndNamesWhatWasKept) {
    const fs::path output = tmp.path() / "removable";
    RecordConfig settings = current_settings(app);
    settings.output_dir = output.string();
    replace_settings(app, settings);
    ASSERT_TRUE(start().has_value());
    wait_for_frames(20);
    // The disk goes away: something else is where the output folder was.
    fs::remove_all(output);
    { std::ofstream(output) << "x"; }

    auto stopped = stop();
    ASSERT_FALSE(stopped.has_value());
    const std::string& error = stopped.error();
    const auto encoders = messages_after(log, "编码器初始化: frames=");
    ASSERT_EQ(encoders.size(), 1u);
    const fs::path frames = encoders[0].substr(0, encoders[0].find(", output_dir="));
    const auto wavs = messages_after(log, "音频线程启动: ");
    ASSERT_EQ(wavs.size(), 1u);
    EXPECT_TRUE(error.starts_with("编码失败（帧文件保留在 " + frames.string())) << error;
    EXPECT_NE(error.find("音频文件保留在 " + wavs[0]), std::string::npos) << error;
    EXPECT_NE(error.find("FFmpeg 编码失败: "), std::string::npos) << error;
    // Nothing the user may still want is deleted.
    EXPECT_TRUE(fs::exists(frames / "frame_000000.bmp"));
    EXPECT_TRUE(fs::exists(wavs[0]));
    for (const auto& e : events->events()) {
        EXPECT_NE(e.name, "recording-complete");
    }
    // Every window is told the recording is over, even when no page asked for the stop, and
    // then the one notice says what was kept where, as the answer does.
    const auto all = events->events();
    ASSERT_GE(all.size(), 2u);
    EXPECT_EQ(all[all.size() - 2].name, "recording-stopped");
    EXPECT_EQ(all[all.size() - 2].payload_json, "null");
    EXPECT_EQ(all.back().name, "recording-notice");
    const std::string notice = json::parse(all.back().payload_json);
    EXPECT_NE(notice.find("已保存的文件: 无"), std::string::npos) << notice;
    EXPECT_NE(notice.find("未能编码的帧文件保留在: " + frames.string()), std::string::npos)
        << notice;
    EXPECT_NE(notice.find("音频文件保留在: " + wavs[0]), std::string::npos) << notice;

    // The recording is over all the same, and the next one works.
    EXPECT_FALSE(state->is_recording.load());
    EXPECT_EQ(state->current_encoder.lock()->encoder, nullptr);
    EXPECT_FALSE(state->started_at.get().has_value());
    fs::remove(output);
    ASSERT_TRUE(start().has_value());
    wait_for_frames(events->events().size() + 30);
    auto next = stop();
    ASSERT_TRUE(next.has_value()) << next.error();
    expect_video_with_sound(*next);
}

}  // namespace
}  // namespace zelvio
