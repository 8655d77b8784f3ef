#pragma once

// Where FFmpeg is looked for before PATH.

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zelvio {

// The fixed install locations a Windows build tries before searching.
inline constexpr std::array<std::string_view, 2> kWindowsFfmpegLocations = {
    "C:\\ffmpeg\\bin\\ffmpeg.exe",
    "C:\\Program Files\\ffmpeg\\bin\\ffmpeg.exe",
};

// The fixed locations of this platform, tried in order (none on Linux).
std::span<const std::string_view> platform_ffmpeg_locations();

// The first of `fixed_locations` that names an existing entry, else the PATH search for
// "ffmpeg"; nothing when both fail.
std::optional<std::string> find_ffmpeg_at(std::span<const std::string_view> fixed_locations);

}  // namespace zelvio
