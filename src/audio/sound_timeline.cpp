#include "audio/sound_timeline.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace zelvio {
namespace {

// How long the error is averaged over: capture times jitter by a few milliseconds from block
// to block, and only the trend is to be corrected.
constexpr double kSmoothingSecs = 0.5;
// An error beyond the dead band is worked off at one frame per this many seconds of error...
constexpr double kCorrectionSecs = 1.0;
// ...but never faster than this share of the frames, so each change is one frame among many.
constexpr double kMaxCorrection = 0.02;

double seconds_of(SoundClock::duration d) { return std::chrono::duration<double>(d).count(); }

struct FrameRange {
    int64_t begin;
    int64_t end;
};

}  // namespace

SoundTimeline::SoundTimeline(uint32_t sample_rate, uint16_t channels, SoundClock::time_point origin)
    : rate_(sample_rate == 0 ? 1 : sample_rate),
      channels_(channels == 0 ? 1 : channels),
      origin_(origin) {}

double SoundTimeline::position_of(SoundClock::time_point t,
                                  std::span<const PauseSpan> pauses) const {
    // Nothing after the end counts; a pause still open there ends with it.
    if (end_ && t > *end_) {
        t = *end_;
    }
    return seconds_of(recorded_span(pauses, origin_, t)) * rate_;
}

void SoundTimeline::place(std::span<const int16_t> interleaved, SoundClock::time_point captured,
                          std::span<const PauseSpan> pauses, SoundSink& sink) {
    const auto frames = static_cast<int64_t>(interleaved.size() / channels_);
    if (frames == 0 || finished_) {
        return;
    }
    const double frame_secs = 1.0 / rate_;
    const auto time_of = [&](int64_t frame) {
        return captured + std::chrono::duration_cast<SoundClock::duration>(
                              std::chrono::duration<double>(frame * frame_secs));
    };
    const auto block_end = time_of(frames);
    covered_until_ = covered_until_ ? std::max(*covered_until_, block_end) : block_end;

    // The first frame captured at or after `t`.
    const auto frame_at = [&](SoundClock::time_point t) {
        const double at = std::ceil(seconds_of(t - captured) * rate_ - 1e-6);
        return static_cast<int64_t>(std::clamp(at, 0.0, static_cast<double>(frames)));
    };
    std::vector<FrameRange> left_out;
    left_out.push_back({0, frame_at(origin_)});
    for (const auto& pause : pauses) {
        if (pause.begin < block_end && (!pause.end || *pause.end > captured)) {
            left_out.push_back({frame_at(pause.begin), pause.end ? frame_at(*pause.end) : frames});
        }
    }
    if (end_) {
        left_out.push_back({frame_at(*end_), frames});
    }
    std::sort(left_out.begin(), left_out.end(),
              [](const FrameRange& a, const FrameRange& b) { return a.begin < b.begin; });

    int64_t next = 0;
    const auto place_until = [&](int64_t until) {
        if (until > next) {
            place_run(interleaved.subspan(static_cast<size_t>(next) * channels_,
                                          static_cast<size_t>(until - next) * channels_),
                      time_of(next), pauses, sink);
        }
    };
    for (const auto& range : left_out) {
        place_until(range.begin);
        next = std::max(next, range.end);
    }
    place_until(frames);
}

void SoundTimeline::place_run(std::span<const int16_t> run, SoundClock::time_point captured,
                              std::span<const PauseSpan> pauses, SoundSink& sink) {
    const double error = position_of(captured, pauses) - static_cast<double>(written_);
    const double jump = seconds_of(kJump) * rate_;
    if (!started_ || std::abs(error) > jump) {
        // The source started late, skipped, or came back from a pause or a hole: the run goes
        // straight to its place.
        started_ = true;
        filtered_error_ = 0;
        pending_fix_ = 0;
        const auto frames = static_cast<int64_t>(std::llround(error));
        if (frames > 0) {
            sink.silence(static_cast<uint64_t>(frames));
            written_ += static_cast<uint64_t>(frames);
        } else if (frames < 0) {
            const size_t drop = std::min(run.size(), static_cast<size_t>(-frames) * channels_);
            run = run.subspan(drop);
        }
    } else {
        const double frames = static_cast<double>(run.size() / channels_);
        const double alpha = 1.0 - std::exp(-frames / (rate_ * kSmoothingSecs));
        filtered_error_ += alpha * (error - filtered_error_);
    }

    const auto frames = static_cast<int64_t>(run.size() / channels_);
    if (frames == 0) {
        return;
    }
    int64_t fixes = 0;
    const double excess = std::abs(filtered_error_) - seconds_of(kDeadband) * rate_;
    if (excess > 0) {
        const double share = std::min(kMaxCorrection, excess / (rate_ * kCorrectionSecs));
        const double fix = share * static_cast<double>(frames) + pending_fix_;
        fixes = std::min(static_cast<int64_t>(fix), frames / 2);
        pending_fix_ = fix - static_cast<double>(fixes);
    } else {
        pending_fix_ = 0;
    }
    if (fixes == 0) {
        sink.samples(run);
        written_ += static_cast<uint64_t>(frames);
        return;
    }

    // Spread the corrections evenly over the run: after each piece one frame is repeated (the
    // sound lags) or the piece's last frame is left out (the sound leads).
    const bool lagging = filtered_error_ > 0;
    int64_t from = 0;
    for (int64_t i = 1; i <= fixes; ++i) {
        const int64_t to = frames * i / fixes;
        const size_t begin = static_cast<size_t>(from) * channels_;
        const size_t length = static_cast<size_t>(to - from) * channels_;
        if (lagging) {
            sink.samples(run.subspan(begin, length));
            sink.samples(run.subspan(begin + length - channels_, channels_));
        } else {
            sink.samples(run.subspan(begin, length - channels_));
        }
        from = to;
    }
    if (lagging) {
        written_ += static_cast<uint64_t>(frames + fixes);
        filtered_error_ -= static_cast<double>(fixes);
    } else {
        written_ += static_cast<uint64_t>(frames - fixes);
        filtered_error_ += static_cast<double>(fixes);
    }
}

void SoundTimeline::end_at(SoundClock::time_point end) { end_ = end_ ? std::min(*end_, end) : end; }

void SoundTimeline::finish(SoundClock::time_point end, std::span<const PauseSpan> pauses,
                           SoundSink& sink) {
    end_at(end);
    const auto target = static_cast<uint64_t>(std::llround(position_of(*end_, pauses)));
    if (target > written_) {
        sink.silence(target - written_);
        written_ = target;
    }
    // Whatever still comes lies after the end.
    finished_ = true;
}

}  // namespace zelvio
