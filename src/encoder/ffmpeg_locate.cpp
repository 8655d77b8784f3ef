/*
 * Resolves the FFmpeg executable, letting a fixed location win over the PATH search.
 */
#include "encoder/ffmpeg_locate.h"

#include <filesystem>
#include <system_error>

#include "encoder/encoder.h"
#include "platform/process.h"

namespace zelvio {

std::optional<std::string> find_ffmpeg_at(std::span<const std::string_view> fixed_locations) {
    for (std::string_view location : fixed_locations) {
        std::error_code ec;
        // The error_code overload keeps a failed lookup from throwing; that location then counts
        // as absent and the next is tried.
        if (std::filesystem::exists(std::filesystem::path(location), ec)) {
            return std::string(location);
        }
    }
    return find_program_in_path("ffmpeg");
}

std::optional<std::string> find_ffmpeg() { return find_ffmpeg_at(platform_ffmpeg_locations()); }

}  // namespace zelvio
