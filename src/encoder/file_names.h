#pragma once

// Pure naming rules of the encoder: paths of segment and merged files, the recording's base
// name, the codec choice and how a path is written for FFmpeg.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace zelvio {

// The platform's folder separator ('\\' on Windows).
inline constexpr char kPathSeparator = '/';

// `folder` and `name` with `separator` between them, unless `folder` is empty or already ends
// with `separator` or '/'.
std::string join_path_text(std::string_view folder, std::string_view name,
                           char separator = kPathSeparator);

// A path as text for messages and log lines: anything not valid UTF-8 becomes U+FFFD.
std::string path_text(const std::filesystem::path& path);

// "录屏_" and the UTC time `when` as "%Y%m%d_%H%M%S".
std::string recording_base_name(std::chrono::system_clock::time_point when);

// The file name of the segment that took the number `index` (counted from 0):
// "X.mp4", then "X_seg2.mp4", "X_seg3.mp4", ...
std::string segment_file_name(std::string_view base_name, uint32_t index);

// Whether `file_name` is one of the files of the recording named `base_name`: a segment file
// (X.mp4, X_seg2.mp4, ...) or anything else named after it (X.merged.mp4, X.gif, ...).
bool belongs_to_recording(std::string_view file_name, std::string_view base_name);

// `base_name` when no name of `folder_names` belongs to it, else the first of base_name_2,
// base_name_3, ... to which none belongs: a recording never writes over another one's files.
std::string unused_base_name(std::string_view base_name,
                             const std::vector<std::string>& folder_names);

// The video path with its extension replaced by "merged.mp4" (X.mp4 -> X.merged.mp4); a name
// without an extension, or whose only dot leads it, gets ".merged.mp4" appended.
std::filesystem::path merged_file_path(const std::filesystem::path& video_path);

// "-c:v libx265 -preset ultrafast" for exactly "h265", else the libx264 arguments.
std::string codec_args_for(std::string_view codec);

// `path` as an FFmpeg argument that FFmpeg can only read as a local file: a path holding ':'
// goes behind the "file:" protocol (so "concat:..." or "http:..." stay file names), a
// relative path starting with '-' gets "./" (so it is no option and no standard stream).
std::string ffmpeg_file_arg(std::string_view path);

// `folder` made safe to head an image sequence pattern: '%' doubled.
std::string image_pattern_folder(std::string_view folder);

}  // namespace zelvio
