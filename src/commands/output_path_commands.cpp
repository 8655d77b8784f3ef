#include "commands/output_path_commands.h"

#include "lib/path_check.h"

namespace zelvio {

std::string get_output_path(const AppState& app) { return current_settings(app).output_dir; }

Result<void> save_output_path(AppState& app, std::string path) {
    if (auto clean = refuse_nul_path(path); !clean) return clean;
    RecordConfig settings = current_settings(app);
    settings.output_dir = std::move(path);
    return save_config(app, settings);
}

}  // namespace zelvio
