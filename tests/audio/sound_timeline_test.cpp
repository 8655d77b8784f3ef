// The timeline rule against a simulated source: every frame that reaches the file must sit
// where the recording's clock puts the moment it was captured.

#include "audio/sound_timeline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zelvio {
namespace {

using namespace std::chrono_literals;
using Duration = std::chrono::duration<double>;

constexpr uint32_t kRate = 8000;

SoundClock::time_point at(Duration since, SoundClock::time_point origin) {
    return origin + std::chrono::duration_cast<SoundClock::duration>(since);
}

// A simulated capture: the device numbers its frames (stereo, the number split over the two
// channels, 0 kept for silence) and runs at its own rate; the sink checks each frame against
// the place of its true capture moment.
struct SourceCase {
    std::string name;
    double device_speed = 1.0;  // device frames per clock frame
    Duration first_capture{0};  // when the first frame is captured, from the origin
    Duration block{0.02};       // how much sound each block carries
    Duration hole_at{-1};       // the device skips a stretch here (negative: never)
    Duration hole_length{0};
    Duration pause_at{-1};  // the recording is paused here (negative: never)
    Duration pause_length{0};
    Duration length{600};            // of the simulated recording
    bool expect_no_splices = false;  // steady enough that nothing is inserted or dropped
};

std::ostream& operator<<(std::ostream& out, const SourceCase& c) { return out << c.name; }

class CheckingSink final : public SoundSink {
  public:
    CheckingSink(std::function<double(uint32_t)> ideal_position)
        : ideal_(std::move(ideal_position)) {}

    void samples(std::span<const int16_t> interleaved) override {
        for (size_t i = 0; i + 1 < interleaved.size(); i += 2) {
            const uint32_t number =
                (static_cast<uint32_t>(static_cast<uint16_t>(interleaved[i])) << 16) |
                static_cast<uint16_t>(interleaved[i + 1]);
            if (number == 0) {
                ADD_FAILURE() << "a frame number 0 was delivered";
                continue;
            }
            const double error = static_cast<double>(position_) - ideal_(number - 1);
            max_error_ = std::max(max_error_, std::abs(error));
            if (last_ && number != *last_ + 1) ++splices_;
            last_ = number;
            ++position_;
        }
    }
    void silence(uint64_t frames) override {
        position_ += frames;
        last_.reset();
    }

    uint64_t position() const { return position_; }
    double max_error_secs() const { return max_error_ / kRate; }
    int splices() const { return splices_; }

  private:
    std::function<double(uint32_t)> ideal_;
    uint64_t position_ = 0;
    double max_error_ = 0;
    std::optional<uint32_t> last_;
    int splices_ = 0;
};

class SoundTimelineTest : public testing::TestWithParam<SourceCase> {};

TEST_P(SoundTimelineTest, EveryFrameLandsWithin20msOfItsCaptureTime) {
    const SourceCase& c = GetParam();
    const auto origin = SoundClock::time_point{} + 1000s;
    std::vector<PauseSpan> pauses;
    if (c.pause_at.count() >= 0) {
        pauses.push_back({at(c.pause_at, origin), at(c.pause_at + c.pause_length, origin)});
    }
    const double device_rate = kRate * c.device_speed;
    // Frame n of the device is captured at first_capture + n / device_rate.
    const auto captured_secs = [&](uint32_t n) {
        return c.first_capture.count() + static_cast<double>(n) / device_rate;
    };
    const auto recorded_secs = [&](double t) {
        double span = t;
        if (c.pause_at.count() >= 0) {
            const double begin = c.pause_at.count();
            const double end = begin + c.pause_length.count();
            span -= std::clamp(t, begin, end) - begin;
        }
        return span;
    };
    CheckingSink sink([&](uint32_t n) { return recorded_secs(captured_secs(n)) * kRate; });
    SoundTimeline timeline(kRate, 2, origin);

    // Each block is dated with a few milliseconds of jitter, as reported latencies are.
    uint32_t seed = 12345;
    const auto jitter = [&] {
        seed = seed * 1664525u + 1013904223u;
        return (static_cast<double>(seed >> 8) / (1u << 24) - 0.5) * 0.006;
    };
    // The stop is told while the source still delivers what it captured before it.
    const auto stop = at(c.length, origin);
    timeline.end_at(stop);
    const auto block_frames = static_cast<uint32_t>(c.block.count() * device_rate);
    std::vector<int16_t> block(block_frames * 2);
    for (uint32_t first = 0; captured_secs(first) < c.length.count(); first += block_frames) {
        const double t = captured_secs(first);
        if (c.hole_at.count() >= 0 && t >= c.hole_at.count() &&
            t < (c.hole_at + c.hole_length).count()) {
            continue;
        }
        for (uint32_t i = 0; i < block_frames; ++i) {
            const uint32_t number = first + i + 1;
            block[2 * i] = static_cast<int16_t>(static_cast<uint16_t>(number >> 16));
            block[2 * i + 1] = static_cast<int16_t>(static_cast<uint16_t>(number & 0xFFFF));
        }
        timeline.place(block, at(Duration(t + jitter()), origin), pauses, sink);
    }
    timeline.finish(stop, pauses, sink);

    EXPECT_LE(sink.max_error_secs(), 0.020);
    // The sound covers the recorded time up to the stop and does not run on past it by more
    // than the tolerance.
    const double end = recorded_secs(c.length.count()) * kRate;
    EXPECT_GE(static_cast<double>(sink.position()), end - 1);
    EXPECT_LE(static_cast<double>(sink.position()), end + 0.020 * kRate);
    if (c.expect_no_splices) {
        EXPECT_EQ(sink.splices(), 0);
    }
}

std::string case_name(const testing::TestParamInfo<SourceCase>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(
    Sources, SoundTimelineTest,
    testing::Values(SourceCase{.name = "OnTimeWithJitterIsLeftAlone", .expect_no_splices = true},
                    SourceCase{.name = "LateFirstBlock", .first_capture = Duration(0.4)},
                    SourceCase{
                        .name = "Hole", .hole_at = Duration(300), .hole_length = Duration(0.3)},
                    SourceCase{.name = "HalfPercentFast", .device_speed = 1.005},
                    SourceCase{.name = "HalfPercentSlow", .device_speed = 0.995},
                    SourceCase{.name = "Paused",
                               .pause_at = Duration(61.3),
                               .pause_length = Duration(2.5),
                               .expect_no_splices = false},
                    SourceCase{.name = "TwoSecondBlocks", .block = Duration(2.0)},
                    SourceCase{.name = "FastWithLateStartAHoleAndAPause",
                               .device_speed = 1.005,
                               .first_capture = Duration(0.25),
                               .hole_at = Duration(200),
                               .hole_length = Duration(1.0),
                               .pause_at = Duration(400),
                               .pause_length = Duration(3.0)}),
    case_name);

TEST(SoundTimelineEndTest, NothingCapturedAfterTheEndIsPlaced) {
    const auto origin = SoundClock::time_point{} + 1000s;
    CheckingSink sink([](uint32_t n) { return static_cast<double>(n); });
    SoundTimeline timeline(kRate, 2, origin);
    std::vector<int16_t> block(2 * kRate / 10);  // 100 ms
    for (uint32_t i = 0; i < kRate / 10; ++i) block[2 * i + 1] = static_cast<int16_t>(i + 1);
    timeline.end_at(origin + 50ms);
    timeline.place(block, origin, {}, sink);
    EXPECT_EQ(sink.position(), kRate / 20);
    ASSERT_TRUE(timeline.covered_until().has_value());
    EXPECT_EQ(*timeline.covered_until(), origin + 100ms);
    // The stop's padding never goes past the end either.
    timeline.finish(origin + 80ms, {}, sink);
    EXPECT_EQ(sink.position(), kRate / 20);
}

}  // namespace
}  // namespace zelvio
