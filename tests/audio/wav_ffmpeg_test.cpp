// WAV files as FFmpeg reads them: while they are still being written (as a killed program
// would leave them), and past the 4 GiB of the plain header, here reached with a lowered limit.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "audio/wav_writer.h"
#include "test_support.h"
#include "wav_bytes.h"

namespace zelvio {
namespace {

constexpr uint32_t kRate = 8000;

// Stereo frames numbered from `first`: n + 1 on the left, its negative on the right.
std::vector<int16_t> numbered(uint64_t first, uint64_t frames) {
    std::vector<int16_t> samples;
    for (uint64_t n = first; n < first + frames; ++n) {
        samples.push_back(static_cast<int16_t>(n + 1));
        samples.push_back(static_cast<int16_t>(-static_cast<int64_t>(n + 1)));
    }
    return samples;
}

// What FFmpeg decodes from the file, as 16-bit samples; `input` goes before "-i".
std::vector<int16_t> ffmpeg_samples(const std::filesystem::path& wav,
                                    const std::vector<std::string>& input = {}) {
    std::vector<std::string> argv = {"ffmpeg", "-v", "error"};
    argv.insert(argv.end(), input.begin(), input.end());
    argv.insert(argv.end(), {"-i", wav.string(), "-f", "s16le", "-acodec", "pcm_s16le", "-"});
    const auto decoded = test::run_tool(argv);
    EXPECT_EQ(decoded.exit_status, 0) << decoded.err;
    EXPECT_EQ(decoded.err, "");
    std::vector<int16_t> samples(decoded.out.size() / 2);
    std::memcpy(samples.data(), decoded.out.data(), samples.size() * 2);
    return samples;
}

std::string ffprobe_format(const std::filesystem::path& wav) {
    const auto probe = test::run_tool({"ffprobe", "-v", "error", "-show_entries",
                                       "format=format_name:stream=channels,sample_rate", "-of",
                                       "compact=p=0:nk=0", wav.string()});
    EXPECT_EQ(probe.exit_status, 0) << probe.err;
    return probe.out;
}

class WavFfmpegTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!test::have_program("ffmpeg") || !test::have_program("ffprobe")) {
            GTEST_SKIP() << "ffmpeg missing";
        }
    }
    test::TempDir dir_{"zelvio-wav-ffmpeg"};
};

// Each piece is on disk and in the header as soon as it leaves the buffer: FFmpeg reads every
// frame of it, and nothing that is only in the buffer.
TEST_F(WavFfmpegTest, AFileStillBeingWrittenIsReadAsFarAsItHasReachedTheDisk) {
    const auto path = dir_.path() / "open.wav";
    auto writer = WavWriter::create(path, WavSpec{2, kRate});
    ASSERT_TRUE(writer.has_value());
    EXPECT_TRUE(ffmpeg_samples(path).empty());
    const auto sound = numbered(0, 10000);  // 1.25 s; the last part waits in the buffer
    writer->write_frames(sound);
    const uint64_t on_disk = writer->header_frames();
    ASSERT_GT(on_disk, 0u);
    ASSERT_LT(on_disk, 10000u);
    EXPECT_EQ(ffmpeg_samples(path),
              std::vector<int16_t>(sound.begin(),
                                   sound.begin() + static_cast<std::ptrdiff_t>(on_disk * 2)));
    writer->flush();
    EXPECT_EQ(ffmpeg_samples(path), sound);
}

TEST_F(WavFfmpegTest, PastTheHeadersLimitTheFileGoesOnAsRf64AndIsReadWhole) {
    const auto path = dir_.path() / "long.wav";
    WavWriterOptions options;
    options.riff_limit = 30000;  // stands for the 4 GiB of the 32-bit sizes
    auto writer = WavWriter::create(path, WavSpec{2, kRate}, options);
    ASSERT_TRUE(writer.has_value());
    const uint64_t frames = 2 * kRate;  // 64000 bytes of data
    std::vector<int16_t> sound;
    bool seen_riff = false;
    bool seen_rf64_while_open = false;
    for (uint64_t first = 0; first < frames; first += 160) {
        const auto block = numbered(first, 160);
        sound.insert(sound.end(), block.begin(), block.end());
        writer->write_frames(block);
        const auto bytes = test::file_bytes(path);
        const std::string form = test::four_cc(bytes, 0);
        if (form == "RIFF") {
            EXPECT_FALSE(seen_rf64_while_open) << "back to RIFF";
            EXPECT_LE(test::le32(bytes, 4), options.riff_limit);
            seen_riff = true;
        } else if (!seen_rf64_while_open && form == "RF64") {
            // The file as it stands right after the step: whole, to FFmpeg too.
            seen_rf64_while_open = true;
            const uint64_t held = writer->header_frames();
            EXPECT_EQ(ffmpeg_samples(path),
                      std::vector<int16_t>(sound.begin(),
                                           sound.begin() + static_cast<std::ptrdiff_t>(held * 2)));
        }
    }
    EXPECT_TRUE(seen_riff);
    EXPECT_TRUE(seen_rf64_while_open);
    EXPECT_TRUE(writer->is_rf64());
    ASSERT_TRUE(writer->finalize());

    const auto bytes = test::file_bytes(path);
    ASSERT_EQ(bytes.size(), 80 + frames * 4);
    EXPECT_EQ(test::four_cc(bytes, 0), "RF64");
    EXPECT_EQ(test::le32(bytes, 4), 0xFFFFFFFFu);
    EXPECT_EQ(test::four_cc(bytes, 8), "WAVE");
    EXPECT_EQ(test::four_cc(bytes, 12), "ds64");
    EXPECT_EQ(test::le32(bytes, 16), 28u);
    EXPECT_EQ(test::le64(bytes, 20), bytes.size() - 8);  // RIFF size
    EXPECT_EQ(test::le64(bytes, 28), frames * 4);        // data size
    EXPECT_EQ(test::le64(bytes, 36), frames);            // sample frames
    EXPECT_EQ(test::le32(bytes, 44), 0u);                // no table
    EXPECT_EQ(test::four_cc(bytes, 48), "fmt ");
    EXPECT_EQ(test::four_cc(bytes, 72), "data");
    EXPECT_EQ(test::le32(bytes, 76), 0xFFFFFFFFu);

    EXPECT_EQ(ffprobe_format(path), "sample_rate=8000|channels=2\nformat_name=wav\n");
    EXPECT_EQ(ffmpeg_samples(path), sound);
    // A stretch past the step, taken as the merge takes a segment's sound.
    const auto stretch = ffmpeg_samples(path, {"-ss", "1.5", "-t", "0.25"});
    EXPECT_EQ(stretch, numbered(12000, 2000));
}

}  // namespace
}  // namespace zelvio
