// Segment encoding and sound merging with the real ffmpeg, checked with ffprobe.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <optional>
#include <regex>
#include <string>

#include "encoder/bmp_frame.h"
#include "encoder/encoder.h"
#include "encoder/file_names.h"
#include "encoder/output_commit.h"
#include "lib/logging.h"
#include "media_probe.h"
#include "platform/process.h"
#include "test_support.h"

namespace zelvio {
namespace {

namespace fs = std::filesystem;

// Frames as the capture loop writes them: four coloured quadrants (red, green / blue, white)
// whose edge moves a pixel a frame, so no two frames are alike.
bool write_frames(const fs::path& folder, uint32_t count, uint32_t width, uint32_t height) {
    for (uint32_t n = 0; n < count; ++n) {
        RgbFrame frame{width, height, std::vector<uint8_t>(size_t{width} * height * 3)};
        // The edge takes four positions and starts over: for a width of 160 it stands at x = 80,
        // 81, 82, 83, then 80 again.
        const uint32_t split_x = width / 2 + n % 4;
        for (uint32_t y = 0; y < height; ++y) {
            for (uint32_t x = 0; x < width; ++x) {
                const bool right = x >= split_x;
                const bool bottom = y >= height / 2;
                // Three bytes a pixel, top row first, without row padding. At width 160 the pixel
                // (20, 20) starts at (20 * 160 + 20) * 3 = 9660. The size_t keeps the product out
                // of 32-bit arithmetic.
                uint8_t* px = &frame.rgb[(size_t{y} * width + x) * 3];
                // Red is set in the top left and in the white bottom right, green in the whole
                // right half, blue in the whole lower half; white is where all three meet.
                px[0] = (!bottom && !right) || (bottom && right) ? 255 : 0;
                px[1] = (!bottom && right) || (bottom && right) ? 255 : 0;
                px[2] = bottom ? 255 : 0;
            }
        }
        // Numbers start at 0 in each call and fill the frame_%06d.bmp pattern that FFmpeg reads. A
        // test encoding twice relies on the first encode having emptied the folder.
        if (!write_bmp_frame(folder, n, frame).has_value()) {
            return false;
        }
    }
    return true;
}

// The RGB value at (x, y) of the video's first picture.
std::array<int, 3> first_picture_pixel(const fs::path& video, uint32_t width, uint32_t x,
                                       uint32_t y) {
    // Decodes one picture to standard output as bare RGB rows, so the pixel can be found by
    // arithmetic alone. The file: prefix keeps a colon in the path from being taken for a
    // protocol.
    auto r =
        test::run_tool({"ffmpeg", "-nostdin", "-loglevel", "error", "-i", "file:" + video.string(),
                        "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
    // Uses the same layout as write_frames: (140, 100) at width 160 is at (100 * 160 + 140) * 3 =
    // 48420.
    const size_t at = (size_t{y} * width + x) * 3;
    if (r.exit_status != 0 || r.out.size() < at + 3) {
        // Marks a failed decode. The colours expected by the tests have a channel of 255, which -1
        // misses by far more than the tolerance, so the failure shows up as a wrong colour.
        return {-1, -1, -1};
    }
    // Plain char may be signed, in which case a full channel would read as -1 instead of 255.
    return {static_cast<unsigned char>(r.out[at]), static_cast<unsigned char>(r.out[at + 1]),
            static_cast<unsigned char>(r.out[at + 2])};
}

// The tolerance covers what the conversion to yuv420p and the lossy encoding change, while 0 and
// 255 remain clearly apart.
void expect_near_colour(std::array<int, 3> actual, std::array<int, 3> expected) {
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(actual[i], expected[i], 40) << "channel " << i;
    }
}

// Loudest sample in the first `seconds` of the file's sound, in dB (about -91 for silence).
double max_volume_db(const fs::path& file, double seconds) {
    // volumedetect prints its result to standard error at info level, so the log level is not
    // lowered here and the search below reads r.err. The null output throws the decoded sound
    // away.
    auto r = test::run_tool({"ffmpeg", "-nostdin", "-hide_banner", "-i", "file:" + file.string(),
                             "-map", "0:a", "-t", std::to_string(seconds), "-af", "volumedetect",
                             "-f", "null", "-"});
    std::smatch m;
    if (r.exit_status != 0 ||
        !std::regex_search(r.err, m, std::regex("max_volume: (-?[0-9.]+) dB"))) {
        return 1000;
    }
    return std::stod(m[1]);
}

// The FFmpeg command line logged as `command` wrote, as MP4, a temporary file next to `file`
// that then took its name: nothing is left under the temporary name.
void expect_written_through_temporary(const log::ScopedCapture& cap, const std::string& command,
                                      const fs::path& file) {
    // Whatever follows this head is taken as the output path, so the command passed in must hold
    // the arguments before "-f mp4" exactly as they are logged.
    const std::string head = command + " -f mp4 ";
    std::optional<std::string> line;
    for (const auto& message : cap.messages()) {
        // When several commands match, the last one counts.
        if (message.starts_with(head)) line = message;
    }
    ASSERT_TRUE(line.has_value()) << "no line starts with " << head;
    std::string written = line->substr(head.size());
    // The path may be logged in shell quotes; they are dropped so that it can be used as a file
    // name.
    std::erase(written, '\'');
    // The temporary file has to be in the target's own folder: a rename there stays within one
    // file system and needs no copying.
    EXPECT_EQ(fs::path(written).parent_path(), file.parent_path());
    EXPECT_TRUE(is_temporary_output_name(fs::path(written).filename().string())) << written;
    EXPECT_FALSE(fs::exists(written));
}

// Holds the paths and builds encoders on request. SetUp only computes the paths, so a test may
// change frames_ and output_ as long as it does so before make(). Tests call make() before writing
// frames into frames_, because they do not create that folder themselves.
class EncoderFfmpeg : public testing::Test {
  protected:
    void SetUp() override {
        frames_ = dir_.path() / "zelvio" / "rec" / "frames";
        output_ = (dir_.path() / "out").string();
    }

    Encoder make(const std::string& codec = "h264", uint32_t fps = 30) {
        auto encoder = create_encoder(frames_, output_, codec, fps);
        // EXPECT_ is used because an ASSERT_ returns without a value and does not compile in a
        // function that returns an Encoder.
        EXPECT_TRUE(encoder.has_value());
        return std::move(*encoder);
    }

    test::TempDir dir_;
    fs::path frames_;
    std::string output_;
};

// Pairs the codec name given to the encoder with the name ffprobe reports, which differs for h265:
// ffprobe calls it hevc.
struct CodecCase {
    std::string codec;
    std::string ffprobe_name;
};

class EncodeCodec : public EncoderFfmpeg, public testing::WithParamInterface<CodecCase> {};

TEST_P(EncodeCodec, TurnsTheFrameFilesIntoAnMp4AndEmptiesTheFolder) {
    Encoder encoder = make(GetParam().codec);
    ASSERT_TRUE(write_frames(frames_, 12, 160, 120));
    // Capturing starts after the encoder is made and the frames are written, so the count of three
    // messages below covers the encoding alone.
    log::ScopedCapture cap;

    auto segment = encode_segment(encoder);
    ASSERT_TRUE(segment.has_value()) << segment.error();

    const fs::path expected = fs::path(output_) / (encoder.base_name + ".mp4");
    EXPECT_EQ(*segment, expected);
    auto probed = test::probe(expected);
    const auto* video = test::stream_of_type(probed, "video");
    ASSERT_NE(video, nullptr) << probed.dump();
    EXPECT_EQ((*video)["codec_name"], GetParam().ffprobe_name);
    EXPECT_EQ((*video)["pix_fmt"], "yuv420p");
    EXPECT_EQ((*video)["width"], 160);
    EXPECT_EQ((*video)["height"], 120);
    // ffprobe gives this count as a string, hence the quotes, while width and height are numbers.
    EXPECT_EQ((*video)["nb_read_frames"], "12");
    EXPECT_EQ((*video)["r_frame_rate"], "30/1");
    // Upright and in the right colours: the rows are stored bottom-up as B, G, R.
    expect_near_colour(first_picture_pixel(expected, 160, 20, 20), {255, 0, 0});
    // The sample points lie 20 pixels in from the corners, well away from the edges at x = 80 and
    // y = 60, where shared chroma samples blend neighbouring colours.
    expect_near_colour(first_picture_pixel(expected, 160, 140, 20), {0, 255, 0});
    expect_near_colour(first_picture_pixel(expected, 160, 20, 100), {0, 0, 255});
    expect_near_colour(first_picture_pixel(expected, 160, 140, 100), {255, 255, 255});

    // The frames are deleted but the folder stays, so the next segment's frames can be written
    // into it.
    EXPECT_TRUE(fs::is_directory(frames_));
    EXPECT_TRUE(fs::is_empty(frames_));

    // The command is spelled out here argument by argument, so a changed, added or reordered
    // option in the encoder fails the test.
    std::vector<std::string> command = {
        encoder.ffmpeg_path, "-y", "-framerate", "30", "-i", (frames_ / "frame_%06d.bmp").string()};
    // yuv420p needs even sizes, which the crop ensures: 65 becomes trunc(65 / 2) * 2 = 64, and 160
    // stays 160.
    for (const char* word :
         {"-c:v", GetParam().codec == "h265" ? "libx265" : "libx264", "-preset", "ultrafast", "-vf",
          "crop=trunc(iw/2)*2:trunc(ih/2)*2", "-pix_fmt", "yuv420p"}) {
        command.push_back(word);
    }
    const auto messages = cap.messages("zelvio_lib::encoder");
    // Start, command line and completion, in that order; the middle one is checked through the
    // helper because its temporary name is not known beforehand.
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[0], "编码分段 1: " + frames_.string() + " → " + expected.string());
    expect_written_through_temporary(cap, "FFmpeg CMD: " + shell_quote(command), expected);
    EXPECT_EQ(messages[2], "分段编码完成: " + expected.string());
    EXPECT_EQ(test::folder_entries(output_),
              std::vector<std::string>{expected.filename().string()});
}

// The codec doubles as the test's name suffix, so it may contain only characters that GoogleTest
// accepts in names.
INSTANTIATE_TEST_SUITE_P(Codecs, EncodeCodec,
                         testing::Values(CodecCase{"h264", "h264"}, CodecCase{"h265", "hevc"}),
                         [](const auto& info) { return info.param.codec; });

TEST_F(EncoderFfmpeg, EmptyFrameFolderFailsWithFfmpegsErrorAndIsLeftAlone) {
    Encoder encoder = make();
    // The folder holds a file but no frame. The note shows that a failed run deletes nothing from
    // it.
    std::ofstream(frames_ / "note.txt") << "keep";
    log::ScopedCapture cap;

    auto segment = encode_segment(encoder);
    ASSERT_FALSE(segment.has_value());
    const std::string prefix = "FFmpeg 编码失败: ";
    ASSERT_EQ(segment.error().rfind(prefix, 0), 0u) << segment.error();
    // FFmpeg's own text, without the prefix. The returned error and the warning put different
    // words in front of the same text.
    const std::string ffmpeg_error = segment.error().substr(prefix.size());
    EXPECT_NE(ffmpeg_error.find("frame_%06d.bmp"), std::string::npos) << ffmpeg_error;

    // Without this flag the loop would also pass if no warning had been logged at all.
    bool warned = false;
    for (const auto& line : cap.lines()) {
        if (line.level == log::Level::warn) {
            EXPECT_EQ(line.message, "FFmpeg 分段编码失败: " + ffmpeg_error);
            warned = true;
        }
    }
    EXPECT_TRUE(warned);
    EXPECT_EQ(test::folder_entries(frames_), std::vector<std::string>{"note.txt"});
    EXPECT_FALSE(fs::exists(fs::path(output_) / (encoder.base_name + ".mp4")));
}

// The segment number is taken before the outcome is known. Three attempts, of which the second
// fails, give the plain name and _seg3, and the gap at 2 remains.
TEST_F(EncoderFfmpeg, AFailedSegmentUsesUpItsNumber) {
    Encoder encoder = make();
    ASSERT_TRUE(write_frames(frames_, 3, 64, 48));
    ASSERT_TRUE(encode_segment(encoder).has_value());
    ASSERT_FALSE(encode_segment(encoder).has_value());  // nothing to encode
    ASSERT_TRUE(write_frames(frames_, 3, 64, 48));
    auto third = encode_segment(encoder);
    ASSERT_TRUE(third.has_value()) << third.error();

    auto files = test::folder_entries(output_);
    // A dot sorts before an underscore, so the plain name comes ahead of the _seg3 one.
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{encoder.base_name + ".mp4",
                                               encoder.base_name + "_seg3.mp4"}));
    EXPECT_EQ(encoder.segment_index.load(), 3u);
}

TEST_F(EncoderFfmpeg, AMeasuredFrameRateSetsTheSegmentsDuration) {
    // The encoder's own rate of 30 must give way to the rate passed with the call: 45 frames last
    // 3.0 s at 15 fps but would last 1.5 s at 30.
    Encoder encoder = make("h264", 30);
    ASSERT_TRUE(write_frames(frames_, 45, 64, 48));
    log::ScopedCapture cap;
    auto segment = encode_segment(encoder, std::string("4500/300"));  // 15 fps
    ASSERT_TRUE(segment.has_value()) << segment.error();

    auto probed = test::probe(*segment);
    const auto* video = test::stream_of_type(probed, "video");
    ASSERT_NE(video, nullptr);
    EXPECT_EQ((*video)["r_frame_rate"], "15/1");
    EXPECT_EQ((*video)["nb_read_frames"], "45");
    EXPECT_NEAR(std::stod(probed["format"]["duration"].get<std::string>()), 3.0, 0.1);
    // The rate appears in the command as it was passed, 4500/300, not reduced to 15.
    expect_written_through_temporary(
        cap,
        "FFmpeg CMD: " + shell_quote({encoder.ffmpeg_path, "-y", "-framerate", "4500/300", "-i",
                                      (frames_ / "frame_%06d.bmp").string(), "-c:v", "libx264",
                                      "-preset", "ultrafast", "-vf",
                                      "crop=trunc(iw/2)*2:trunc(ih/2)*2", "-pix_fmt", "yuv420p"}),
        *segment);
}

// A 65 x 49 frame comes out as 64 x 48. Both codecs are tried because each goes through its own
// encoder library.
TEST_F(EncoderFfmpeg, OddFrameSizesLoseTheirLastColumnAndRowInsteadOfFailing) {
    for (const char* codec : {"h264", "h265"}) {
        Encoder encoder = make(codec);
        ASSERT_TRUE(write_frames(frames_, 5, 65, 49));
        auto segment = encode_segment(encoder);
        ASSERT_TRUE(segment.has_value()) << segment.error();
        auto probed = test::probe(*segment);
        const auto* video = test::stream_of_type(probed, "video");
        ASSERT_NE(video, nullptr);
        EXPECT_EQ((*video)["width"], 64);
        EXPECT_EQ((*video)["height"], 48);
        EXPECT_EQ((*video)["nb_read_frames"], "5");
        // Clears the output folder so that the second codec starts without the first one's file.
        fs::remove(*segment);
    }
}

TEST_F(EncoderFfmpeg, ZeroFpsReachesFfmpegAndFails) {
    // create_encoder accepts a rate of 0; it is FFmpeg that refuses it, so the error carries the
    // encoding prefix and the three frames stay.
    Encoder encoder = make("h264", 0);
    ASSERT_TRUE(write_frames(frames_, 3, 64, 48));
    auto segment = encode_segment(encoder);
    ASSERT_FALSE(segment.has_value());
    EXPECT_EQ(segment.error().rfind("FFmpeg 编码失败: ", 0), 0u) << segment.error();
    EXPECT_EQ(test::folder_entries(frames_).size(), 3u);
}

TEST_F(EncoderFfmpeg, AnFfmpegThatCannotStartIsReportedWithoutAWarning) {
    Encoder encoder = make();
    // Replaced after creation, so making the encoder is not affected and the failure comes from
    // starting the process.
    encoder.ffmpeg_path = (dir_.path() / "no-ffmpeg").string();
    ASSERT_TRUE(write_frames(frames_, 3, 64, 48));
    log::ScopedCapture cap;
    auto segment = encode_segment(encoder);
    ASSERT_FALSE(segment.has_value());
    // A process that never started has a different prefix from one that ran and failed, followed
    // by the system's text for the error.
    EXPECT_EQ(segment.error(), "FFmpeg 执行失败: No such file or directory");
    for (const auto& line : cap.lines()) {
        EXPECT_NE(line.level, log::Level::warn) << line.message;
    }
    // The number is used up even though no FFmpeg ran.
    EXPECT_EQ(encoder.segment_index.load(), 1u);
}

TEST_F(EncoderFfmpeg, MergesAWavFileAsAacAndReplacesTheVideo) {
    Encoder encoder = make();
    // 60 frames at 30 fps make 2 s of picture against 3 s of sound. Without the cut to the picture
    // the merged file would last about 3 s and miss the 2.2 s limit below.
    ASSERT_TRUE(write_frames(frames_, 60, 160, 120));
    auto segment = encode_segment(encoder);
    ASSERT_TRUE(segment.has_value()) << segment.error();
    const fs::path wav = dir_.path() / "zelvio" / "audio_1.wav";
    ASSERT_TRUE(test::write_test_wav(wav, 3.0));
    // Starts after the encoding, so only the merge's messages are captured.
    log::ScopedCapture cap;

    auto merged = merge_audio(*segment, wav.string());
    ASSERT_TRUE(merged.has_value()) << merged.error();
    // The merged file takes the place of the segment under the same path, which is why one file is
    // left in the folder.
    EXPECT_EQ(*merged, *segment);

    auto probed = test::probe(*segment);
    const auto* video = test::stream_of_type(probed, "video");
    const auto* audio = test::stream_of_type(probed, "audio");
    ASSERT_NE(video, nullptr) << probed.dump();
    ASSERT_NE(audio, nullptr) << probed.dump();
    EXPECT_EQ((*video)["codec_name"], "h264");
    EXPECT_EQ((*video)["nb_read_frames"], "60");
    EXPECT_EQ((*audio)["codec_name"], "aac");
    // The longer sound ends with the picture.
    EXPECT_LT(std::stod(probed["format"]["duration"].get<std::string>()), 2.2);

    EXPECT_EQ(test::folder_entries(output_).size(), 1u);
    // merge_audio is given no encoder and so no FFmpeg path; the expected command therefore uses
    // the path that find_ffmpeg returns.
    const std::string ffmpeg = find_ffmpeg().value_or("ffmpeg");
    // apad extends the sound without end and -shortest stops at the end of the picture. Together
    // they give the sound the picture's length, whether the WAV file is longer or shorter. The
    // video is copied, not encoded again.
    expect_written_through_temporary(
        cap,
        "合并音频 CMD: " +
            shell_quote({ffmpeg, "-y", "-i", segment->string(), "-i", wav.string(), "-map", "0:v:0",
                         "-map", "1:a:0", "-c:v", "copy", "-c:a", "aac", "-af", "apad", "-shortest",
                         "-max_interleave_delta", "0"}),
        *segment);
    EXPECT_TRUE(cap.contains("音频合并完成: " + segment->string()));
}

TEST_F(EncoderFfmpeg, MergesOnlyTheAskedSliceOfTheWavFile) {
    // Silence for the first two seconds, a tone after: the whole file starts silent, the
    // slice from 2 s starts loud.
    const fs::path wav = dir_.path() / "audio.wav";
    ASSERT_TRUE(test::write_test_wav(wav, 5.0, 2.0));
    Encoder encoder = make();
    // Each segment is 30 frames, 1 s long. The frames have to be written twice because the first
    // encode uses them up.
    ASSERT_TRUE(write_frames(frames_, 30, 64, 48));
    auto whole = encode_segment(encoder);
    ASSERT_TRUE(write_frames(frames_, 30, 64, 48));
    auto sliced = encode_segment(encoder);
    ASSERT_TRUE(whole.has_value() && sliced.has_value());

    ASSERT_TRUE(merge_audio(*whole, wav.string()).has_value());
    // Created after the first merge, so that message 0 is the command line of the sliced one.
    log::ScopedCapture cap;
    auto merged = merge_audio(*sliced, wav.string(), AudioSlice{2.0, 1.0});
    ASSERT_TRUE(merged.has_value()) << merged.error();

    // The first half second tells the two apart: the whole file starts inside the silence, the
    // slice starts at 2.0 s where the tone begins.
    EXPECT_LT(max_volume_db(*whole, 0.5), -60);
    EXPECT_GT(max_volume_db(*sliced, 0.5), -20);
    const auto probed = test::probe(*sliced);
    const auto* audio = test::stream_of_type(probed, "audio");
    ASSERT_NE(audio, nullptr);
    EXPECT_NEAR(std::stod((*audio)["duration"].get<std::string>()), 1.0, 0.1);
    ASSERT_FALSE(cap.messages().empty());
    // The position before -i matters: there -ss and -t apply to the WAV input, while behind it
    // they would cut the output.
    EXPECT_NE(cap.messages()[0].find(" -ss 2.000000 -t 1.000000 -i " + shell_quote({wav.string()})),
              std::string::npos)
        << cap.messages()[0];
}

struct ShortSoundCase {
    std::string name;
    double wav_secs;
    // Start and length in seconds; nullopt merges the file from its beginning without a given
    // length.
    std::optional<AudioSlice> slice;
    // Without a length to pad to, the sound ends with the muxer's last few AAC frames.
    double tolerance_secs = 0.03;
};

class EncoderShortSound : public EncoderFfmpeg,
                          public testing::WithParamInterface<ShortSoundCase> {};

// The picture is the reference: sound that falls short never cuts it, and its missing end is
// silence as long as the picture.
TEST_P(EncoderShortSound, ThePictureKeepsEveryFrameAndTheSoundIsPaddedToIt) {
    Encoder encoder = make();
    // 60 frames at 30 fps: a picture of 2 s, longer than the sound that each case has to offer.
    ASSERT_TRUE(write_frames(frames_, 60, 64, 48));
    auto segment = encode_segment(encoder);
    ASSERT_TRUE(segment.has_value()) << segment.error();
    const fs::path wav = dir_.path() / "short.wav";
    ASSERT_TRUE(test::write_test_wav(wav, GetParam().wav_secs));

    auto merged = merge_audio(*segment, wav.string(), GetParam().slice);
    ASSERT_TRUE(merged.has_value()) << merged.error();
    const auto probed = test::probe(*merged);
    const auto* video = test::stream_of_type(probed, "video");
    const auto* audio = test::stream_of_type(probed, "audio");
    ASSERT_NE(video, nullptr) << probed.dump();
    ASSERT_NE(audio, nullptr) << probed.dump();
    // The full count shows that -shortest did not end the file with the short sound.
    EXPECT_EQ((*video)["nb_read_frames"], "60");
    EXPECT_NEAR(std::stod((*audio)["duration"].get<std::string>()),
                std::stod((*video)["duration"].get<std::string>()), GetParam().tolerance_secs);
}

// The first case has 0.5 s of sound for the 2 s picture and gets the wider tolerance, having no
// slice length. The second starts at 0.5 s in a 1.5 s file, so 1.0 s of the 2.0 s asked for
// exists. The third starts at 5.0 s in a 1.0 s file, so it finds no samples and the sound is
// silence throughout.
INSTANTIATE_TEST_SUITE_P(
    Merge, EncoderShortSound,
    testing::Values(ShortSoundCase{"WholeFileShorter", 0.5, std::nullopt, 0.15},
                    ShortSoundCase{"SliceRunsPastTheEnd", 1.5, AudioSlice{0.5, 2.0}},
                    ShortSoundCase{"SliceBeyondTheEnd", 1.0, AudioSlice{5.0, 2.0}}),
    [](const testing::TestParamInfo<ShortSoundCase>& info) { return info.param.name; });

TEST_F(EncoderFfmpeg, AMissingWavFileFailsTheMergeAndKeepsTheVideo) {
    Encoder encoder = make();
    ASSERT_TRUE(write_frames(frames_, 10, 64, 48));
    auto segment = encode_segment(encoder);
    ASSERT_TRUE(segment.has_value());
    const auto size_before = fs::file_size(*segment);
    log::ScopedCapture cap;

    auto merged = merge_audio(*segment, (dir_.path() / "missing.wav").string());
    ASSERT_FALSE(merged.has_value());
    const std::string prefix = "音频合并失败: ";
    ASSERT_EQ(merged.error().rfind(prefix, 0), 0u);
    EXPECT_NE(merged.error().find("No such file or directory"), std::string::npos);
    EXPECT_TRUE(cap.contains(merged.error()));  // the WARN line carries the same text
    // The video is replaced only after a successful merge, so the segment keeps its size here.
    EXPECT_EQ(fs::file_size(*segment), size_before);
}

TEST_F(EncoderFfmpeg, PathsWithSpacesChineseAndColonsStayLocalFiles) {
    // Set before make(), which reads both paths. The names hold spaces, Chinese characters and
    // colons; FFmpeg could take the part before a colon for a protocol, and an unquoted space
    // would split an argument.
    frames_ = dir_.path() / "临时 帧: 1" / "frames";
    output_ = (dir_.path() / "输出 目录 http:x" / "录屏").string();
    Encoder encoder = make("h265");
    ASSERT_TRUE(write_frames(frames_, 8, 64, 48));
    const fs::path wav = dir_.path() / "声音 a:b.wav";
    ASSERT_TRUE(test::write_test_wav(wav, 1.0));

    auto segment = encode_segment(encoder);
    ASSERT_TRUE(segment.has_value()) << segment.error();
    EXPECT_EQ(segment->parent_path(), fs::path(output_));
    auto merged = merge_audio(*segment, wav.string());
    ASSERT_TRUE(merged.has_value()) << merged.error();
    auto probed = test::probe(*merged);
    ASSERT_NE(test::stream_of_type(probed, "audio"), nullptr) << probed.dump();
    EXPECT_EQ((*test::stream_of_type(probed, "video"))["codec_name"], "hevc");
}

TEST_F(EncoderFfmpeg, RelativeFoldersStartingWithADashAreNoOptions) {
    const fs::path old_cwd = fs::current_path();
    // The relative paths below resolve against this folder. The helpers that write the frames and
    // the sound are given full paths, while the encoder and the merge get the bare names with
    // their leading dash, which FFmpeg could read as options.
    fs::current_path(dir_.path());
    frames_ = "-frames";
    output_ = "-out";
    Encoder encoder = make();
    ASSERT_TRUE(write_frames(dir_.path() / "-frames", 4, 64, 48));
    const fs::path wav = "-sound.wav";
    ASSERT_TRUE(test::write_test_wav(dir_.path() / wav, 1.0));

    auto segment = encode_segment(encoder);
    // A failed encode is carried on as the merge's result instead of being asserted here, so the
    // working directory is restored before the check.
    auto merged = segment.has_value() ? merge_audio(*segment, wav.string())
                                      : Result<fs::path>(Err{segment.error()});
    fs::current_path(old_cwd);
    ASSERT_TRUE(merged.has_value()) << merged.error();
    // The returned path stays relative, as output_ was, so it has to be joined with dir_ to be
    // probed after the directory has changed back.
    EXPECT_EQ(*merged, fs::path("-out") / (encoder.base_name + ".mp4"));
    EXPECT_NE(test::stream_of_type(test::probe(dir_.path() / *merged), "audio"), nullptr);
}

// FFmpeg runs that end badly after they began writing: refused with an error, or killed.
struct BrokenRunCase {
    std::string name;
    // The end of a shell script whose last argument is FFmpeg's output file.
    std::string ending;
};

class BrokenFfmpegRun : public EncoderFfmpeg, public testing::WithParamInterface<BrokenRunCase> {
  protected:
    // An FFmpeg that writes half a file to its output and then ends as the case says.
    std::string broken_ffmpeg() {
        const fs::path script = dir_.path() / "broken-ffmpeg";
        // The loop runs over the arguments and leaves the last one, the output path, in `out`. The
        // partial file is therefore already there when the case's ending runs.
        std::ofstream(script) << "#!/bin/sh\nfor a; do out=$a; done\n"
                              << "printf 'half an mp4' > \"$out\"\n"
                              << GetParam().ending << "\n";
        // The script needs the execute permission to be started in FFmpeg's place.
        fs::permissions(script, fs::perms::owner_all);
        return script.string();
    }
};

TEST_P(BrokenFfmpegRun, LeavesNoFileAndTheRetryKeepsTheSegmentsNumber) {
    Encoder encoder = make();
    const fs::path folder = dir_.path() / "zelvio" / "rec" / "frames-2";
    fs::create_directories(folder);
    ASSERT_TRUE(write_frames(folder, 6, 64, 48));
    // The caller holds the number and passes it to both attempts, so the retry gets the same _seg2
    // name. This differs from encode_segment, which takes a new number each time.
    const uint32_t number = take_segment_number(encoder) + 1;  // the second file
    const std::string real = encoder.ffmpeg_path;
    encoder.ffmpeg_path = broken_ffmpeg();

    auto failed = encode_segment_folder(encoder, number, folder, std::nullopt);
    ASSERT_FALSE(failed.has_value());
    EXPECT_TRUE(failed.error().starts_with("FFmpeg 编码失败: ")) << failed.error();
    // Nothing in the output folder, under the segment's name or any other; the frames stay.
    EXPECT_EQ(test::folder_entries(output_), std::vector<std::string>{});
    EXPECT_EQ(test::folder_entries(folder).size(), 6u);

    // Only the program changes between the two attempts; number and folder are the same, which
    // works because the failed run kept its frames.
    encoder.ffmpeg_path = real;
    auto retried = encode_segment_folder(encoder, number, folder, std::nullopt);
    ASSERT_TRUE(retried.has_value()) << retried.error();
    EXPECT_EQ(retried->filename(), encoder.base_name + "_seg2.mp4");
    EXPECT_EQ(test::folder_entries(output_),
              std::vector<std::string>{encoder.base_name + "_seg2.mp4"});
    EXPECT_EQ((*test::stream_of_type(test::probe(*retried), "video"))["nb_read_frames"], "6");
    // On success encode_segment_folder removes the folder itself, whereas encode_segment leaves
    // its own folder behind empty.
    EXPECT_FALSE(fs::exists(folder));
}

TEST_P(BrokenFfmpegRun, AMergeLeavesTheVideoAsItWasAndNoOtherFile) {
    Encoder encoder = make();
    ASSERT_TRUE(write_frames(frames_, 10, 64, 48));
    auto segment = encode_segment(encoder);
    ASSERT_TRUE(segment.has_value()) << segment.error();
    // The whole content is kept for comparison, since a file damaged in place could still have its
    // old size.
    const std::string before = test::read_file_bytes(*segment);
    const fs::path wav = dir_.path() / "sound.wav";
    ASSERT_TRUE(test::write_test_wav(wav, 1.0));
    const fs::path bin = dir_.path() / "bin";
    fs::create_directories(bin);
    // merge_audio looks FFmpeg up by itself, so the script has to be named `ffmpeg` and be found
    // through PATH. The segment was encoded earlier, with the real program.
    fs::rename(broken_ffmpeg(), bin / "ffmpeg");
    // The new folder goes in front so that it is searched first. getenv is evaluated before the
    // variable changes, so the old value follows it.
    test::ScopedEnv path("PATH", bin.string() + ":" + std::getenv("PATH"));

    auto merged = merge_audio(*segment, wav.string());
    ASSERT_FALSE(merged.has_value());
    EXPECT_TRUE(merged.error().starts_with("音频合并失败: ")) << merged.error();
    EXPECT_EQ(test::read_file_bytes(*segment), before);
    EXPECT_EQ(test::folder_entries(output_),
              std::vector<std::string>{segment->filename().string()});
}

// Refused ends with a message on standard error and exit status 1. Killed sends signal 9 to the
// script's own process ($$), which then has no exit status of its own and no chance to clean up,
// so removing the partial file falls to the caller.
INSTANTIATE_TEST_SUITE_P(
    Ends, BrokenFfmpegRun,
    testing::Values(BrokenRunCase{"Refused", "echo 'Conversion failed!' >&2\nexit 1"},
                    BrokenRunCase{"Killed", "kill -9 $$"}),
    [](const testing::TestParamInfo<BrokenRunCase>& info) { return info.param.name; });

}  // namespace
}  // namespace zelvio
