// The settings file: loaded once at start-up, rewritten whole by every save.
#include <fmt/format.h>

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

// A record in its indented form takes a few kilobytes; a file far larger than that is no
// settings file, and reading it would hold the start-up or exhaust the memory.
constexpr size_t kMaxSettingsFileBytes = size_t{1} << 20;

// Creates the folder and puts `text` in place of the file. Start-up ignores the result; a
// save answers it, so the user learns that the settings will not be there next time.
Result<void> write_settings_file(const std::filesystem::path& path, std::string_view text,
                                 bool keep_invalid_file) {
    std::error_code ignored;
    std::error_code folder_error;
    std::filesystem::create_directories(path.parent_path(), folder_error);
    if (folder_error) {
        return Err{folder_error.message()};
    }
    auto temp = write_temp_file_beside(path, text);
    if (!temp) {
        return Err{temp.error()};
    }
    if (keep_invalid_file) {
        // The user's old file is moved aside rather than lost; a newer one replaces an older.
        std::filesystem::path kept = path;
        kept += ".bad";
        if (auto moved = rename_over(path, kept); !moved) {
            std::filesystem::remove(*temp, ignored);
            return Err{moved.error()};
        }
        log::warn(kLogTarget, "无效的配置文件已另存为 {}", kept.string());
    }
    if (auto replaced = rename_over(*temp, path); !replaced) {
        std::filesystem::remove(*temp, ignored);
        return Err{replaced.error()};
    }
    return {};
}

// A file that is there but cannot be read or holds no valid record.
bool holds_invalid_settings(const std::filesystem::path& path) {
    const FileRead existing = read_whole_file(path, kMaxSettingsFileBytes);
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
    const FileRead file = read_whole_file(path, kMaxSettingsFileBytes);
    if (file.status == FileRead::Status::missing) {
        // Nobody is told at start-up; the first save reports what keeps the file away.
        (void)write_settings_file(path, write_settings_json(current_settings(state)), false);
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

Result<void> save_config(AppState& state, const RecordConfig& settings) {
    const std::filesystem::path path = config_path();
    auto written =
        write_settings_file(path, write_settings_json(settings), holds_invalid_settings(path));
    if (!written) {
        // The held settings stay those of the file, so what runs is what the next start loads.
        std::string message = fmt::format("保存配置失败: {}", written.error());
        log::warn(kLogTarget, "{}", message);
        return Err{std::move(message)};
    }
    replace_settings(state, copy_settings(settings));
    log::info(kLogTarget, "配置已保存");
    return {};
}

}  // namespace zelvio
