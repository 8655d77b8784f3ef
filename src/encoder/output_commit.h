#pragma once

// How FFmpeg's outputs become the user's files: FFmpeg writes under a temporary name in the
// output folder, and only a file that FFmpeg finished and that is flushed to disk takes its
// final name. A failed or killed run therefore never leaves a file under a recording's name.

#include <filesystem>
#include <string_view>

#include "lib/result.h"

namespace zelvio {

// Whether `file_name` is one of the temporary names below: never a recording of its own.
bool is_temporary_output_name(std::string_view file_name);

// Creates an empty file of a fresh temporary name next to `final_path` (a hidden name that
// ends in neither ".mp4" nor ".gif", so FFmpeg needs its format given with "-f") and returns
// its path. Errors carry the system's reason.
Result<std::filesystem::path> reserve_temporary_output(const std::filesystem::path& final_path);

// Flushes `temporary` to disk, renames it to `final_path` and flushes the folder, so the file
// is there under its name after a power cut. With `replace` false an existing file of that
// name is kept and the commit fails. On any failure the temporary file is removed. Errors
// carry the system's reason.
Result<void> commit_output(const std::filesystem::path& temporary,
                           const std::filesystem::path& final_path, bool replace = true);

// Removes a temporary output after a failed run; a failure is ignored.
void discard_output(const std::filesystem::path& temporary) noexcept;

}  // namespace zelvio
