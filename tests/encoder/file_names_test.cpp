/*
 * Checks how output names are formed, how paths are written so that ffmpeg takes them as files,
 * how ffmpeg is located, and how create_encoder brings these together. A name starts as a UTC time
 * stamp, gains a number if the output folder already holds files of that name, and then yields the
 * segment and merge names. The text functions are tested with tables of input and expected output,
 * the lookup and create_encoder with temporary folders and a replaced PATH.
 */
#include "encoder/file_names.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <fstream>
#include <vector>

#include "encoder/encoder.h"
#include "encoder/ffmpeg_locate.h"
#include "lib/logging.h"
#include "test_support.h"

namespace zelvio {
namespace {

namespace fs = std::filesystem;
using std::chrono::sys_days;

std::chrono::system_clock::time_point utc(int y, unsigned mo, unsigned d, int h, int mi, int s) {
    using namespace std::chrono;
    // sys_days counts days in UTC, so the result does not depend on the zone of the machine
    // running the test.
    return sys_days{year{y} / month{mo} / day{d}} + hours{h} + minutes{mi} + seconds{s};
}

TEST(SegmentFileName, FirstHasNoSuffixAndLaterOnesCountFromTwo) {
    const std::string base = "录屏_20250102_030405";
    EXPECT_EQ(segment_file_name(base, 0), "录屏_20250102_030405.mp4");
    EXPECT_EQ(segment_file_name(base, 1), "录屏_20250102_030405_seg2.mp4");
    EXPECT_EQ(segment_file_name(base, 2), "录屏_20250102_030405_seg3.mp4");
    // The suffix is the index plus one, which for the largest 32-bit index needs a wider type; in
    // 32 bits it would wrap round to "_seg0".
    EXPECT_EQ(segment_file_name(base, 4294967295u), "录屏_20250102_030405_seg4294967296.mp4");
}

// What the output folder already holds when a recording named X takes its name.
struct TakenNameCase {
    std::string name;
    std::vector<std::string> folder;  // "X" stands for the recording's base name
    std::string expected;
};

class UnusedBaseName : public testing::TestWithParam<TakenNameCase> {};

std::string with_base(const std::string& pattern, const std::string& base) {
    std::string text = pattern;
    // Only the first X is replaced, and an entry without one, such as "notes.txt", is returned
    // unchanged.
    if (const size_t at = text.find('X'); at != std::string::npos) {
        text.replace(at, 1, base);
    }
    return text;
}

TEST_P(UnusedBaseName, NeverSharesAFileWithAnotherRecording) {
    const std::string base = "录屏_20250102_030405";
    std::vector<std::string> folder;
    for (const auto& entry : GetParam().folder) {
        folder.push_back(with_base(entry, base));
    }
    const std::string chosen = unused_base_name(base, folder);
    EXPECT_EQ(chosen, with_base(GetParam().expected, base));
    // None of the files the recording will write is there already.
    for (uint32_t index = 0; index < 12; ++index) {
        // Twelve indexes go up to "_seg12", so two-digit suffixes are covered as well. The merge
        // name is checked too, because a merge writes there before it replaces the segment.
        const std::string segment = segment_file_name(chosen, index);
        EXPECT_EQ(std::count(folder.begin(), folder.end(), segment), 0) << segment;
        const std::string merged = merged_file_path(segment).string();
        EXPECT_EQ(std::count(folder.begin(), folder.end(), merged), 0) << merged;
    }
}

// One leftover is enough to block a name, be it a later segment, an unfinished merge or a GIF. The
// number must match in full, though: "X_20.mp4" belongs to the base name "X_20" and leaves "X_2"
// free, and "X_2notes.txt" belongs to no recording.
INSTANTIATE_TEST_SUITE_P(
    Folders, UnusedBaseName,
    testing::Values(
        TakenNameCase{"EmptyFolder", {}, "X"},
        TakenNameCase{"OtherRecordingsAndFiles",
                      {"录屏_20250102_030404.mp4", "录屏_20250102_030406_seg2.mp4", "notes.txt"},
                      "X"},
        TakenNameCase{"FirstFileThere", {"X.mp4"}, "X_2"},
        TakenNameCase{"OnlyALaterSegmentKept", {"X_seg3.mp4"}, "X_2"},
        TakenNameCase{"MergeLeftOver", {"X_seg2.merged.mp4"}, "X_2"},
        TakenNameCase{"GifNamedAfterIt", {"X.gif"}, "X_2"},
        TakenNameCase{"SecondNameTakenToo", {"X.mp4", "X_2.mp4", "X_2_seg2.mp4"}, "X_3"},
        TakenNameCase{"SecondNameOnlyBySegments", {"X.mp4", "X_2_seg4.mp4"}, "X_3"},
        TakenNameCase{"LongerNumbersDoNotBlock", {"X.mp4", "X_20.mp4", "X_21_seg2.mp4"}, "X_2"},
        TakenNameCase{"NamesThatOnlyBeginAlike", {"X0.mp4", "X_2notes.txt", "X_backup"}, "X"}),
    [](const testing::TestParamInfo<TakenNameCase>& info) { return info.param.name; });

TEST(RecordingBaseName, UsesUtcWhateverTheLocalZone) {
    const auto when = utc(2025, 1, 2, 3, 4, 5);
    EXPECT_EQ(recording_base_name(when), "录屏_20250102_030405");
    {
        // 11:04:05 local time eight hours ahead of UTC is still named after 03:04:05 UTC.
        test::ScopedEnv tz("TZ", "CST-8");
        // The C library keeps the zone it has read, so tzset() is needed for the new TZ to count.
        // POSIX writes the offset with the sign reversed: "CST-8" is eight hours ahead of UTC.
        tzset();
        EXPECT_EQ(recording_base_name(when), "录屏_20250102_030405");
    }
    // Called once tz is out of scope, so that the zone set for the block is not carried into later
    // checks.
    tzset();
    EXPECT_EQ(recording_base_name(utc(1999, 12, 31, 23, 59, 59)), "录屏_19991231_235959");
}

TEST(JoinPathText, AddsOneSeparatorOnlyWhereNeeded) {
    struct Case {
        std::string folder, name;
        char separator;
        std::string joined;
    };
    // The separator is a parameter, which lets the Windows rules be tested on any platform. With
    // '\\' a closing '/' counts as a separator as well, so "C:/out/" gets nothing added. An empty
    // folder gives the bare name, since a separator would turn it into a path from the root.
    const Case cases[] = {
        {"/home/u/Kavrel", "a.mp4", '/', "/home/u/Kavrel/a.mp4"},
        {"/home/u/Kavrel/", "a.mp4", '/', "/home/u/Kavrel/a.mp4"},
        {"", "a.mp4", '/', "a.mp4"},
        {"dir\\", "a.mp4", '/', "dir\\/a.mp4"},  // a backslash is a name character here
        {"C:\\Users\\u\\Desktop\\Kavrel", "a.mp4", '\\', "C:\\Users\\u\\Desktop\\Kavrel\\a.mp4"},
        {"C:\\out\\", "a.mp4", '\\', "C:\\out\\a.mp4"},
        {"C:/out/", "a.mp4", '\\', "C:/out/a.mp4"},
        {"", "a.mp4", '\\', "a.mp4"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(join_path_text(c.folder, c.name, c.separator), c.joined);
    }
}

TEST(MergedFilePath, ReplacesTheExtensionOfTheFileName) {
    struct Case {
        std::string video, merged;
    };
    // Only the last extension of the last component goes: "a.b.mkv" keeps "a.b". A leading dot is
    // part of the name, and a dot in a folder name is not taken for an extension.
    const Case cases[] = {
        {"/out/录屏_20250102_030405.mp4", "/out/录屏_20250102_030405.merged.mp4"},
        {"/out/X_seg2.mp4", "/out/X_seg2.merged.mp4"},
        {"X.mp4", "X.merged.mp4"},
        {"/out/a.b.mkv", "/out/a.b.merged.mp4"},
        {"/out/noext", "/out/noext.merged.mp4"},
        {"/out/.hidden", "/out/.hidden.merged.mp4"},
        {"/out.d/video", "/out.d/video.merged.mp4"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(merged_file_path(c.video).string(), c.merged);
    }
}

TEST(CodecArgs, OnlyExactlyH265ChoosesLibx265) {
    const std::string h265 = "-c:v libx265 -preset ultrafast";
    const std::string h264 = "-c:v libx264 -preset ultrafast";
    EXPECT_EQ(codec_args_for("h265"), h265);
    // Near misses such as other case, added spaces, "hevc" or an empty string are not errors; they
    // fall back to libx264.
    for (const char* other : {"h264", "H265", "h265 ", " h265", "hevc", "", "x265"}) {
        EXPECT_EQ(codec_args_for(other), h264) << other;
    }
}

TEST(FfmpegFileArg, KeepsPathsFromBeingReadAsOptionsOrProtocols) {
    struct Case {
        std::string path, arg;
    };
    // A leading dash gets "./" so that it is not read as an option. A colon gets "file:" so that
    // it is not read as a protocol, even inside an absolute path. Where both occur, as in
    // "-a:b.mp4", "file:" alone is enough because the argument no longer starts with a dash.
    const Case cases[] = {
        {"/tmp/zelvio/frames/frame_%06d.bmp", "/tmp/zelvio/frames/frame_%06d.bmp"},
        {"录屏 1.mp4", "录屏 1.mp4"},
        {"-y.mp4", "./-y.mp4"},
        {"-", "./-"},
        {"concat:a.mp4|b.mp4", "file:concat:a.mp4|b.mp4"},
        {"http://example.com/x.mp4", "file:http://example.com/x.mp4"},
        {"/data/a:b/x.mp4", "file:/data/a:b/x.mp4"},
        {"-a:b.mp4", "file:-a:b.mp4"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ffmpeg_file_arg(c.path), c.arg);
    }
    // '%' starts the frame number field in ffmpeg's image patterns, so one that belongs to the
    // folder name has to be doubled.
    EXPECT_EQ(image_pattern_folder("/tmp/50%/x"), "/tmp/50%%/x");
}

TEST(FindFfmpeg, PrefersAFixedLocationOverPath) {
    test::TempDir dir;
    const fs::path fixed = dir.path() / "fixed-ffmpeg";
    // An empty file without execute permission is enough here: a fixed location is judged by the
    // file being there.
    std::ofstream(fixed) << "";
    fs::create_directories(dir.path() / "bin");
    const fs::path on_path = dir.path() / "bin" / "ffmpeg";
    std::ofstream(on_path) << "#!/bin/sh\n";
    fs::permissions(on_path, fs::perms::owner_all);
    test::ScopedEnv env("PATH", (dir.path() / "bin").string());

    const std::string absent = (dir.path() / "absent").string();
    const std::string present = fixed.string();
    // The array holds views, so the strings absent and present must stay alive while it is used.
    const std::string_view both[] = {absent, present};
    EXPECT_EQ(find_ffmpeg_at(both), present);
    const std::string_view none_present[] = {absent};
    EXPECT_EQ(find_ffmpeg_at(none_present), on_path.string());
    // Without an argument the platform's own list is searched first. That list is empty where
    // these tests run, as the next test checks, so PATH decides.
    EXPECT_EQ(find_ffmpeg(), on_path.string());
}

TEST(FindFfmpeg, AnswersNothingWhenNeitherWayFindsIt) {
    test::TempDir dir;
    test::ScopedEnv env("PATH", dir.path().string());
    EXPECT_EQ(find_ffmpeg(), std::nullopt);
    EXPECT_TRUE(platform_ffmpeg_locations().empty());
    // The Windows list is plain data that can be read on every platform, so its content and order
    // are checked here although it is not searched.
    EXPECT_EQ(kWindowsFfmpegLocations[0], "C:\\ffmpeg\\bin\\ffmpeg.exe");
    EXPECT_EQ(kWindowsFfmpegLocations[1], "C:\\Program Files\\ffmpeg\\bin\\ffmpeg.exe");
}

TEST(CreateEncoder, MakesBothFoldersAndTheRecord) {
    test::TempDir dir;
    const fs::path frames = dir.path() / "zelvio" / "u1" / "frames";
    const std::string output = (dir.path() / "out" / "deeper").string();
    log::ScopedCapture cap;
    // create_encoder reads the clock itself. Taking the time on both sides allows for a second
    // that ticks over during the call; the name must match one of the two.
    const auto before = std::chrono::system_clock::now();
    auto encoder = create_encoder(frames, output, "h265", 25);
    const auto after = std::chrono::system_clock::now();
    ASSERT_TRUE(encoder.has_value()) << encoder.error();

    EXPECT_TRUE(fs::is_directory(frames));
    EXPECT_TRUE(fs::is_directory(output));
    EXPECT_EQ(encoder->frames_dir, frames);
    EXPECT_EQ(encoder->output_dir, fs::path(output));
    EXPECT_EQ(encoder->codec_args, "-c:v libx265 -preset ultrafast");
    EXPECT_EQ(encoder->fps, 25u);
    EXPECT_EQ(encoder->segment_index.load(), 0u);
    EXPECT_EQ(encoder->ffmpeg_path, find_ffmpeg().value_or("ffmpeg"));
    EXPECT_TRUE(encoder->base_name == recording_base_name(before) ||
                encoder->base_name == recording_base_name(after))
        << encoder->base_name;
    EXPECT_EQ(cap.messages("zelvio_lib::encoder"),
              std::vector<std::string>{"编码器初始化: frames=" + frames.string() +
                                       ", output_dir=" + output});
}

// FFmpeg writes over an existing file, so a second recording started within the same second
// must take another name.
TEST(CreateEncoder, TwoRecordingsWithinOneSecondGetTwoNames) {
    test::TempDir dir;
    const std::string output = (dir.path() / "out").string();
    auto first = create_encoder(dir.path() / "f1", output, "h264", 30);
    ASSERT_TRUE(first.has_value()) << first.error();
    // Creating an encoder writes no video, so the first recording's file is made by hand; it is
    // what marks the name as taken.
    std::ofstream(fs::path(output) / segment_file_name(first->base_name, 0)) << "first";

    const std::string before = recording_base_name(std::chrono::system_clock::now());
    auto second = create_encoder(dir.path() / "f2", output, "h264", 30);
    const std::string after = recording_base_name(std::chrono::system_clock::now());
    ASSERT_TRUE(second.has_value()) << second.error();
    EXPECT_NE(second->base_name, first->base_name);
    // The exact "_2" can be expected only if the clock stayed within the first recording's second
    // throughout. If it moved on, the second recording has a new time stamp and may need no
    // number.
    if (before == first->base_name && after == first->base_name) {
        EXPECT_EQ(second->base_name, first->base_name + "_2");
    }
    EXPECT_FALSE(fs::exists(fs::path(output) / segment_file_name(second->base_name, 0)));
}

TEST(CreateEncoder, UsesTheBareNameWhenFfmpegIsNotFound) {
    test::TempDir dir;
    // PATH names a folder without ffmpeg, so the lookup finds nothing. Creation still succeeds
    // with the bare name, and a missing program shows up only when a segment is encoded.
    test::ScopedEnv env("PATH", dir.path().string());
    auto encoder = create_encoder(dir.path() / "frames", (dir.path() / "out").string(), "h264", 30);
    ASSERT_TRUE(encoder.has_value()) << encoder.error();
    EXPECT_EQ(encoder->ffmpeg_path, "ffmpeg");
    EXPECT_EQ(encoder->codec_args, "-c:v libx264 -preset ultrafast");
}

TEST(CreateEncoder, FailsWhenTheFrameFolderCannotBeMadeButNotForTheOutputFolder) {
    test::TempDir dir;
    // A regular file cannot have children, so making a folder below it fails for every user, root
    // included, which a test based on permissions could not promise.
    const fs::path blocker = dir.path() / "a-file";
    std::ofstream(blocker) << "x";

    auto bad_frames = create_encoder(blocker / "frames", (dir.path() / "out").string(), "h264", 30);
    ASSERT_FALSE(bad_frames.has_value());
    EXPECT_EQ(bad_frames.error(), "创建帧目录失败: Not a directory");

    auto bad_output = create_encoder(dir.path() / "frames", (blocker / "out").string(), "h264", 30);
    // Failure to make the output folder is not reported here; the encoder is still returned.
    EXPECT_TRUE(bad_output.has_value());
}

}  // namespace
}  // namespace zelvio
