/*
 * Records short sounds through WavWriter into a temporary folder, then reads the file back and
 * checks its bytes: chunk names, little-endian sizes, samples. Most tests let the writer go out of
 * scope before they read, because samples may wait in its buffer until a flush, a finalise or the
 * destructor. One test reads while the writer is still open, to check the header after each step.
 * The parameterised header cases pin the two layouts, 80 and 104 bytes long. Other tests rely on
 * them through wav_header_bytes or the literal 80 for mono and stereo, so a layout change touches
 * both.
 */
#include "audio/wav_writer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "test_support.h"
#include "wav_bytes.h"

namespace zelvio {
namespace {

using test::file_bytes;
using test::four_cc;
using test::le16;
using test::le32;

// One expected header. The derived fields follow from 16-bit samples: block_align is channels * 2
// and bytes_per_second is sample_rate * block_align, so 6 channels at 48000 Hz give 12 and 576000.
// One and two channels use the short form with tag 1, the rows with more use the extensible form
// with tag 0xFFFE.
struct HeaderCase {
    uint16_t channels;
    uint32_t sample_rate;
    size_t header_bytes;
    uint16_t format_tag;
    uint16_t block_align;
    uint32_t bytes_per_second;
    // One bit per channel from the lowest up: 3 channels give 0x7, 6 give 0x3F. The expected mask
    // stops at 18 bits, so 20 channels have the same 0x3FFFF as 18. The 80-byte rows carry 0,
    // which is not compared.
    uint32_t channel_mask;  // only for the extensible form
};

class WavHeaderTest : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(WavHeaderTest, HeaderOfAnEmptyFinalisedFile) {
    const HeaderCase c = GetParam();
    test::TempDir dir("zelvio-wav");
    const auto path = dir.path() / "a.wav";
    {
        auto writer = WavWriter::create(path, WavSpec{c.channels, c.sample_rate});
        ASSERT_TRUE(writer.has_value()) << writer.error();
        // No samples were written, so finalising must leave just the header, with a data size of
        // 0.
        EXPECT_TRUE(writer->finalize());
    }
    const auto bytes = file_bytes(path);
    // Fatal on purpose: the fixed offsets below reach up to byte 96 or 104 and would run past the
    // end of a shorter file.
    ASSERT_EQ(bytes.size(), c.header_bytes);
    EXPECT_EQ(wav_header_bytes(c.channels), c.header_bytes);

    EXPECT_EQ(four_cc(bytes, 0), "RIFF");
    // The RIFF size leaves out its own 8-byte chunk header: 72 for an 80-byte file, 96 for a
    // 104-byte one.
    EXPECT_EQ(le32(bytes, 4), c.header_bytes - 8);
    EXPECT_EQ(four_cc(bytes, 8), "WAVE");
    // The room an RF64 "ds64" chunk takes, kept free until the file outgrows 4 GiB.
    EXPECT_EQ(four_cc(bytes, 12), "JUNK");
    // 28 bytes is the payload of a ds64 chunk without a table (three 64-bit sizes and a 32-bit
    // count). With the chunk header it fills bytes 12 to 47, which is why "fmt " starts at 48.
    EXPECT_EQ(le32(bytes, 16), 28u);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 20, bytes.begin() + 48),
              std::vector<uint8_t>(28, 0));
    EXPECT_EQ(four_cc(bytes, 48), "fmt ");
    // The fmt payload starts at 56, so it ends at 72 or 96. The 8-byte header of the data chunk
    // follows and gives the totals of 80 and 104.
    EXPECT_EQ(le32(bytes, 52), c.header_bytes == 80 ? 16u : 40u);
    EXPECT_EQ(le16(bytes, 56), c.format_tag);
    EXPECT_EQ(le16(bytes, 58), c.channels);
    EXPECT_EQ(le32(bytes, 60), c.sample_rate);
    EXPECT_EQ(le32(bytes, 64), c.bytes_per_second);
    EXPECT_EQ(le16(bytes, 68), c.block_align);
    EXPECT_EQ(le16(bytes, 70), 16);
    if (c.header_bytes == 104) {
        EXPECT_EQ(le16(bytes, 72), 22);  // extension size
        EXPECT_EQ(le16(bytes, 74), 16);  // valid bits per sample
        EXPECT_EQ(le32(bytes, 76), c.channel_mask);
        const std::vector<uint8_t> pcm_guid = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                               0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
        EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 80, bytes.begin() + 96), pcm_guid);
    }
    EXPECT_EQ(four_cc(bytes, c.header_bytes - 8), "data");
    EXPECT_EQ(le32(bytes, c.header_bytes - 4), 0u);
}

INSTANTIATE_TEST_SUITE_P(Layouts, WavHeaderTest,
                         ::testing::Values(HeaderCase{2, 48000, 80, 1, 4, 192000, 0},
                                           HeaderCase{1, 44100, 80, 1, 2, 88200, 0},
                                           HeaderCase{3, 48000, 104, 0xFFFE, 6, 288000, 0x7},
                                           HeaderCase{6, 48000, 104, 0xFFFE, 12, 576000, 0x3F},
                                           HeaderCase{18, 8000, 104, 0xFFFE, 36, 288000, 0x3FFFF},
                                           HeaderCase{20, 8000, 104, 0xFFFE, 40, 320000, 0x3FFFF}),
                         [](const auto& info) {
                             // gtest wants unique names of letters, digits and underscores here,
                             // for example "2ch_48000Hz". Two rows with the same channels and rate
                             // would clash.
                             return std::to_string(info.param.channels) + "ch_" +
                                    std::to_string(info.param.sample_rate) + "Hz";
                         });

TEST(WavWriterTest, SizesAfterFinaliseMatchTheFileAndSamplesAreLittleEndian) {
    test::TempDir dir("zelvio-wav");
    for (uint16_t channels : {uint16_t{2}, uint16_t{6}}) {
        const auto path = dir.path() / ("s" + std::to_string(channels) + ".wav");
        std::vector<int16_t> written;
        {
            auto writer = WavWriter::create(path, WavSpec{channels, 48000});
            ASSERT_TRUE(writer.has_value());
            // Several buffers' worth, in blocks of every size, so pieces of the buffer reach
            // the file before the end.
            for (int i = 0; i < 10002; ++i) {
                // Neighbouring samples differ by 7, so a lost, doubled or shifted sample shows up
                // in the comparison. From i = 9363 on the value passes 32767 and the cast wraps it
                // to the negative end, which covers both signs.
                written.push_back(static_cast<int16_t>(i * 7 - 32768));
            }
            size_t at = 0;
            for (size_t block = 1; at < written.size(); ++block) {
                // Block n holds n frames, and the last one is cut to what is left. 10002 divides
                // by both 2 and 6, so even the cut block ends on a whole frame and nothing is
                // dropped as a partial one.
                const size_t take = std::min(block * channels, written.size() - at);
                writer->write_frames(std::span(written).subspan(at, take));
                at += take;
            }
            // Checked before the writer is finalised: the position counts the frames handed in,
            // 5001 for stereo and 1667 for six channels.
            EXPECT_EQ(writer->position_frames(), 10002u / channels);
        }  // finalised by the destructor
        const auto bytes = file_bytes(path);
        const size_t header = wav_header_bytes(channels);
        ASSERT_EQ(bytes.size(), header + 20004);
        EXPECT_EQ(le32(bytes, 4), bytes.size() - 8);
        EXPECT_EQ(le32(bytes, header - 4), bytes.size() - header);
        EXPECT_EQ(test::samples_after(bytes, header), written);
    }
}

// The file is a valid WAV at every moment: each piece of whole frames that reaches the file is
// described by the header at once, so a program that is killed leaves a file that plays.
TEST(WavWriterTest, EachPieceThatReachesTheFileIsDescribedByTheHeaderAtOnce) {
    test::TempDir dir("zelvio-wav");
    for (uint16_t channels : {uint16_t{1}, uint16_t{6}}) {
        const auto path = dir.path() / ("b" + std::to_string(channels) + ".wav");
        const size_t header = wav_header_bytes(channels);
        const size_t frame = channels * 2u;
        auto writer = WavWriter::create(path, WavSpec{channels, 48000});
        ASSERT_TRUE(writer.has_value());
        auto bytes = file_bytes(path);
        ASSERT_EQ(bytes.size(), header);  // an empty file, complete
        EXPECT_EQ(le32(bytes, 4), header - 8);

        // The buffer holds whole frames only: 8192 bytes of mono, 8184 of six channels.
        const size_t piece = kWavBufferBytes / frame * frame;
        const std::vector<int16_t> one_frame(channels, 1);
        // Frame by frame, so that the buffer is filled to its exact limit: 4096 calls for mono,
        // 682 for six channels.
        for (size_t i = 0; i < piece / frame; ++i) {
            writer->write_frames(one_frame);
        }
        EXPECT_EQ(file_bytes(path).size(), header);  // full, but nothing forced it out yet
        // This frame no longer fits. It pushes the full piece into the file and then waits in the
        // buffer itself, so the sizes below grow by the piece alone.
        writer->write_frames(std::vector<int16_t>(channels, 2));
        bytes = file_bytes(path);
        ASSERT_EQ(bytes.size(), header + piece);
        EXPECT_EQ(le32(bytes, 4), bytes.size() - 8);
        EXPECT_EQ(le32(bytes, header - 4), piece);
        EXPECT_EQ(writer->data_bytes(), piece);

        writer->flush();  // what waits in the buffer, on demand
        bytes = file_bytes(path);
        EXPECT_EQ(bytes.size(), header + piece + frame);
        EXPECT_EQ(le32(bytes, header - 4), piece + frame);

        ASSERT_TRUE(writer->finalize());
        // The flush already brought file and header up to date, so finalising must not change a
        // byte.
        EXPECT_EQ(file_bytes(path), bytes);
        writer->write_frames(one_frame);  // closed: ignored
        EXPECT_TRUE(writer->finalize());  // a second finalise changes nothing
        EXPECT_EQ(file_bytes(path), bytes);
    }
}

TEST(WavWriterTest, APartialFrameAtTheEndOfABlockIsNotWritten) {
    test::TempDir dir("zelvio-wav");
    const auto path = dir.path() / "p.wav";
    {
        auto writer = WavWriter::create(path, WavSpec{2, 8000});
        ASSERT_TRUE(writer.has_value());
        // The third sample is a left one without its right. It must be dropped and not kept for
        // the next call, or 3 would land on the right channel and each later frame would be
        // swapped.
        writer->write_frames(std::vector<int16_t>{1, -1, 2});
        writer->write_frames(std::vector<int16_t>{3, -3});
    }
    EXPECT_EQ(test::samples_after(file_bytes(path), 80), (std::vector<int16_t>{1, -1, 3, -3}));
}

// Minutes of silence (a source that delivered nothing) cost no disk space: they are a hole.
TEST(WavWriterTest, ALongSilenceIsAHoleThatReadsAsZeros) {
    test::TempDir dir("zelvio-wav");
    const auto path = dir.path() / "h.wav";
    const uint64_t frames = 48000ull * 600;  // ten minutes of stereo: 115 MB
    {
        auto writer = WavWriter::create(path, WavSpec{2, 48000});
        ASSERT_TRUE(writer.has_value());
        // This frame and the one after the silence mark both edges of the hole, so a wrong length
        // shows as a misplaced 7.
        writer->write_frames(std::vector<int16_t>{5, -5});
        writer->write_silence(frames);
        writer->write_frames(std::vector<int16_t>{7, -7});
        writer->write_silence(3);  // short: through the buffer
    }
    const uint64_t data = (1 + frames + 1 + 3) * 4;
    EXPECT_EQ(std::filesystem::file_size(path), 80 + data);
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // st_blocks counts 512-byte units that are really allocated. The file looks 115 MB long but
    // must take less than 1 MiB, which needs a file system that supports holes.
    EXPECT_LT(static_cast<uint64_t>(info.st_blocks) * 512, 1u << 20);

    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> head(80 + 4 + 4096);
    in.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()));
    EXPECT_EQ(le32(head, 76), data);
    EXPECT_EQ(static_cast<int16_t>(le16(head, 80)), 5);
    EXPECT_EQ(std::vector<uint8_t>(head.begin() + 84, head.end()), std::vector<uint8_t>(4096, 0));
    // Skips the header, the first frame and the silence, and lands on the frame with 7 and -7. The
    // 12 bytes after it are the three short silent frames. Only the two ends are read, not the
    // whole file.
    in.seekg(static_cast<std::streamoff>(80 + (1 + frames) * 4));
    std::vector<uint8_t> tail(4 + 12);
    in.read(reinterpret_cast<char*>(tail.data()), static_cast<std::streamsize>(tail.size()));
    EXPECT_EQ(static_cast<int16_t>(le16(tail, 0)), 7);
    EXPECT_EQ(static_cast<int16_t>(le16(tail, 2)), -7);
    EXPECT_EQ(std::vector<uint8_t>(tail.begin() + 4, tail.end()), std::vector<uint8_t>(12, 0));
}

TEST(WavWriterTest, CreateEmptiesAnExistingFile) {
    test::TempDir dir("zelvio-wav");
    const auto path = dir.path() / "c.wav";
    {
        std::ofstream old(path, std::ios::binary);
        // Far longer than a header: if create only wrote over the start, the size would stay at
        // 100000.
        old << std::string(100000, 'x');
    }
    {
        auto writer = WavWriter::create(path, WavSpec{1, 8000});
        ASSERT_TRUE(writer.has_value());
    }
    EXPECT_EQ(std::filesystem::file_size(path), 80u);
}

TEST(WavWriterTest, CreateInAMissingFolderFailsWithTheSystemsText) {
    test::TempDir dir("zelvio-wav");
    // The parent folder is not created on the way; the error is the system's text for ENOENT.
    auto writer = WavWriter::create(dir.path() / "missing" / "d.wav", WavSpec{2, 48000});
    ASSERT_FALSE(writer.has_value());
    EXPECT_EQ(writer.error(), "No such file or directory");
}

TEST(WavWriterTest, MovedWriterKeepsWritingTheSameFile) {
    test::TempDir dir("zelvio-wav");
    const auto path = dir.path() / "e.wav";
    {
        auto created = WavWriter::create(path, WavSpec{1, 8000});
        ASSERT_TRUE(created.has_value());
        created->write_frames(std::vector<int16_t>{-2});
        // Sample -2 was handed in before the move and must travel with the writer. The new writer
        // is destroyed first and finalises the file; the moved-from one goes after it and must
        // leave the file alone.
        WavWriter writer = std::move(*created);
        writer.write_frames(std::vector<int16_t>{3});
    }
    const auto bytes = file_bytes(path);
    ASSERT_EQ(bytes.size(), 84u);
    EXPECT_EQ(test::samples_after(bytes, 80), (std::vector<int16_t>{-2, 3}));
}

}  // namespace
}  // namespace zelvio
