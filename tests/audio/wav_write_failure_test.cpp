// Writes that the file does not take (a full disk, a quota, an I/O error): nothing is counted
// that did not reach the file, no frame is split, and the stretch that was lost stays silent in
// its place, so the sound after it keeps time with the picture.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "audio/audio_capture.h"
#include "audio/wav_writer.h"
#include "lib/logging.h"
#include "test_support.h"
#include "wav_bytes.h"

namespace zelvio {
namespace {

using namespace std::chrono_literals;

constexpr uint32_t kRate = 8000;
constexpr uint16_t kChannels = 2;
constexpr uint64_t kFrameBytes = 4;
constexpr uint64_t kHeader = 80;
constexpr uint64_t kBytesPerSecond = kRate * kFrameBytes;
constexpr uint64_t kFrames = 3 * kRate;          // three seconds
constexpr auto kBlock = 20ms;                    // as the sound server delivers
constexpr uint64_t kBlockFrames = kRate / 50;    // 160
constexpr uint64_t kInStep = kRate * 20 / 1000;  // 20 ms of frames
constexpr uint64_t kNever = std::numeric_limits<uint64_t>::max();

// The disk fills when the data reaches `from` (a write across it stops there, as the kernel's
// does) and takes writes again from `to` on.
struct OutageCase {
    std::string name;
    uint64_t from;  // data bytes
    uint64_t to;    // data bytes; kNever: not within the recording
    int error;
    bool header_fails_too = false;  // the header cannot be rewritten during the outage either
};

std::ostream& operator<<(std::ostream& out, const OutageCase& c) { return out << c.name; }

class FaultyDisk {
  public:
    explicit FaultyDisk(const OutageCase& c) : case_(c) {}

    ssize_t pwrite(int fd, const void* data, size_t size, off_t offset) {
        const auto at = static_cast<uint64_t>(offset);
        if (at < kHeader) {
            if (case_.header_fails_too && reached_ && !over_) {
                errno = case_.error;
                return -1;
            }
            return ::pwrite(fd, data, size, offset);
        }
        const uint64_t from = at - kHeader;
        if (from >= case_.to) {
            over_ = reached_;
            return ::pwrite(fd, data, size, offset);
        }
        if (from + size <= case_.from) {
            return ::pwrite(fd, data, size, offset);
        }
        reached_ = true;
        if (from < case_.from) {
            return ::pwrite(fd, data, case_.from - from, offset);
        }
        errno = case_.error;
        return -1;
    }

  private:
    OutageCase case_;
    bool reached_ = false;
    bool over_ = false;
};

class WavWriteFailureTest : public ::testing::TestWithParam<OutageCase> {};

// Frame n of the source holds n + 1 on the left and its negative on the right: a frame in the
// file tells where it came from and whether its channels are in order.
TEST_P(WavWriteFailureTest, TheLostStretchIsSilentInPlaceAndTheRestKeepsTime) {
    const OutageCase c = GetParam();
    test::TempDir dir("zelvio-wav-fail");
    const auto path = dir.path() / "audio.wav";
    auto disk = std::make_shared<FaultyDisk>(c);
    WavWriterOptions options;
    options.pwrite = [disk](int fd, const void* data, size_t size, off_t offset) {
        return disk->pwrite(fd, data, size, offset);
    };
    auto writer = WavWriter::create(path, WavSpec{kChannels, kRate}, options);
    ASSERT_TRUE(writer.has_value()) << writer.error();

    // Every report must be true of the file at that moment: the header says it, the file
    // holds it.
    std::vector<std::string> failures;
    int64_t last_report = 0;
    int reports = 0;
    CaptureListener listener;
    listener.written = [&](std::chrono::nanoseconds written) {
        ++reports;
        last_report = written.count();
        const auto bytes = test::file_bytes(path);
        const uint64_t reported = static_cast<uint64_t>(written.count()) * kRate / 1'000'000'000;
        ASSERT_GE(bytes.size(), kHeader + reported * kFrameBytes);
        EXPECT_EQ(test::le32(bytes, kHeader - 4), reported * kFrameBytes);
        EXPECT_EQ(test::le32(bytes, 4), kHeader - 8 + reported * kFrameBytes);
    };
    listener.write_failed = [&](const std::string& reason) { failures.push_back(reason); };

    RecordingClock clock;
    log::ScopedCapture log;
    {
        auto shared = std::make_shared<SharedWavWriter>(std::move(*writer), clock,
                                                        WavSpec{kChannels, kRate}, listener);
        std::vector<int16_t> block(kBlockFrames * kChannels);
        for (uint64_t first = 0; first < kFrames; first += kBlockFrames) {
            for (uint64_t i = 0; i < kBlockFrames; ++i) {
                block[2 * i] = static_cast<int16_t>(first + i + 1);
                block[2 * i + 1] = static_cast<int16_t>(-static_cast<int64_t>(first + i + 1));
            }
            const platform::AudioBlockInfo info{clock.origin + kBlock * (first / kBlockFrames)};
            on_audio_samples_i16(*shared, block, &info);
        }
    }  // the last holder finalises

    const auto bytes = test::file_bytes(path);
    ASSERT_GE(bytes.size(), kHeader);
    // A whole, valid file as long as the sound: the lost stretch is there, as silence.
    EXPECT_EQ(bytes.size(), kHeader + kFrames * kFrameBytes);
    EXPECT_EQ(test::le32(bytes, 4), bytes.size() - 8);
    EXPECT_EQ(test::le32(bytes, kHeader - 4), bytes.size() - kHeader);
    EXPECT_EQ(last_report, static_cast<int64_t>(kFrames * 1'000'000'000 / kRate));
    EXPECT_GT(reports, 1);

    uint64_t silent = 0;
    uint64_t misplaced = 0;
    uint64_t swapped = 0;
    std::optional<uint64_t> first_silent;
    std::optional<uint64_t> last_silent;
    for (uint64_t p = 0; p < (bytes.size() - kHeader) / kFrameBytes; ++p) {
        const auto left = static_cast<int16_t>(test::le16(bytes, kHeader + p * kFrameBytes));
        const auto right = static_cast<int16_t>(test::le16(bytes, kHeader + p * kFrameBytes + 2));
        if (left == 0 && right == 0) {
            ++silent;
            first_silent = first_silent.value_or(p);
            last_silent = p;
            continue;
        }
        if (right != -left || left < 0) {
            ++swapped;
            continue;
        }
        const auto source = static_cast<uint64_t>(left - 1);
        if (source + kInStep < p || source > p + kInStep) {
            ++misplaced;
        }
    }
    EXPECT_EQ(swapped, 0u) << "frames with their channels out of order";
    EXPECT_EQ(misplaced, 0u) << "frames more than 20 ms from their place";
    ASSERT_TRUE(first_silent.has_value()) << "the outage left no silence";
    // Silence only where the disk was full: from the frame the outage began in, to at most one
    // buffer's piece after it ended.
    EXPECT_GE(*first_silent, c.from / kFrameBytes);
    EXPECT_LE(*first_silent, c.from / kFrameBytes + kWavBufferBytes / kFrameBytes);
    if (c.to != kNever) {
        EXPECT_LE(*last_silent, c.to / kFrameBytes + kWavBufferBytes / kFrameBytes);
        EXPECT_EQ(silent, *last_silent - *first_silent + 1) << "silence outside the outage";
    } else {
        EXPECT_EQ(*last_silent, kFrames - 1);
    }

    // One warning, with the cause, however many writes failed.
    const std::string reason = std::system_category().message(c.error);
    EXPECT_EQ(failures, std::vector<std::string>{reason});
    int warnings = 0;
    for (const auto& line : log.lines()) {
        if (line.level == log::Level::warn) {
            ++warnings;
            EXPECT_EQ(line.target, "zelvio_lib::audio");
            EXPECT_EQ(line.message, "写入音频文件失败（未写入的部分以静音代替）: " + reason);
        }
    }
    EXPECT_EQ(warnings, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Outages, WavWriteFailureTest,
    ::testing::Values(
        // Half a second of a full disk, starting between the two samples of a frame.
        OutageCase{"DiskFullSplittingAFrame", kBytesPerSecond + 2, kBytesPerSecond * 3 / 2, ENOSPC},
        // A quota reached in the middle of a sample.
        OutageCase{"QuotaSplittingASample", kBytesPerSecond * 7 / 10 + 1, kBytesPerSecond * 9 / 10,
                   EDQUOT},
        // One piece that the device could not write.
        OutageCase{"OneIoError", 40000, 40001, EIO},
        // The disk stays full to the end of the recording.
        OutageCase{"FullToTheEnd", kBytesPerSecond * 2 + 6, kNever, ENOSPC},
        // Not even the header could be rewritten meanwhile: it lags, but never claims more
        // than the file holds.
        OutageCase{"HeaderCannotBeRewrittenEither", kBytesPerSecond / 2 + 2, kBytesPerSecond,
                   ENOSPC, true}),
    [](const auto& info) { return info.param.name; });

TEST(WavWriteFailureTest, AFileThatTakesNothingAfterItsHeaderIsStillAWholeSilentFile) {
    test::TempDir dir("zelvio-wav-fail");
    const auto path = dir.path() / "audio.wav";
    WavWriterOptions options;
    options.pwrite = [](int fd, const void* data, size_t size, off_t offset) -> ssize_t {
        if (offset == 0) {
            return ::pwrite(fd, data, size, offset);
        }
        errno = ENOSPC;
        return -1;
    };
    auto writer = WavWriter::create(path, WavSpec{2, 8000}, options);
    ASSERT_TRUE(writer.has_value());
    for (int i = 0; i < 100; ++i) {
        writer->write_frames(std::vector<int16_t>(320, 9));
    }
    EXPECT_FALSE(writer->finalize());
    EXPECT_EQ(writer->write_error(), std::optional<std::string>("No space left on device"));
    const auto bytes = test::file_bytes(path);
    ASSERT_EQ(bytes.size(), 80u + 100 * 320 * 2);
    EXPECT_EQ(test::le32(bytes, 76), 100u * 320 * 2);
    EXPECT_EQ(test::samples_after(bytes, 80), std::vector<int16_t>(100 * 320, 0));
}

TEST(WavWriteFailureTest, AHeaderThatCannotBeWrittenFailsTheCreation) {
    test::TempDir dir("zelvio-wav-fail");
    WavWriterOptions options;
    options.pwrite = [](int, const void*, size_t, off_t) -> ssize_t {
        errno = ENOSPC;
        return -1;
    };
    auto writer = WavWriter::create(dir.path() / "audio.wav", WavSpec{2, 8000}, options);
    ASSERT_FALSE(writer.has_value());
    EXPECT_EQ(writer.error(), "No space left on device");
}

}  // namespace
}  // namespace zelvio
