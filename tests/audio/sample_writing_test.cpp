/*
 * Checks how captured audio blocks become 16-bit samples and reach a WAV file. The first tests
 * call the float and unsigned conversions directly; the fixture's tests then push blocks through
 * the callbacks into a shared writer and read the file's bytes back. Because the writer buffers, a
 * test drops its shared pointers before it compares samples. The last test covers the stream error
 * callback, which touches no writer and only has to log.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "audio/audio_capture.h"
#include "audio/sample_conversion.h"
#include "lib/logging.h"
#include "test_support.h"
#include "wav_bytes.h"

namespace zelvio {
namespace {

struct F32Case {
    float in;
    int16_t out;
};

TEST(SampleConversionTest, F32IsScaledBy32767ClampedAndTruncated) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Truncation goes toward zero: 0.5 * 32767 = 16383.5 gives 16383, and -1.00003 gives about
    // -32767.98, hence -32767. Clamping comes into play further out: -1.0001 gives about -32770.3,
    // hence -32768. So -1.0 maps to -32767, and -32768 is reached only by input below -1.0. NaN of
    // either sign becomes silence.
    const std::vector<F32Case> cases = {
        {1.0f, 32767},       {-1.0f, -32767},    {0.5f, 16383}, {-0.5f, -16383}, {2.0f, 32767},
        {-2.0f, -32768},     {0.0f, 0},          {-0.0f, 0},    {0.00003f, 0},   {-0.00003f, 0},
        {-1.00003f, -32767}, {-1.0001f, -32768}, {inf, 32767},  {-inf, -32768},  {nan, 0},
        {-nan, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(f32_sample_to_i16(c.in), c.out) << "sample " << c.in;
    }
}

TEST(SampleConversionTest, U16MovesTheMidpointToZero) {
    // The expected value is the input minus 32768, so both ends of the range fit without clamping:
    // 0 gives -32768 and 65535 gives 32767.
    const std::vector<std::pair<uint16_t, int16_t>> cases = {
        {32768, 0}, {0, -32768}, {65535, 32767}, {32769, 1}, {32767, -1}};
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(u16_sample_to_i16(in), out) << "sample " << in;
    }
}

class SharedWriterTest : public ::testing::Test {
  protected:
    std::shared_ptr<SharedWavWriter> open_writer() {
        auto writer = WavWriter::create(path_, WavSpec{1, 8000});
        EXPECT_TRUE(writer.has_value());
        return std::make_shared<SharedWavWriter>(std::move(*writer));
    }
    std::vector<int16_t> samples_in_file() const {
        return test::samples_after(test::file_bytes(path_), test::header_length(1));
    }

    test::TempDir dir_{"zelvio-wav"};
    // Initialised from dir_, so it must stay declared after it.
    std::filesystem::path path_ = dir_.path() / "s.wav";
};

TEST_F(SharedWriterTest, CallbacksConvertEachFormatAndAppendInOrder) {
    auto shared = open_writer();
    const std::vector<float> f32 = {1.0f, -1.0f, 0.5f, std::nanf("")};
    const std::vector<uint16_t> u16 = {32768, 0, 65535};
    const std::vector<int16_t> i16 = {-32768, 7, 32767};
    on_audio_samples_f32(*shared, f32);
    on_audio_samples_u16(*shared, u16);
    on_audio_samples_i16(*shared, i16);
    on_audio_samples_f32(*shared, {});  // an empty block writes nothing
    shared.reset();                     // the last holder finalises

    const auto bytes = test::file_bytes(path_);
    // Ten mono samples (4 + 3 + 3) of two bytes each make 20.
    EXPECT_EQ(test::le32(bytes, test::data_size_at(1)), 20u);
    EXPECT_EQ(samples_in_file(),
              (std::vector<int16_t>{32767, -32767, 16383, 0, 0, -32768, 32767, -32768, 7, 32767}));
}

TEST_F(SharedWriterTest, TheFileIsFinalisedOnlyWhenTheLastHolderLetsGo) {
    auto shared = open_writer();
    auto callback_copy = shared;
    const std::vector<int16_t> block = {1, 2, 3};
    write_wav_samples(*shared, block);
    shared.reset();
    // Still buffered, not finalised: the file holds its header only.
    EXPECT_EQ(std::filesystem::file_size(path_), test::header_length(1));
    // Dropping the first holder must leave the writer usable through the copy.
    write_wav_samples(*callback_copy, block);
    callback_copy.reset();
    EXPECT_EQ(samples_in_file(), (std::vector<int16_t>{1, 2, 3, 1, 2, 3}));
    // The RIFF size at offset 4 leaves out the file's first 8 bytes: 80 - 8 + 12 = 84, where 12 is
    // six samples of two bytes.
    EXPECT_EQ(test::le32(test::file_bytes(path_), 4), test::header_length(1) - 8 + 12u);
}

TEST_F(SharedWriterTest, AnAbsentWriterTakesSamplesWithoutWritingOrLogging) {
    // Starts before the writer exists, so logging at any stage of its life would be caught.
    log::ScopedCapture capture;
    auto shared = std::make_shared<SharedWavWriter>(std::nullopt);
    const std::vector<float> block = {0.25f, -0.25f};
    on_audio_samples_f32(*shared, block);
    shared.reset();
    EXPECT_FALSE(std::filesystem::exists(path_));
    EXPECT_TRUE(capture.lines().empty());
}

TEST(AudioStreamErrorTest, LogsAWarningWithTheLibrarysText) {
    log::ScopedCapture capture;
    on_audio_stream_error("Connection terminated");
    const auto lines = capture.lines();
    // Fatal on mismatch, since the checks below index lines[0].
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, log::Level::warn);
    EXPECT_EQ(lines[0].target, "zelvio_lib::audio");
    EXPECT_EQ(lines[0].message, "音频流错误: Connection terminated");
}

}  // namespace
}  // namespace zelvio
