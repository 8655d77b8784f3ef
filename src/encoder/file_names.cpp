/*
 * Builds and recognises file names purely as text, without touching the disk. The base name comes
 * from the clock, and segment and merged names extend it. belongs_to_recording reads those
 * patterns back, which lets unused_base_name step past a name already taken. The remaining
 * functions rewrite text so that FFmpeg takes it literally.
 */
#include "encoder/file_names.h"

#include <ctime>

#include "platform/process.h"

namespace zelvio {

std::string join_path_text(std::string_view folder, std::string_view name, char separator) {
    std::string joined(folder);
    if (!folder.empty() && folder.back() != separator && folder.back() != '/') {
        joined += separator;
    }
    joined += name;
    return joined;
}

std::string path_text(const std::filesystem::path& path) {
    return decode_utf8_lenient(path.native());
}

std::string recording_base_name(std::chrono::system_clock::time_point when) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char buffer[32];
    const size_t n = std::strftime(buffer, sizeof buffer, "%Y%m%d_%H%M%S", &utc);
    return "录屏_" + std::string(buffer, n);
}

std::string segment_file_name(std::string_view base_name, uint32_t index) {
    if (index == 0) {
        return std::string(base_name) + ".mp4";
    }
    // Widened to 64 bits before adding 1, so index 4294967295 gives "_seg4294967296" instead of
    // wrapping to "_seg0".
    return std::string(base_name) + "_seg" + std::to_string(uint64_t{index} + 1) + ".mp4";
}

bool belongs_to_recording(std::string_view file_name, std::string_view base_name) {
    if (!file_name.starts_with(base_name)) {
        return false;
    }
    // A shared prefix is not enough: "X_2.mp4" leaves "_2.mp4", so it belongs to "X_2" and not to
    // "X".
    const std::string_view rest = file_name.substr(base_name.size());
    return rest.starts_with('.') || rest.starts_with("_seg");
}

std::string unused_base_name(std::string_view base_name,
                             const std::vector<std::string>& folder_names) {
    const auto taken = [&folder_names](std::string_view candidate) {
        for (const std::string& name : folder_names) {
            if (belongs_to_recording(name, candidate)) {
                return true;
            }
        }
        return false;
    };
    std::string candidate(base_name);
    // With "X.mp4" and "X_2_seg2.mp4" in the folder, "X" and "X_2" are both taken and the result
    // is "X_3".
    for (uint64_t n = 2; taken(candidate); ++n) {
        candidate = std::string(base_name) + "_" + std::to_string(n);
    }
    return candidate;
}

std::filesystem::path merged_file_path(const std::filesystem::path& video_path) {
    const std::string& text = video_path.native();
    const size_t slash = text.rfind('/');
    const size_t name_start = slash == std::string::npos ? 0 : slash + 1;
    const size_t dot = text.rfind('.');
    // A dot in a folder name is no extension: in "/a.b/clip" the last dot is at 2 and the name
    // starts at 5, so the suffix is appended.
    if (dot == std::string::npos || dot <= name_start) {
        return text + ".merged.mp4";
    }
    return text.substr(0, dot) + ".merged.mp4";
}

std::string codec_args_for(std::string_view codec) {
    if (codec == "h265") {
        return "-c:v libx265 -preset ultrafast";
    }
    return "-c:v libx264 -preset ultrafast";
}

std::string ffmpeg_file_arg(std::string_view path) {
    // Tested before the dash: "-a:b" becomes "file:-a:b", which no longer starts with '-' either.
    if (path.find(':') != std::string_view::npos) {
        return "file:" + std::string(path);
    }
    if (!path.empty() && path.front() == '-') {
        return "./" + std::string(path);
    }
    return std::string(path);
}

std::string image_pattern_folder(std::string_view folder) {
    std::string escaped;
    for (char c : folder) {
        escaped += c;
        if (c == '%') {
            escaped += '%';
        }
    }
    return escaped;
}

}  // namespace zelvio
