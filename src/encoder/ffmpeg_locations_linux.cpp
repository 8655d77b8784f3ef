#include "encoder/ffmpeg_locate.h"

namespace zelvio {

// Distributions put FFmpeg on PATH; there is no fixed install folder to prefer.
std::span<const std::string_view> platform_ffmpeg_locations() { return {}; }

}  // namespace zelvio
