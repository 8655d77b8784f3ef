#pragma once

// The output folder as the recording sees it: whether FFmpeg will be able to write its files
// there, and which names are already taken in it.

#include <string>
#include <vector>

#include "lib/result.h"

namespace zelvio {

// Makes sure the recording's files can be written into `output_dir` (the working directory
// when empty): creates it with its missing parents, then creates and removes a probe file.
// Errors name the folder and the system's reason: "无法创建保存目录 {}: {}" or
// "无法写入保存目录 {}: {}"; a folder holding a NUL byte is refused with kNulPathError first.
Result<void> check_output_folder(const std::string& output_dir);

// The names of the entries of `output_dir` (the working directory when empty); nothing when
// it cannot be listed.
std::vector<std::string> folder_entry_names(const std::string& output_dir);

}  // namespace zelvio
