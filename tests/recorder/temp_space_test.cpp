// Recordings whose temporary folder lies on a small file system: frames are handed over early
// so the disk never fills, and when another program takes the space the recording stops
// itself with its file complete. Needs root (to mount a tmpfs), an X server, a sound server
// and FFmpeg.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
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
#include "encoder/bmp_frame.h"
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
using Clock = std::chrono::steady_clock;

// Runs whole recordings with TMPDIR on a small tmpfs and measures the resulting videos with
// ffprobe. The fixture holds the disk, display, sound server and recorder state, and its SetUp
// turns timed segments off so that only lack of space cuts a recording. One test records more than
// the disk holds; another lets a thread eat the free space until the recording ends by itself,
// which this polling helper waits for, asking once more after its limit. The last test writes
// single frames without a recorder.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 60s) {
    const auto until = Clock::now() + limit;
    while (Clock::now() < until) {
        if (done()) return true;
        std::this_thread::sleep_for(20ms);
    }
    return done();
}

// A tmpfs of `megabytes` mounted for the object's lifetime.
class SmallDisk {
  public:
    // Without root, or when the mount fails, the object still exists but ok() is false, and the
    // tests skip on that.
    explicit SmallDisk(int megabytes) {
        if (::geteuid() != 0) return;
        const std::string options = "size=" + std::to_string(megabytes) + "m,mode=1777";
        mounted_ = ::mount("tmpfs", dir_.path().c_str(), "tmpfs", 0, options.c_str()) == 0;
    }
    ~SmallDisk() {
        // Detaching works even while files on the disk are open. It happens in the destructor's
        // body, before dir_ is destroyed, so the folder is no longer a mount point when its own
        // cleanup runs.
        if (mounted_) ::umount2(dir_.path().c_str(), MNT_DETACH);
    }
    // A copy would unmount the same folder a second time.
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool ok() const { return mounted_; }
    const fs::path& path() const { return dir_.path(); }
    // Blocks open to unprivileged users times the fragment size: 256 blocks of 4096 bytes are 1
    // MiB. A failed query counts as no space, which makes the filler thread wait for its next
    // round.
    uint64_t free_bytes() const {
        struct statvfs info {};
        if (::statvfs(dir_.path().c_str(), &info) != 0) return 0;
        return uint64_t{info.f_bavail} * info.f_frsize;
    }

  private:
    test::TempDir dir_{"zelvio-small-disk"};
    bool mounted_ = false;
};

// The extension includes its dot. With the error code overloads a root that does not exist gives
// an empty list instead of an exception.
std::vector<fs::path> files_named(const fs::path& root, const std::string& extension) {
    std::vector<fs::path> found;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (it->path().extension() == extension) found.push_back(it->path());
    }
    return found;
}

double video_duration(const fs::path& file) {
    auto out = test::run_tool({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                               "stream=duration", "-of", "json", file.string()});
    // EXPECT, because ASSERT cannot return from a function that yields a value; the 0 returned
    // below then fails the callers' checks as well.
    EXPECT_EQ(out.exit_status, 0) << file << ": " << out.err;
    if (out.exit_status != 0) return 0;
    const auto streams = json::parse(out.out).at("streams");
    if (streams.empty()) return 0;
    // ffprobe writes the duration as a JSON string, hence stod; a missing field counts as 0.
    return std::stod(streams[0].value("duration", "0"));
}

// The files of the recording whose last file is `last` (X.mp4, X_seg2.mp4, ...) together: a
// recording on a small disk may be cut into early segments.
double recording_duration(const fs::path& last) {
    std::string base = last.stem().string();
    if (const auto seg = base.rfind("_seg"); seg != std::string::npos) base.resize(seg);
    double total = 0;
    for (const auto& entry : fs::directory_iterator(last.parent_path())) {
        const std::string name = entry.path().filename().string();
        if (name == base + ".mp4" || (name.starts_with(base + "_seg") && name.ends_with(".mp4"))) {
            total += video_duration(entry.path());
        }
    }
    return total;
}

// The frames of the file's video, decoded: a file that does not play has none.
long video_frames(const fs::path& file) {
    auto out =
        test::run_tool({"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0",
                        "-show_entries", "stream=nb_read_frames", "-of", "csv=p=0", file.string()});
    if (out.exit_status != 0) return 0;
    try {
        return std::stol(out.out);
    } catch (...) {
        return 0;
    }
}

std::vector<std::string> notice_lines(const std::string& payload) {
    std::vector<std::string> lines;
    std::string text = json::parse(payload).get<std::string>();
    for (size_t at = 0; at <= text.size();) {
        const size_t end = std::min(text.find('\n', at), text.size());
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

std::vector<fs::path> sorted(std::vector<fs::path> files) {
    std::sort(files.begin(), files.end());
    return files;
}

// The paths of a notice line "<label>a, b, c".
std::vector<fs::path> listed_files(const std::string& line, std::string_view label) {
    EXPECT_TRUE(line.starts_with(label)) << line;
    std::vector<fs::path> files;
    for (size_t at = label.size(); at < line.size();) {
        const size_t end = std::min(line.find(", ", at), line.size());
        files.emplace_back(line.substr(at, end - at));
        at = end + 2;
    }
    return sorted(std::move(files));
}

class SmallTempDiskTest : public testing::Test {
  protected:
    // The members, the mount included, are already built when this runs. Missing privileges or
    // tools skip the test, whereas a display or sound server that did not start fails it.
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount a tmpfs";
        if (!disk.ok()) GTEST_SKIP() << "cannot mount a tmpfs here";
        if (!test::have_program("ffmpeg") || !test::have_program("ffprobe")) {
            GTEST_SKIP() << "ffmpeg/ffprobe missing";
        }
        ASSERT_TRUE(xvfb.ok());
        ASSERT_TRUE(pulse.ok());
        ASSERT_TRUE(pulse.play_tone(440));
        // Set only once the disk is known to be mounted; otherwise the frames would land in an
        // ordinary folder with plenty of room.
        tmpdir.emplace("TMPDIR", disk.path().string());
        RecordConfig settings = default_settings();
        settings.fps = 30;
        settings.output_dir = (out.path() / "out").string();
        settings.record_system_audio = true;
        settings.segment_interval_min = 0;  // only the space makes steps here
        replace_settings(app, settings);
    }

    void TearDown() override {
        if (HasFailure()) {
            for (const auto& line : log.lines()) {
                // Failed frame writes can repeat many times on a full disk and would bury the
                // other lines.
                if (!line.message.starts_with("帧写入失败")) {
                    std::cerr << line.target << ": " << line.message << "\n";
                }
            }
        }
    }

    std::vector<fs::path> outputs() const { return files_named(out.path() / "out", ".mp4"); }

    // Matches the beginning only, so details may follow the fixed text.
    bool logged(std::string_view prefix) const {
        for (const auto& m : log.messages()) {
            if (m.starts_with(prefix)) return true;
        }
        return false;
    }

    // The frames the log's WARN lines count as not written, in all.
    uint64_t logged_failures() const {
        constexpr std::string_view prefix = "帧写入失败共 ";
        uint64_t count = 0;
        for (const auto& m : log.messages()) {
            if (m.starts_with(prefix)) count += std::stoull(m.substr(prefix.size()));
        }
        return count;
    }

    bool has_event(std::string_view name) const {
        for (const auto& e : events->events()) {
            if (e.name == name) return true;
        }
        return false;
    }

    // 800 × 600 frames are 1.44 MB: the 96 MB disk holds about two seconds of them.
    SmallDisk disk{96};
    test::TempDir out{"zelvio-small-disk-out"};
    test::TestXvfb xvfb{800, 600, 24};
    test::TestPulse pulse;
    // Declared after the disk and so destroyed before it: TMPDIR is put back while the folder
    // still exists.
    std::optional<test::ScopedEnv> tmpdir;
    AppState app;
    std::shared_ptr<RecorderState> state = create_recorder_state();
    std::shared_ptr<RecordingEmitter> events = std::make_shared<RecordingEmitter>();
    log::ScopedCapture log;
};

TEST_F(SmallTempDiskTest, ARecordingLongerThanTheDiskHoldsIsKeptInEarlySegments) {
    ASSERT_TRUE(start_recording(app, state, events).has_value());
    const auto started_at = Clock::now();
    std::this_thread::sleep_for(8s);
    const auto stopping_at = Clock::now();
    auto stopped = stop_recording(state, *events);
    ASSERT_TRUE(stopped.has_value()) << stopped.error();
    const double recorded = std::chrono::duration<double>(stopping_at - started_at).count();

    EXPECT_TRUE(logged("临时目录空间不足，提前编码当前分段"));
    const auto files = outputs();
    EXPECT_GE(files.size(), 3u);
    double total = 0;
    for (const auto& file : files) {
        const double duration = video_duration(file);
        EXPECT_GT(duration, 0) << file;
        total += duration;
    }
    // Every moment of the recording has its frame, whatever the disk let through.
    EXPECT_GE(total, 0.9 * recorded) << files.size() << " files";
    EXPECT_TRUE(files_named(disk.path(), ".bmp").empty());
    auto all = events->events();
    ASSERT_FALSE(all.empty());
    if (all.back().name == "recording-notice") {
        // On a busy machine an encode can take longer than the disk holds frames: the slots
        // meanwhile show the picture before them, and the notice tells that and nothing else.
        const auto lines = notice_lines(all.back().payload_json);
        ASSERT_EQ(lines.size(), 3u) << all.back().payload_json;
        EXPECT_EQ(lines[0], "录制已停止，但有内容未能保存为视频");
        EXPECT_EQ(listed_files(lines[1], "已保存的文件: "), sorted(files));
        const uint64_t held = logged_failures();
        EXPECT_GT(held, 0u);
        EXPECT_EQ(lines[2], std::to_string(held) + " 帧画面未能写入（以前一帧代替）");
        all.pop_back();
    }
    ASSERT_GE(all.size(), 2u);
    EXPECT_EQ(all[all.size() - 2].name, "recording-stopped");
    EXPECT_EQ(all.back().name, "recording-complete") << all.back().payload_json;

    // The next recording works as ever.
    ASSERT_TRUE(start_recording(app, state, events).has_value());
    std::this_thread::sleep_for(1s);
    auto second = stop_recording(state, *events);
    ASSERT_TRUE(second.has_value()) << second.error();
    EXPECT_GT(recording_duration(*second), 0.9);
    EXPECT_TRUE(files_named(disk.path(), ".bmp").empty());
}

TEST_F(SmallTempDiskTest, ADiskFilledByAnotherProgramStopsTheRecordingWithItsFile) {
    ASSERT_TRUE(start_recording(app, state, events).has_value());
    std::this_thread::sleep_for(1s);
    // Another program takes whatever space comes free, until the recording has ended.
    std::atomic<bool> filling{true};
    std::thread filler([&] {
        for (int n = 0; filling.load(); ++n) {
            const uint64_t free = disk.free_bytes();
            if (free > 0) {
                const fs::path file = disk.path() / ("filler-" + std::to_string(n));
                const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
                if (fd >= 0) {
                    (void)::posix_fallocate(fd, 0, static_cast<off_t>(free));
                    ::close(fd);
                }
            }
            std::this_thread::sleep_for(20ms);
        }
    });
    const bool complete = eventually([&] { return has_event("recording-complete"); });
    filling.store(false);
    filler.join();
    ASSERT_TRUE(complete);

    EXPECT_FALSE(state->is_recording.load());
    EXPECT_TRUE(logged("临时目录空间不足且无法腾出，录制自动停止"));
    // Every window leaves the recording, and the user is told why it stopped.
    const auto all = events->events();
    ASSERT_GE(all.size(), 3u);
    EXPECT_EQ(all[all.size() - 3].name, "recording-stopped");
    EXPECT_EQ(all[all.size() - 2].name, "recording-complete");
    EXPECT_EQ(all.back().name, "recording-notice");
    EXPECT_TRUE(json::parse(all.back().payload_json).get<std::string>().starts_with(
        "临时目录空间不足，录制已自动停止"))
        << all.back().payload_json;
    if (const uint64_t lost = state->frames_not_written.load(); lost > 0) {
        EXPECT_NE(json::parse(all.back().payload_json)
                      .get<std::string>()
                      .find(std::to_string(lost) + " 帧画面未能写入"),
                  std::string::npos)
            << all.back().payload_json;
    }
    // The last file may be short (the disk filled again right after an early segment); the
    // second before the filler began must be in the files all the same.
    const fs::path file = json::parse(all[all.size() - 2].payload_json).get<std::string>();
    EXPECT_GT(video_duration(file), 0.0) << file;
    double total = 0;
    for (const auto& saved : outputs()) total += video_duration(saved);
    EXPECT_GT(total, 0.9);
    EXPECT_TRUE(files_named(disk.path(), ".bmp").empty());

    // With the space back, the program records again.
    for (const auto& entry : fs::directory_iterator(disk.path())) {
        if (entry.path().filename().string().starts_with("filler-")) fs::remove(entry.path());
    }
    ASSERT_TRUE(start_recording(app, state, events).has_value());
    std::this_thread::sleep_for(1s);
    auto second = stop_recording(state, *events);
    ASSERT_TRUE(second.has_value()) << second.error();
    EXPECT_GT(recording_duration(*second), 0.9);
}

// The output folder on the same small disk, and an encoder at 50 frames a second (not much
// faster than the recording): the segment files and the sound merge's copies take the disk's
// room too, and the frames keep coming while each encode runs. Every file plays and every
// moment of the recording has its frame.
TEST_F(SmallTempDiskTest, TemporaryAndOutputFolderOnOneSmallDisk) {
    SmallDisk shared{400};
    ASSERT_TRUE(shared.ok());
    test::ScopedEnv on_disk("TMPDIR", shared.path().string());
    const fs::path bin = out.path() / "bin";
    fs::create_directories(bin);
    const auto real = test::run_tool({"sh", "-c", "command -v ffmpeg"}).out;
    {
        // 20 ms for every frame file of the input folder.
        std::ofstream script(bin / "ffmpeg");
        script << "#!/bin/sh\nfor a; do case \"$a\" in *frame_%06d.bmp)"
               << " n=$(ls \"$(dirname \"$a\")\" | grep -c '^frame_');"
               << " sleep $(awk \"BEGIN{print $n*0.02}\");; esac; done\n"
               << "exec " << real.substr(0, real.find('\n')) << " \"$@\"\n";
    }
    fs::permissions(bin / "ffmpeg", fs::perms::owner_all);
    const char* path = std::getenv("PATH");
    test::ScopedEnv slow_path("PATH", bin.string() + ":" + (path ? path : ""));
    RecordConfig settings = current_settings(app);
    settings.output_dir = (shared.path() / "out").string();
    replace_settings(app, settings);
    ASSERT_TRUE(start_recording(app, state, events).has_value());
    const auto started_at = Clock::now();
    std::this_thread::sleep_for(12s);
    const auto stopping_at = Clock::now();
    auto stopped = stop_recording(state, *events);
    ASSERT_TRUE(stopped.has_value()) << stopped.error();
    const double recorded = std::chrono::duration<double>(stopping_at - started_at).count();

    const auto files = files_named(shared.path() / "out", ".mp4");
    EXPECT_GE(files.size(), 2u);
    long frames = 0;
    for (const auto& file : files) {
        const long in_file = video_frames(file);
        EXPECT_GT(in_file, 0) << file;
        frames += in_file;
    }
    EXPECT_GE(frames, static_cast<long>(0.9 * recorded * 30)) << files.size() << " files";
    EXPECT_TRUE(files_named(shared.path(), ".bmp").empty());
    EXPECT_FALSE(logged("临时目录空间不足且无法腾出"));
    // Frames the disk had no room for: counted once per run of failures, or one line each.
    const uint64_t counted = logged_failures();
    uint64_t lines = 0;
    for (const auto& m : log.messages()) lines += m.starts_with("帧写入失败: ");
    // A run of them is one line, whatever the machine's speed made of its length: at most a
    // run of frames held and one the disk refused for each encode.
    EXPECT_LE(lines, 2 * files.size() + 2) << counted << " frames in " << lines << " lines";
    // What the log counts, the user is told; a recording that lost no frame stays quiet.
    const uint64_t not_written = state->frames_not_written.load();
    EXPECT_EQ(counted, not_written);
    const std::string told = std::to_string(not_written) + " 帧画面未能写入";
    bool noticed = false;
    for (const auto& e : events->events()) {
        if (e.name == "recording-notice") {
            noticed = noticed || json::parse(e.payload_json).get<std::string>().find(told) !=
                                     std::string::npos;
        }
    }
    EXPECT_EQ(noticed, not_written > 0) << not_written << " frames not written";
}

// A frame that does not fit leaves no part-written file behind.
TEST(FrameFileOnAFullDisk, APartWrittenFrameIsRemoved) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount a tmpfs";
    SmallDisk disk{1};
    if (!disk.ok()) GTEST_SKIP() << "cannot mount a tmpfs here";
    RgbFrame frame;
    frame.width = 1920;
    frame.height = 1080;
    // 1920 × 1080 × 3 is 6,220,800 bytes, far over the 1 MiB disk, so the write fails partway for
    // lack of space.
    frame.rgb.assign(size_t{1920} * 1080 * 3, 0x55);
    int error = 0;
    auto written = write_bmp_frame(disk.path(), 0, frame, &error);
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(error, ENOSPC);
    EXPECT_FALSE(fs::exists(disk.path() / "frame_000000.bmp"));

    // A frame that fits is written readable by its owner alone.
    frame.width = 64;
    frame.height = 48;
    // Only 9,216 bytes of pixels. The same index 0 gives the same file name, so this also shows
    // that the failed attempt does not block a later one.
    frame.rgb.assign(size_t{64} * 48 * 3, 0x55);
    ASSERT_TRUE(write_bmp_frame(disk.path(), 0, frame).has_value());
    EXPECT_EQ(fs::status(disk.path() / "frame_000000.bmp").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}

}  // namespace
}  // namespace zelvio
