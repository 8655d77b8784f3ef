#pragma once
// Reading and setting the output folder on its own, without the whole settings record.

#include <string>

#include "config/app_state.h"

namespace zelvio {

// The current `output_dir`, unchanged (possibly empty).
std::string get_output_path(const AppState& app);

// Stores `path` exactly as given into the current settings and saves them. A failed write is
// ignored by the save: the new value is held all the same.
void save_output_path(AppState& app, std::string path);

}  // namespace zelvio
