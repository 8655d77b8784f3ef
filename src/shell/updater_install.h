#pragma once
// Puts a verified program file in place of the installed one.

#include <filesystem>
#include <string_view>

#include "lib/result.h"

namespace zelvio {

// Writes `contents` next to `program_file` and renames it over the old one, so the old file
// stays whole until the new one has fully taken its place; on any failure the old file is left
// untouched and nothing else remains. The new file gets the old one's permission bits (0755
// when there was none). Thread-safe for different targets.
Result<void> replace_program_file(const std::filesystem::path& program_file,
                                  std::string_view contents);

}  // namespace zelvio
