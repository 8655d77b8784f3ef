// GIF export with the real ffmpeg, checked with ffprobe and the GIF bytes themselves.

#include "gif/gif.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "encoder/output_commit.h"
#include "lib/logging.h"
#include "media_probe.h"
#include "platform/process.h"
#include "test_support.h"

namespace zelvio {
namespace {

namespace fs = std::filesystem;

// The loop count of the GIF's NETSCAPE2.0 block; -1 when there is none.
int gif_loop_count(const fs::path& path) {
    const std::string bytes = test::read_file_bytes(path);
    const size_t at = bytes.find("NETSCAPE2.0");
    // The last byte read below is at + 14, so the file needs at least at + 15 bytes. A block cut
    // off earlier counts as no block.
    if (at == std::string::npos || at + 15 > bytes.size()) {
        return -1;
    }
    // The 11 characters are followed by a length byte and an id byte, then the count with its low
    // byte first: 0x05, 0x01 gives 5 + 256 = 261. The casts keep bytes from 0x80 up from turning
    // negative.
    const auto lo = static_cast<unsigned char>(bytes[at + 13]);
    const auto hi = static_cast<unsigned char>(bytes[at + 14]);
    return lo | (hi << 8);
}

bool make_video(const fs::path& path, double seconds) {
    // 320x240 at 30 fps: two seconds give 60 frames, and a width of 160 leads to a height of 120.
    // The file: prefix keeps ffmpeg from reading the path as an option or another protocol.
    auto r = test::run_tool({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                             "testsrc=size=320x240:rate=30", "-t", std::to_string(seconds), "-c:v",
                             "libx264", "-pix_fmt", "yuv420p", "file:" + path.string()});
    return r.exit_status == 0;
}

// Every test gets its own temporary folder, so the fixed work folder is its own too.
class GifExport : public testing::Test {
  protected:
    // tmp_ is only a path until it is created here, while TMPDIR already names it. A failed ASSERT
    // in SetUp skips the test body, so no test runs without its video.
    void SetUp() override {
        fs::create_directories(tmp_);
        video_ = dir_.path() / "rec.mp4";
        ASSERT_TRUE(make_video(video_, 2.0));
    }

    // The order of these members matters: tmp_ is built from dir_, and tmpdir_ and work_ from
    // tmp_. Destruction runs backwards, so tmpdir_ ends before dir_ does.
    test::TempDir dir_;
    fs::path tmp_ = dir_.path() / "tmp";
    test::ScopedEnv tmpdir_{"TMPDIR", tmp_.string()};
    // Has to match the folder export_gif makes under TMPDIR, effective user id included, or the
    // checks on work_ would look in the wrong place.
    fs::path work_ = tmp_ / ("zelvio-gif-temp-" + std::to_string(::geteuid()));
    fs::path video_;
};

TEST_F(GifExport, ConvertsAVideoIntoAnEndlesslyLoopingGif) {
    const std::string output = (dir_.path() / "out.gif").string();
    log::ScopedCapture cap;
    auto answer = export_gif(video_.string(), output, 10, 160);
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ(*answer, output);

    auto probed = test::probe(output);
    const auto* video = test::stream_of_type(probed, "video");
    ASSERT_NE(video, nullptr) << probed.dump();
    EXPECT_EQ((*video)["codec_name"], "gif");
    EXPECT_EQ((*video)["width"], 160);
    EXPECT_EQ((*video)["height"], 120);
    // ffprobe reports this count as a string, and only because probe() asks for counted frames.
    // The expected 20 gets a margin of two for rounding at the ends.
    const int frames = std::stoi((*video)["nb_read_frames"].get<std::string>());
    EXPECT_GE(frames, 18);  // 2 s at 10 fps
    EXPECT_LE(frames, 22);
    EXPECT_EQ(gif_loop_count(output), 0);  // 0 = forever
    EXPECT_FALSE(fs::exists(work_));

    // The log shows the program as it was found in PATH, so the expected command uses the same
    // lookup.
    const std::string ffmpeg = find_program_in_path("ffmpeg").value_or("ffmpeg");
    const std::string palette = (work_ / "palette.png").string();
    const auto messages = cap.messages("zelvio_lib::gif");
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[0],
              "GIF 阶段1 - 调色板: " +
                  shell_quote({ffmpeg, "-i", video_.string(), "-vf",
                               "fps=10,scale=160:-1:flags=lanczos,palettegen", palette}));
    // The second pass writes a temporary file next to the GIF, which then takes its name.
    const std::string pass2 =
        "GIF 阶段2 - 合成: " +
        shell_quote({ffmpeg, "-i", video_.string(), "-i", palette, "-lavfi",
                     "fps=10,scale=160:-1:flags=lanczos[x];[x][1:v]paletteuse="
                     "dither=bayer:bayer_scale=5",
                     "-loop", "0", "-y", "-f", "gif"}) +
        " ";
    ASSERT_TRUE(messages[1].starts_with(pass2)) << messages[1];
    // After the fixed part only the output path is left. Its name is not known in advance, so it
    // is judged by its folder and form.
    std::string written = messages[1].substr(pass2.size());
    // shell_quote may have put quotes around the path; dropping them gives the plain path as long
    // as it contains none itself.
    std::erase(written, '\'');
    EXPECT_EQ(fs::path(written).parent_path(), dir_.path());
    EXPECT_TRUE(is_temporary_output_name(fs::path(written).filename().string())) << written;
    EXPECT_FALSE(fs::exists(written));
    EXPECT_EQ(messages[2], "GIF 转换完成: " + output);
}

TEST_F(GifExport, AMissingInputFailsAndTheNextExportClearsTheWorkFolder) {
    log::ScopedCapture cap;
    auto failed = export_gif((dir_.path() / "missing.mp4").string(),
                             (dir_.path() / "x.gif").string(), 10, 160);
    ASSERT_FALSE(failed.has_value());
    const std::string prefix = "GIF 转换失败: ";
    // rfind from position 0 can match only at the start, so this is a prefix check.
    ASSERT_EQ(failed.error().rfind(prefix, 0), 0u) << failed.error();
    EXPECT_NE(failed.error().find("No such file or directory"), std::string::npos);
    EXPECT_TRUE(cap.contains(failed.error()));  // the warning carries the same text
    ASSERT_TRUE(fs::is_directory(work_));
    // The first pass failed on its input, so the folder was made but no palette was written.
    EXPECT_TRUE(fs::is_empty(work_));

    // A file the export did not make itself: success has to remove the whole folder, not just its
    // own palette.
    std::ofstream(work_ / "stale.png") << "old";
    auto next = export_gif(video_.string(), (dir_.path() / "ok.gif").string(), 5, 80);
    ASSERT_TRUE(next.has_value()) << next.error();
    EXPECT_FALSE(fs::exists(work_));
}

TEST_F(GifExport, PathsWithBlanksChineseAndColonsWork) {
    const fs::path input = dir_.path() / "录屏 视频 a:b.mp4";
    fs::copy_file(video_, input);
    const std::string output = (dir_.path() / "动图 输出" / "结果 1:2.gif").string();
    // The second pass writes next to the output, so the blanks and the colon-bearing name are
    // tried on a folder that must exist first.
    fs::create_directories(fs::path(output).parent_path());
    auto answer = export_gif(input.string(), output, 8, 120);
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ(*answer, output);
    auto probed = test::probe(output);
    ASSERT_NE(test::stream_of_type(probed, "video"), nullptr);
    EXPECT_EQ((*test::stream_of_type(probed, "video"))["width"], 120);
}

TEST_F(GifExport, ARelativeOutputIsAnsweredAsGivenAndNeverTakenAsAnOption) {
    const fs::path old_cwd = fs::current_path();
    fs::current_path(dir_.path());
    auto answer = export_gif("rec.mp4", "-y.gif", 5, 64);
    // The working folder belongs to the whole process, so it is put back before an ASSERT can
    // leave the test early.
    fs::current_path(old_cwd);
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ(*answer, "-y.gif");
    EXPECT_TRUE(fs::is_regular_file(dir_.path() / "-y.gif"));
}

TEST_F(GifExport, AnExistingOutputIsNotOverwritten) {
    const fs::path output = dir_.path() / "taken.gif";
    std::ofstream(output) << "keep me";
    auto answer = export_gif(video_.string(), output.string(), 5, 64);
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error().rfind("GIF 转换失败: ", 0), 0u) << answer.error();
    EXPECT_EQ(test::read_file_bytes(output), "keep me");
    EXPECT_TRUE(fs::exists(work_ / "palette.png"));  // pass 2 failed, the palette stays
}

TEST_F(GifExport, ZeroFpsOrWidthIsRefusedBeforeFfmpegRuns) {
    // One value is zero at a time, which shows that each is checked on its own.
    for (auto [fps, width] : {std::pair{0u, 160u}, std::pair{10u, 0u}}) {
        log::ScopedCapture cap;
        auto answer = export_gif(video_.string(), (dir_.path() / "z.gif").string(), fps, width);
        ASSERT_FALSE(answer.has_value());
        EXPECT_EQ(answer.error(), "GIF 转换失败: 帧率和宽度必须大于 0");
        // Both passes log their command, so an empty log means that neither was reached.
        EXPECT_TRUE(cap.lines().empty());
        EXPECT_FALSE(fs::exists(work_));
        EXPECT_FALSE(fs::exists(dir_.path() / "z.gif"));
    }
}

TEST_F(GifExport, WithoutFfmpegTheCommandCannotStart) {
    // SetUp has already made the video with the real ffmpeg; only the export sees the empty PATH.
    test::ScopedEnv path("PATH", (dir_.path() / "no-bin").string());
    auto answer = export_gif(video_.string(), (dir_.path() / "n.gif").string(), 10, 160);
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), "命令执行失败: No such file or directory");
    // The work folder is made before the command starts and stays after the failure.
    EXPECT_TRUE(fs::is_directory(work_));
}

TEST_F(GifExport, AWorkFolderThatCannotBeMadeFailsTheExport) {
    const fs::path not_a_folder = dir_.path() / "plain-file";
    std::ofstream(not_a_folder) << "x";
    // Overrides the fixture's TMPDIR for this test. A plain file cannot hold a folder, whatever
    // the user's rights.
    test::ScopedEnv tmpdir("TMPDIR", not_a_folder.string());
    auto answer = export_gif(video_.string(), (dir_.path() / "w.gif").string(), 10, 160);
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error().rfind("创建临时目录失败: ", 0), 0u) << answer.error();
}

TEST(RunShellCommand, TurnsTheOutcomeIntoSuccessOrTheErrorText) {
    EXPECT_TRUE(run_shell_command("sh", {"-c", "echo ignored"}).has_value());

    log::ScopedCapture cap;
    // The doubled backslash leaves \377 for the shell's printf, which writes the byte 0xFF. That
    // is never valid UTF-8, so the error text carries U+FFFD, the bytes EF BF BD, in its place.
    auto failed = run_shell_command("sh", {"-c", "printf 'bad \\377' >&2; exit 1"});
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), "GIF 转换失败: bad \xEF\xBF\xBD");
    // Exactly one message, equal to the returned error, since the capture began after the
    // successful command.
    EXPECT_EQ(cap.messages("zelvio_lib::gif"), std::vector<std::string>{failed.error()});

    // A program that cannot start gets another prefix than one that ran and exited with a failure.
    auto missing = run_shell_command("zelvio-no-such-program", {});
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), "命令执行失败: No such file or directory");
}

}  // namespace
}  // namespace zelvio
