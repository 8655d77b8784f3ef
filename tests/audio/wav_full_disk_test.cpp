// A real full disk under the WAV file: a small tmpfs that a filler file fills for half a second
// of the recording and then frees. The sound after the outage must keep its place, its
// channels in order, and the file must stay whole. Needs the right to mount (root); skipped
// otherwise.

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/audio_capture.h"
#include "audio/wav_writer.h"
#include "test_support.h"
#include "wav_bytes.h"

namespace zelvio {
namespace {

using namespace std::chrono_literals;

constexpr uint32_t kRate = 8000;
constexpr uint64_t kBlockFrames = kRate / 50;  // 20 ms, as the sound server delivers
constexpr uint64_t kFrames = 3 * kRate;

class SmallDisk {
  public:
    explicit SmallDisk(const std::filesystem::path& at) : at_(at) {
        std::filesystem::create_directories(at_);
        mounted_ = ::mount("zelvio-test", at_.c_str(), "tmpfs", 0, "size=1m") == 0;
    }
    ~SmallDisk() {
        if (mounted_) ::umount(at_.c_str());
    }
    bool mounted() const { return mounted_; }

    // Fills the disk to the last byte.
    void fill() {
        std::FILE* out = std::fopen((at_ / "filler").c_str(), "wb");
        ASSERT_NE(out, nullptr);
        std::vector<char> chunk(512, 'x');
        while (std::fwrite(chunk.data(), 1, chunk.size(), out) == chunk.size()) {
        }
        std::fclose(out);
    }
    void free_space() { std::filesystem::remove(at_ / "filler"); }

  private:
    std::filesystem::path at_;
    bool mounted_ = false;
};

// Where the samples start: after the "data" chunk's header, whatever chunks come before it.
size_t data_start(const std::vector<uint8_t>& bytes) {
    size_t at = 12;
    while (at + 8 <= bytes.size() && test::four_cc(bytes, at) != "data") {
        at += 8 + test::le32(bytes, at + 4);
    }
    return at + 8;
}

TEST(WavFullDiskTest, SoundAfterAFullDiskKeepsItsPlaceAndItsChannels) {
    test::TempDir dir("zelvio-full-disk");
    SmallDisk disk(dir.path() / "disk");
    if (!disk.mounted()) {
        GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    }
    const auto path = dir.path() / "disk" / "audio.wav";
    auto writer = WavWriter::create(path, WavSpec{2, kRate});
    ASSERT_TRUE(writer.has_value());
    RecordingClock clock;
    auto shared = std::make_shared<SharedWavWriter>(std::move(*writer), clock, WavSpec{2, kRate});

    // Frame n holds n + 1 on the left and its negative on the right.
    std::vector<int16_t> block(kBlockFrames * 2);
    for (uint64_t first = 0; first < kFrames; first += kBlockFrames) {
        if (first == kRate) disk.fill();                // at 1 s
        if (first == kRate * 3 / 2) disk.free_space();  // at 1.5 s
        for (uint64_t i = 0; i < kBlockFrames; ++i) {
            block[2 * i] = static_cast<int16_t>(first + i + 1);
            block[2 * i + 1] = static_cast<int16_t>(-static_cast<int64_t>(first + i + 1));
        }
        const platform::AudioBlockInfo info{clock.origin + 20ms * (first / kBlockFrames)};
        on_audio_samples_i16(*shared, block, &info);
    }
    shared.reset();

    const auto bytes = test::file_bytes(path);
    const size_t start = data_start(bytes);
    ASSERT_LE(start, bytes.size());
    EXPECT_EQ(test::le32(bytes, 4), bytes.size() - 8);
    EXPECT_EQ(test::le32(bytes, start - 4), bytes.size() - start);

    // Each frame's distance from its place (in ms), after the outage; frames whose channels
    // came apart.
    uint64_t silent = 0;
    uint64_t swapped = 0;
    double worst_after_ms = 0;
    for (uint64_t p = 0; start + p * 4 + 3 < bytes.size(); ++p) {
        const auto left = static_cast<int16_t>(test::le16(bytes, start + p * 4));
        const auto right = static_cast<int16_t>(test::le16(bytes, start + p * 4 + 2));
        if (left == 0 && right == 0) {
            ++silent;
        } else if (right != -left || left < 0) {
            ++swapped;
        } else if (p >= kRate * 2) {
            const double off_ms =
                (static_cast<double>(left - 1) - static_cast<double>(p)) * 1000 / kRate;
            worst_after_ms = std::max(worst_after_ms, std::abs(off_ms));
        }
    }
    const double length_s = static_cast<double>((bytes.size() - start) / 4) / kRate;
    std::cout << "full disk: file " << length_s << " s of 3 s, silent " << silent * 1000 / kRate
              << " ms, channels swapped in " << swapped << " frames, worst offset after the outage "
              << worst_after_ms << " ms\n";
    EXPECT_EQ(bytes.size() - start, kFrames * 4);
    EXPECT_EQ(swapped, 0u);
    EXPECT_LE(worst_after_ms, 20.0);
    // About the half second of the outage: what waited in the buffer when the disk filled
    // or freed moves the edges by up to one piece of the buffer.
    EXPECT_GE(silent, kRate / 2 - kWavBufferBytes / 4);
    EXPECT_LE(silent, kRate / 2 + kWavBufferBytes / 4 + kBlockFrames);
}

}  // namespace
}  // namespace zelvio
