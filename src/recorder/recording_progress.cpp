/*
 * Formats a progress report as JSON and derives its elapsed seconds from two monotonic clock
 * readings, keeping no state.
 */
#include "recorder/recording_progress.h"

#include <fmt/format.h>

namespace zelvio {

std::string write_recording_progress(const RecordingProgress& progress) {
    return fmt::format(R"({{"elapsed_secs":{},"frame":{}}})", progress.elapsed_secs,
                       progress.frame);
}

uint64_t elapsed_whole_secs(std::optional<std::chrono::steady_clock::time_point> started_at,
                            std::chrono::steady_clock::time_point now) {
    // A negative difference would wrap to a huge count in the unsigned cast.
    if (!started_at || now < *started_at) {
        return 0;
    }
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(now - *started_at).count());
}

}  // namespace zelvio
