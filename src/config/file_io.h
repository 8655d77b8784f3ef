#pragma once
// Whole-file reads and crash-safe replacement of a file.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "lib/result.h"

namespace zelvio {

struct FileRead {
    enum class Status { ok, missing, failed };
    Status status;
    std::string text;  // the whole content when ok
};

// Reads the file at `path` (a symbolic link is followed) when it is a regular file of at most
// `max_bytes`. `missing` only when there is no file at that path; every other failure, and
// anything but such a file (a folder, a FIFO, a device, a larger file), is `failed`. Never
// waits for a writer.
FileRead read_whole_file(const std::filesystem::path& path, size_t max_bytes);

// Writes `text` to a new file in the folder of `target` and flushes it to the disk. The
// caller renames it over `target` (or removes it).
Result<std::filesystem::path> write_temp_file_beside(const std::filesystem::path& target,
                                                     std::string_view text);

// Renames `from` over `to` and flushes the folder entry; on failure `from` stays in place.
Result<void> rename_over(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace zelvio
