#pragma once
// The recording's clock: monotonic time with the paused stretches cut out. Picture and sound
// both count their time on it, so segment rates, offsets and lengths and the sound's place in
// the WAV file all agree.

#include <chrono>
#include <optional>
#include <span>

namespace zelvio {

// One pause of a recording on the monotonic clock; `end` is empty while it lasts.
struct PauseSpan {
    std::chrono::steady_clock::time_point begin;
    std::optional<std::chrono::steady_clock::time_point> end;
};

// The recorded time from `from` to `to`: that span without the time paused inside it. 0 when
// `to` is not after `from`.
std::chrono::steady_clock::duration recorded_span(std::span<const PauseSpan> pauses,
                                                  std::chrono::steady_clock::time_point from,
                                                  std::chrono::steady_clock::time_point to);

}  // namespace zelvio
