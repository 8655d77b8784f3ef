/*
 * Writes small WAV files through the writer and compares the bytes on disk with the expected
 * layout. The header is checked field by field for several channel counts, then the sizes and
 * samples after real writes. Other tests follow the life of a writer: output collects in a buffer,
 * reaches the file when that overflows, and gets its final sizes on finalisation, either by an
 * explicit call or by the destructor. This is why several tests close a scope before reading the
 * file.
 */
#include "audio/wav_writer.h"

#include <gtest/gtest.h>

#include <filesystem>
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

// The last fields follow from the first two: block_align is channels times 2 bytes, and
// bytes_per_second is sample_rate times block_align, as in 48000 * 6 = 288000 for three channels.
struct HeaderCase {
    uint16_t channels;
    uint32_t sample_rate;
    size_t header_bytes;
    uint16_t format_tag;
    uint16_t block_align;
    uint32_t bytes_per_second;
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
        EXPECT_TRUE(writer->finalize());
    }
    const auto bytes = file_bytes(path);
    ASSERT_EQ(bytes.size(), c.header_bytes);
    EXPECT_EQ(wav_header_bytes(c.channels), c.header_bytes);

    EXPECT_EQ(four_cc(bytes, 0), "RIFF");
    EXPECT_EQ(le32(bytes, 4), c.header_bytes - 8);
    EXPECT_EQ(four_cc(bytes, 8), "WAVE");
    EXPECT_EQ(four_cc(bytes, 12), "fmt ");
    // A 44-byte header is 12 bytes of RIFF and WAVE, 8 + 16 of format chunk and 8 of data chunk
    // header. The extensible form has a 40-byte format body instead, which makes 68.
    EXPECT_EQ(le32(bytes, 16), c.header_bytes == 44 ? 16u : 40u);
    EXPECT_EQ(le16(bytes, 20), c.format_tag);
    EXPECT_EQ(le16(bytes, 22), c.channels);
    EXPECT_EQ(le32(bytes, 24), c.sample_rate);
    EXPECT_EQ(le32(bytes, 28), c.bytes_per_second);
    EXPECT_EQ(le16(bytes, 32), c.block_align);
    EXPECT_EQ(le16(bytes, 34), 16);
    if (c.header_bytes == 68) {
        EXPECT_EQ(le16(bytes, 36), 22);  // extension size
        EXPECT_EQ(le16(bytes, 38), 16);  // valid bits per sample
        EXPECT_EQ(le32(bytes, 40), c.channel_mask);
        const std::vector<uint8_t> pcm_guid = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                               0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
        EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 44, bytes.begin() + 60), pcm_guid);
    }
    EXPECT_EQ(four_cc(bytes, c.header_bytes - 8), "data");
    EXPECT_EQ(le32(bytes, c.header_bytes - 4), 0u);
}

// The cases with three or more channels expect the extensible header. Their mask has one low bit
// per channel up to 18, so 6 channels give 0x3F, while 20 channels keep the same 0x3FFFF as 18.
INSTANTIATE_TEST_SUITE_P(Layouts, WavHeaderTest,
                         ::testing::Values(HeaderCase{2, 48000, 44, 1, 4, 192000, 0},
                                           HeaderCase{1, 44100, 44, 1, 2, 88200, 0},
                                           HeaderCase{3, 48000, 68, 0xFFFE, 6, 288000, 0x7},
                                           HeaderCase{6, 48000, 68, 0xFFFE, 12, 576000, 0x3F},
                                           HeaderCase{18, 8000, 68, 0xFFFE, 36, 288000, 0x3FFFF},
                                           HeaderCase{20, 8000, 68, 0xFFFE, 40, 320000, 0x3FFFF}),
                         [](const auto& info) {
                             return std::to_string(info.param.channels) + "ch_" +
                                    std::to_string(info.param.sample_rate) + "Hz";
                         });

TEST(WavWriterTest, SizesAfterFinaliseMatchTheFileAndSamplesAreLittleEndian) {
    test::TempDir dir("zelvio-wav");
    // Two channels take the 44-byte header and six the 68-byte one, so both places of the size
    // fields are covered.
    for (uint16_t channels : {uint16_t{2}, uint16_t{6}}) {
        const auto path = dir.path() / ("s" + std::to_string(channels) + ".wav");
        std::vector<int16_t> written;
        {
            auto writer = WavWriter::create(path, WavSpec{channels, 48000});
            ASSERT_TRUE(writer.has_value());
            // Several buffers' worth, so pieces of the buffer reach the file before the end.
            for (int i = 0; i < 10001; ++i) {
                // Starts at the lowest 16-bit value and climbs by 7, wrapping once: i = 9362 gives
                // 32766 and i = 9363 gives -32763. Both signs and many different byte pairs occur,
                // so swapped bytes would show.
                const auto sample = static_cast<int16_t>(i * 7 - 32768);
                ASSERT_TRUE(writer->write_sample(sample));
                written.push_back(sample);
            }
            EXPECT_EQ(writer->data_bytes(), 20002u);
        }  // finalised by the destructor
        const auto bytes = file_bytes(path);
        const size_t header = wav_header_bytes(channels);
        ASSERT_EQ(bytes.size(), header + 20002);
        EXPECT_EQ(le32(bytes, 4), bytes.size() - 8);
        EXPECT_EQ(le32(bytes, header - 4), bytes.size() - header);
        EXPECT_EQ(test::samples_after(bytes, header), written);
    }
}

TEST(WavWriterTest, FileIsWrittenInPiecesOfTheBufferWithSizesZeroUntilFinalised) {
    test::TempDir dir("zelvio-wav");
    const auto path = dir.path() / "b.wav";
    auto writer = WavWriter::create(path, WavSpec{2, 48000});
    ASSERT_TRUE(writer.has_value());
    EXPECT_EQ(std::filesystem::file_size(path), 0u);  // the header waits in the buffer

    // The number of samples that fit in the buffer behind the 44-byte header, filling it to the
    // last byte.
    const size_t fill = (kWavBufferBytes - 44) / 2;
    for (size_t i = 0; i < fill; ++i) {
        ASSERT_TRUE(writer->write_sample(1));
    }
    EXPECT_EQ(std::filesystem::file_size(path), 0u);  // full, but nothing forced it out yet
    // One sample too many pushes the full buffer out and stays behind in memory itself, so the
    // file holds exactly kWavBufferBytes until finalising adds the last 2 bytes.
    ASSERT_TRUE(writer->write_sample(2));
    auto bytes = file_bytes(path);
    ASSERT_EQ(bytes.size(), kWavBufferBytes);
    EXPECT_EQ(le32(bytes, 4), 0u);
    EXPECT_EQ(le32(bytes, 40), 0u);

    ASSERT_TRUE(writer->finalize());
    bytes = file_bytes(path);
    EXPECT_EQ(bytes.size(), kWavBufferBytes + 2);
    EXPECT_EQ(le32(bytes, 40), (fill + 1) * 2);
    EXPECT_FALSE(writer->write_sample(3));  // closed
    EXPECT_TRUE(writer->finalize());        // a second finalise changes nothing
    EXPECT_EQ(file_bytes(path), bytes);
}

TEST(WavWriterTest, CreateEmptiesAnExistingFile) {
    test::TempDir dir("zelvio-wav");
    const auto path = dir.path() / "c.wav";
    {
        std::ofstream old(path, std::ios::binary);
        old << std::string(100000, 'x');
    }
    {
        auto writer = WavWriter::create(path, WavSpec{1, 8000});
        ASSERT_TRUE(writer.has_value());
    }
    // No sample was written, so only the header may remain of the 100000 old bytes.
    EXPECT_EQ(std::filesystem::file_size(path), 44u);
}

TEST(WavWriterTest, CreateInAMissingFolderFailsWithTheSystemsText) {
    test::TempDir dir("zelvio-wav");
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
        // The moved-from object outlives this one, as locals are destroyed in reverse order. Its
        // destructor therefore runs after the file has been finalised and must leave it alone.
        WavWriter writer = std::move(*created);
        ASSERT_TRUE(writer.write_sample(-2));
    }
    const auto bytes = file_bytes(path);
    ASSERT_EQ(bytes.size(), 46u);
    EXPECT_EQ(test::samples_after(bytes, 44), std::vector<int16_t>{-2});
}

}  // namespace
}  // namespace zelvio
