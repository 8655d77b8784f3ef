#pragma once
// Reading and setting the output folder on its own, without the whole settings record.

#include <string>

#include "config/app_state.h"
#include "lib/result.h"

namespace zelvio {

// The current `output_dir`, unchanged (possibly empty).
std::string get_output_path(const AppState& app);

// Stores `path` exactly as given into the current settings and saves them. When the file
// cannot be written, the held settings stay unchanged and the save's error is the answer.
// A path holding a NUL byte is refused with kNulPathError (lib/path_check.h), nothing stored.
Result<void> save_output_path(AppState& app, std::string path);

}  // namespace zelvio
