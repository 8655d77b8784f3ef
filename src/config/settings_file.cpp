// The settings file: loaded once at start-up, rewritten whole by every save.
#include <system_error>

#include "config/app_state.h"
#include "config/file_io.h"
#include "config/path_join.h"
#include "config/platform_dirs.h"
#include "config/settings_json.h"
#include "lib/logging.h"

namespace zelvio {
namespace {

constexpr std::string_view kLogTarget = "zelvio_lib::config";

// Creates the folder and puts `text` in place of the file; failures are dropped, since
// neither start-up nor a save reports them.
void write_settings_file(const std::filesystem::path& path, std::string_view text,
                         bool keep_invalid_file) {
    std::error_code ignored;
    std::filesystem::create_directories(path.parent_path(), ignored);
    auto temp = write_temp_file_beside(path, text);
    if (!temp) {
        return;
    }
    if (keep_invalid_file) {
        // The user's old file is moved aside rather than lost; a newer one replaces an older.
        std::filesystem::path kept = path;
        kept += ".bad";
        if (!rename_over(path, kept)) {
            std::filesystem::remove(*temp, ignored);
            return;
        }
        log::warn(kLogTarget, "无效的配置文件已另存为 {}", kept.string());
    }
    if (!rename_over(*temp, path)) {
        std::filesystem::remove(*temp, ignored);
    }
}

// A file that is there but cannot be read or holds no valid record.
bool holds_invalid_settings(const std::filesystem::path& path) {
    const FileRead existing = read_whole_file(path);
    switch (existing.status) {
        case FileRead::Status::missing:
            return false;
        case FileRead::Status::failed:
            return true;
        case FileRead::Status::ok:
            return !read_settings_json(existing.text).has_value();
    }
    return false;
}

}  // namespace

std::filesystem::path config_path() {
    const char separator = path_separator();
    return join_path(join_path(settings_base_dir(), "zelvio", separator), "config.json", separator);
}

void load_settings(AppState& state) {
    const std::filesystem::path path = config_path();
    const FileRead file = read_whole_file(path);
    if (file.status == FileRead::Status::missing) {
        write_settings_file(path, write_settings_json(current_settings(state)), false);
        return;
    }
    if (file.status == FileRead::Status::failed) {
        return;  // the defaults stay; the file waits for the next save
    }
    auto settings = read_settings_json(file.text);
    if (!settings) {
        return;
    }
    replace_settings(state, std::move(*settings));
    log::info(kLogTarget, "配置已加载");
}

void save_config(AppState& state, const RecordConfig& settings) {
    const std::filesystem::path path = config_path();
    write_settings_file(path, write_settings_json(settings), holds_invalid_settings(path));
    replace_settings(state, copy_settings(settings));
    log::info(kLogTarget, "配置已保存");
}

}  // namespace zelvio
