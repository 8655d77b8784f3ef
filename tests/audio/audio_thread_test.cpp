// The audio thread against real sound servers (or none): what it tells the recording about its
// sound (how far the file holds it, whether it ended, why some is missing) and what it tells
// the user.

#include "recorder/audio_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "lib/events.h"
#include "lib/logging.h"
#include "test_support.h"
#include "wav_bytes.h"

namespace zelvio {
namespace {

using namespace std::chrono_literals;

// The audio thread of one recording, run on a thread of the test's own.
class AudioThreadRun {
  public:
    explicit AudioThreadRun(std::filesystem::path wav)
        : wav_(std::move(wav)),
          progress_(std::make_shared<SoundProgress>(wav_.string())),
          events_(std::make_shared<RecordingEmitter>()) {
        thread_ = std::thread([this] {
            audio_thread_main(wav_.string(), stop_, RecordingClock{}, {progress_, events_});
            returned_.store(true);
        });
    }
    ~AudioThreadRun() { stop(); }

    void stop() {
        stop_->store(true);
        if (thread_.joinable()) thread_.join();
    }
    // Waits for the thread to return on its own, at most `limit`.
    bool returns_within(std::chrono::milliseconds limit) const {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (!returned_.load() && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(10ms);
        }
        return returned_.load();
    }
    SoundProgress& progress() { return *progress_; }
    // The texts of the "recording-notice" events so far.
    std::vector<std::string> notices() const {
        std::vector<std::string> texts;
        for (const auto& e : events_->events()) {
            EXPECT_EQ(e.name, "recording-notice");
            texts.push_back(nlohmann::json::parse(e.payload_json).get<std::string>());
        }
        return texts;
    }

  private:
    std::filesystem::path wav_;
    std::shared_ptr<SoundProgress> progress_;
    std::shared_ptr<RecordingEmitter> events_;
    std::shared_ptr<std::atomic<bool>> stop_ = std::make_shared<std::atomic<bool>>(false);
    std::atomic<bool> returned_{false};
    std::thread thread_;
};

struct NoSoundCase {
    std::string name;
    bool sound_server;
    bool wav_folder_exists;
    std::string notice;
};

std::ostream& operator<<(std::ostream& out, const NoSoundCase& c) { return out << c.name; }

class NoSoundTest : public ::testing::TestWithParam<NoSoundCase> {};

// The recording asked for sound and gets none: the user hears of it at once, with the reason,
// and the thread ends without waiting for the stop.
TEST_P(NoSoundTest, TheUserIsToldOnceWithTheReasonAndTheSoundEnds) {
    const NoSoundCase c = GetParam();
    test::TempDir dir("zelvio-audio-thread");
    std::optional<test::TestPulse> pulse;
    std::optional<test::ScopedEnv> no_server;
    if (c.sound_server) {
        pulse.emplace();
        ASSERT_TRUE(pulse->ok());
    } else {
        no_server.emplace("PULSE_SERVER", "unix:" + (dir.path() / "no-such-socket").string());
    }
    const auto wav = (c.wav_folder_exists ? dir.path() : dir.path() / "missing") / "audio.wav";
    log::ScopedCapture log;
    AudioThreadRun run(wav);
    ASSERT_TRUE(run.returns_within(5000ms));

    EXPECT_EQ(run.notices(), std::vector<std::string>{c.notice});
    EXPECT_EQ(run.progress().failure.get(), std::optional<std::string>(c.notice));
    EXPECT_TRUE(run.progress().ended.load());
    EXPECT_EQ(run.progress().written_ns.load(), 0);
    EXPECT_TRUE(log.contains("音频采集启动失败（视频录制继续）: " +
                             c.notice.substr(std::string("未录制声音: ").size())));
}

INSTANTIATE_TEST_SUITE_P(
    Starts, NoSoundTest,
    ::testing::Values(NoSoundCase{"NoSoundServer", false, true, "未录制声音: 未找到音频输入设备"},
                      NoSoundCase{"NoWavFile", true, false,
                                  "未录制声音: 创建音频文件失败: No such file or directory"}),
    [](const auto& info) { return info.param.name; });

// While sound comes, the recording learns how far the file holds it; each figure is true of the
// file at that moment. The stop ends it; nothing is missing, nobody is bothered.
TEST(AudioThreadTest, TheFileHoldsTheSoundAsFarAsReportedAndTheStopEndsIt) {
    test::TestPulse pulse;
    ASSERT_TRUE(pulse.ok());
    ASSERT_TRUE(pulse.play_tone(440));
    test::TempDir dir("zelvio-audio-thread");
    const auto wav = dir.path() / "audio.wav";
    AudioThreadRun run(wav);

    int64_t last = 0;
    int rises = 0;
    const auto until = std::chrono::steady_clock::now() + 1500ms;
    while (std::chrono::steady_clock::now() < until) {
        const int64_t written = run.progress().written_ns.load();
        const auto bytes = test::file_bytes(wav);
        if (written > last && bytes.size() >= 80) {
            ++rises;
            // 48000 Hz stereo: 192 bytes a millisecond. The header may be ahead of the
            // figure read a moment before it, never behind it.
            const uint64_t reported = static_cast<uint64_t>(written) * 48000 / 1'000'000'000 * 4;
            EXPECT_GE(test::le32(bytes, 76), reported);
            EXPECT_GE(bytes.size(), 80 + reported);
            last = written;
        }
        EXPECT_FALSE(run.progress().ended.load());
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_GT(rises, 5) << "the figure did not follow the sound";
    run.stop();

    EXPECT_TRUE(run.progress().ended.load());
    const auto bytes = test::file_bytes(wav);
    EXPECT_EQ(run.progress().written_ns.load(),
              static_cast<int64_t>((bytes.size() - 80) / 4 * 1'000'000'000 / 48000));
    EXPECT_EQ(test::le32(bytes, 76), bytes.size() - 80);
    EXPECT_EQ(run.progress().failure.get(), std::nullopt);
    EXPECT_TRUE(run.notices().empty());
}

// The server goes away during the recording: the user is told once, the file ends complete
// where the sound ended, and the thread does not wait for the stop to say so.
TEST(AudioThreadTest, AStreamThatFailsMidwayIsToldOnceAndEndsTheSound) {
    test::TestPulse pulse;
    ASSERT_TRUE(pulse.ok());
    test::TempDir dir("zelvio-audio-thread");
    const auto wav = dir.path() / "audio.wav";
    AudioThreadRun run(wav);
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (run.progress().written_ns.load() == 0 && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_GT(run.progress().written_ns.load(), 0) << "no sound reached the file";
    pulse.pactl({"unload-module", "module-native-protocol-unix"});
    ASSERT_TRUE(run.returns_within(3000ms));

    const auto notices = run.notices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_TRUE(notices[0].starts_with("声音录制中断（此后没有声音）: ")) << notices[0];
    EXPECT_GT(notices[0].size(), std::string("声音录制中断（此后没有声音）: ").size());
    EXPECT_EQ(run.progress().failure.get(), std::optional<std::string>(notices[0]));
    EXPECT_TRUE(run.progress().ended.load());
    const auto bytes = test::file_bytes(wav);
    EXPECT_EQ(test::le32(bytes, 4), bytes.size() - 8);
    EXPECT_EQ(test::le32(bytes, 76), bytes.size() - 80);
    EXPECT_EQ(run.progress().written_ns.load(),
              static_cast<int64_t>((bytes.size() - 80) / 4 * 1'000'000'000 / 48000));
}

}  // namespace
}  // namespace zelvio
