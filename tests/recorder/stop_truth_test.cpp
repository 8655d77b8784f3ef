// What a recording leaves when FFmpeg fails, is killed, or the program ends during the stop,
// and what the user is told: whole recordings against an X server, a sound server, and the
// real FFmpeg behind a wrapper that misbehaves for one segment.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "config/app_state.h"
#include "encoder/output_commit.h"
#include "lib/events.h"
#include "lib/logging.h"
#include "media_probe.h"
#include "recorder/recorder_state.h"
#include "recorder/recording_control.h"
#include "test_support.h"

namespace zelvio {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using json = nlohmann::json;

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 30s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        if (done()) return true;
        std::this_thread::sleep_for(20ms);
    }
    return done();
}

// Seconds of the file's stream of `type`, or nothing when it has none (or is no video file).
std::optional<double> stream_secs(const fs::path& file, const std::string& type) {
    const auto probed = test::probe(file);
    const auto* stream = test::stream_of_type(probed, type);
    if (stream == nullptr || !stream->contains("duration")) return std::nullopt;
    return std::stod((*stream)["duration"].get<std::string>());
}

// A playable file whose sound lasts as long as its picture.
void expect_video_with_sound(const fs::path& file) {
    SCOPED_TRACE(file.string());
    const auto video = stream_secs(file, "video");
    const auto audio = stream_secs(file, "audio");
    ASSERT_TRUE(video.has_value());
    ASSERT_TRUE(audio.has_value());
    EXPECT_GT(*video, 0.3);
    EXPECT_NEAR(*audio, *video, 0.2);
}

long video_frames(const fs::path& file) {
    const auto probed = test::probe(file);
    const auto* video = test::stream_of_type(probed, "video");
    return video ? std::stol((*video)["nb_read_frames"].get<std::string>()) : -1;
}

class StopTruth : public testing::Test {
  protected:
    void SetUp() override {
        if (!test::have_program("ffmpeg") || !test::have_program("ffprobe")) {
            GTEST_SKIP() << "ffmpeg/ffprobe missing";
        }
        ASSERT_TRUE(xvfb.ok());
        ASSERT_TRUE(pulse.ok());
        ASSERT_TRUE(pulse.play_tone(440));
        RecordConfig settings = default_settings();
        settings.fps = 30;
        settings.output_dir = out_dir().string();
        settings.record_system_audio = true;
        replace_settings(app, settings);
        real_ffmpeg = test::run_tool({"sh", "-c", "command -v ffmpeg"}).out;
        real_ffmpeg = real_ffmpeg.substr(0, real_ffmpeg.find('\n'));
    }

    void TearDown() override {
        if (HasFailure()) {
            for (const auto& line : log.lines()) {
                if (!line.message.starts_with("帧采集失败")) std::cerr << line.message << "\n";
            }
        }
    }

    // Puts an FFmpeg first on PATH that runs `for_segment` (a shell snippet) when it is asked
    // to encode the frame folder `folder`, and is the real one otherwise.
    void wrap_ffmpeg(const std::string& folder, const std::string& for_segment) {
        const fs::path bin = tmp.path() / "bin";
        fs::create_directories(bin);
        std::ofstream(bin / "ffmpeg")
            << "#!/bin/sh\nreal=" << real_ffmpeg << "\nmarks=" << tmp.path().string()
            << "\ncase \"$*\" in *" << folder << "/frame_*)\n"
            << for_segment << "\n;;\nesac\nexec \"$real\" \"$@\"\n";
        fs::permissions(bin / "ffmpeg", fs::perms::owner_all);
        path_env.emplace("PATH", bin.string() + ":" + std::getenv("PATH"));
    }

    // No segment step comes after this one but the stop's.
    void hold_off_segment_steps() { state->test_hooks.segment_length_ms.store(3'600'000); }

    bool marked(const std::string& name) const { return fs::exists(tmp.path() / name); }

    size_t progress_events() const {
        size_t n = 0;
        for (const auto& e : events->events()) n += e.name == "recording-progress";
        return n;
    }

    void wait_for_frames(size_t more) {
        const size_t target = progress_events() + more;
        ASSERT_TRUE(eventually([&] { return progress_events() >= target; }));
    }

    bool logged(std::string_view prefix, size_t times = 1) const {
        size_t n = 0;
        for (const auto& m : log.messages()) n += m.starts_with(prefix);
        return n >= times;
    }

    std::vector<std::string> notices() const {
        std::vector<std::string> out;
        for (const auto& e : events->events()) {
            if (e.name == "recording-notice") out.push_back(json::parse(e.payload_json));
        }
        return out;
    }

    // Every entry of the output folder, the temporary ones included.
    std::vector<std::string> output_files() const {
        auto names = test::folder_entries(out_dir());
        std::sort(names.begin(), names.end());
        return names;
    }

    // The entries a user takes for recordings.
    std::vector<std::string> recordings() const {
        auto names = output_files();
        std::erase_if(names, [](const std::string& n) { return is_temporary_output_name(n); });
        return names;
    }

    // The recording's name, from the file the stop answered.
    static std::string base_of(const fs::path& file) {
        const std::string name = file.filename().string();
        const size_t seg = name.find("_seg");
        return name.substr(0, seg == std::string::npos ? name.size() - 4 : seg);
    }

    fs::path out_dir() const { return tmp.path() / "out"; }

    test::TempDir tmp{"zelvio-stop-truth"};
    test::ScopedEnv tmpdir{"TMPDIR", tmp.path().string()};
    test::TestXvfb xvfb{640, 480, 24};
    test::TestPulse pulse;
    std::optional<test::ScopedEnv> path_env;
    std::string real_ffmpeg;
    AppState app;
    std::shared_ptr<RecorderState> state = create_recorder_state();
    std::shared_ptr<RecordingEmitter> events = std::make_shared<RecordingEmitter>();
    log::ScopedCapture log;
};

TEST_F(StopTruth, ASegmentRefusedTwiceKeepsItsFramesAndTheStopSaysWhereAndWhatWasSaved) {
    wrap_ffmpeg("frames-2", "echo 'refused' >&2; exit 1");
    state->test_hooks.segment_length_ms.store(1500);
    ASSERT_TRUE(start_recording(app, state, events).has_value());
    // Three segments, however slowly a busy machine encodes them: the third one ends at the
    // stop.
    ASSERT_TRUE(eventually([&] { return logged("分段时间到", 2); }));
    hold_off_segment_steps();
    ASSERT_TRUE(eventually([&] { return logged("FFmpeg 分段编码失败: "); }));
    wait_for_frames(12);
    auto stopped = stop_recording(state, *events);
    ASSERT_TRUE(stopped.has_value()) << stopped.error();

    // The segments around it carry their own numbers and their sound; nothing unplayable,
    // nothing under a temporary name.
    const std::string base = base_of(*stopped);
    EXPECT_EQ(fs::path(*stopped).filename(), base + "_seg3.mp4");
    EXPECT_EQ(output_files(), (std::vector<std::string>{base + ".mp4", base + "_seg3.mp4"}));
    expect_video_with_sound(out_dir() / (base + ".mp4"));
    expect_video_with_sound(*stopped);

    // Its frames stay, in its own folder, and the one notice names them and the saved files.
    std::optional<fs::path> frames_2;
    for (const auto& m : log.messages()) {
        const std::string head = "编码分段 2: ";
        if (m.starts_with(head)) frames_2 = m.substr(head.size(), m.find(" → ") - head.size());
    }
    ASSERT_TRUE(frames_2.has_value());
    EXPECT_TRUE(fs::exists(*frames_2 / "frame_000000.bmp"));
    const auto told = notices();
    ASSERT_EQ(told.size(), 1u);
    EXPECT_NE(
        told[0].find("已保存的文件: " + (out_dir() / (base + ".mp4")).string() + ", " + *stopped),
        std::string::npos)
        << told[0];
    EXPECT_NE(told[0].find("未能编码的帧文件保留在: " + frames_2->string()), std::string::npos)
        << told[0];
    EXPECT_NE(told[0].find("音频文件保留在: "), std::string::npos) << told[0];
    // After every window has left the recording.
    const auto all = events->events();
    EXPECT_EQ(all.back().name, "recording-notice");
    EXPECT_EQ(all[all.size() - 3].name, "recording-stopped");
}

TEST_F(StopTruth, AKilledEncodeLeavesNoFileAndItsRetryGetsTheSegmentsOwnNumber) {
    // The first encode of the second segment is killed once FFmpeg has begun writing.
    wrap_ffmpeg("frames-2",
                "if [ ! -e \"$marks/killed\" ]; then\n"
                "  \"$real\" \"$@\" & pid=$!\n"
                "  for a; do out=$a; done; out=${out#file:}\n"
                "  for i in $(seq 100); do [ -s \"$out\" ] && break; sleep 0.05; done\n"
                "  kill -9 $pid; wait $pid; touch \"$marks/killed\"; exit 137\n"
                "fi");
    state->test_hooks.segment_length_ms.store(2500);
    ASSERT_TRUE(start_recording(app, state, events).has_value());
    // The third segment ends at the stop, however slowly a busy machine encodes.
    ASSERT_TRUE(eventually([&] { return logged("分段时间到", 2); }));
    hold_off_segment_steps();
    ASSERT_TRUE(eventually([&] { return marked("killed"); }));
    // Nothing under the segment's name, neither its own nor a temporary one, and its frames
    // wait for the retry.
    ASSERT_TRUE(eventually([&] { return logged("FFmpeg 分段编码失败: "); }));
    for (const auto& name : output_files()) {
        EXPECT_FALSE(name.find("_seg2") != std::string::npos) << name;
    }
    wait_for_frames(15);
    auto stopped = stop_recording(state, *events);
    ASSERT_TRUE(stopped.has_value()) << stopped.error();

    const std::string base = base_of(*stopped);
    EXPECT_EQ(output_files(),
              (std::vector<std::string>{base + ".mp4", base + "_seg2.mp4", base + "_seg3.mp4"}));
    for (const auto& name : output_files()) expect_video_with_sound(out_dir() / name);
    // The retried file holds the second segment: frames numbered from 0 in its stretch.
    EXPECT_GT(video_frames(out_dir() / (base + "_seg2.mp4")), 30);
    // Nothing was lost, so nothing is told.
    EXPECT_TRUE(notices().empty());
}

TEST_F(StopTruth, EarlierSegmentsHaveTheirSoundBeforeTheFinalEncodeBegins) {
    // The sound comes from a WAV file the test writes "as it goes", through the shared record
    // of its progress, as the audio side reports it.
    RecordConfig settings = current_settings(app);
    settings.record_system_audio = false;
    replace_settings(app, settings);
    const fs::path wav = tmp.path() / "sound.wav";
    ASSERT_TRUE(test::write_test_wav(wav, 60.0));
    auto sound = std::make_shared<SoundProgress>(wav.string());
    // The final encode waits until the test lets it go, as a long one would.
    wrap_ffmpeg("frames-3",
                "touch \"$marks/final\"; i=0\n"
                // Bounded, so a test that dies here leaves no waiting process behind.
                "while [ ! -e \"$marks/go\" ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i+1)); done");
    state->test_hooks.segment_length_ms.store(2000);

    ASSERT_TRUE(start_recording(app, state, events).has_value());
    SteadyTime origin;
    {
        auto slot = state->current_encoder.lock();
        slot->sound = sound;
        origin = slot->origin;
    }
    std::atomic<bool> writing{true};
    std::optional<Result<std::string>> stopped;
    std::thread writer;
    std::thread stopper;
    // However the test ends, the threads it started end before it.
    struct Joiner {
        std::function<void()> join;
        ~Joiner() { join(); }
    } joiner{[&] {
        std::ofstream(tmp.path() / "go") << "";
        if (stopper.joinable()) stopper.join();
        writing.store(false);
        if (writer.joinable()) writer.join();
    }};
    writer = std::thread([&] {
        while (writing.load()) {
            // Written a little behind the picture, as a real capture is.
            const auto behind = std::chrono::steady_clock::now() - origin - 300ms;
            sound->written_ns.store(std::chrono::nanoseconds(behind).count());
            std::this_thread::sleep_for(50ms);
        }
        sound->ended.store(true);
    });
    // The third segment is the stop's, however slowly a busy machine encodes.
    ASSERT_TRUE(eventually([&] { return logged("分段时间到", 2); }));
    hold_off_segment_steps();
    ASSERT_TRUE(eventually([&] { return logged("编码分段 2: "); }));
    wait_for_frames(10);

    stopper = std::thread([&] { stopped = stop_recording(state, *events); });
    ASSERT_TRUE(eventually([&] { return marked("final"); }));
    // A program ended here (killed during the final encode) would leave these two complete,
    // and the last one only under a temporary name.
    const auto during = recordings();
    ASSERT_EQ(during.size(), 2u);
    for (const auto& name : during) expect_video_with_sound(out_dir() / name);

    joiner.join();
    joiner.join = [] {};
    ASSERT_TRUE(stopped.has_value());
    ASSERT_TRUE(stopped->has_value()) << stopped->error();
    EXPECT_EQ(output_files().size(), 3u);
    expect_video_with_sound(**stopped);
    EXPECT_TRUE(notices().empty());
}

TEST_F(StopTruth, ARecordingThatStoppedForLackOfSpaceAlwaysTellsSo) {
    ASSERT_TRUE(start_recording(app, state, events).has_value());
    wait_for_frames(20);
    auto stopped = stop_recording(state, *events, StopCause::out_of_space);
    ASSERT_TRUE(stopped.has_value()) << stopped.error();
    expect_video_with_sound(*stopped);
    const auto told = notices();
    ASSERT_EQ(told.size(), 1u);
    EXPECT_TRUE(told[0].starts_with("临时目录空间不足，录制已自动停止\n")) << told[0];
    EXPECT_NE(told[0].find("已保存的文件: " + *stopped), std::string::npos) << told[0];
}

}  // namespace
}  // namespace zelvio
