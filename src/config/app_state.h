#pragma once
// The shared settings state and the settings file "config.json" in the folder "zelvio" of the
// user's settings folder.

#include <filesystem>
#include <mutex>

#include "config/record_config.h"
#include "lib/result.h"

namespace zelvio {

// The current settings of the running program: one record behind a mutex. Thread-safe; the
// lock is held only while a record is copied or swapped.
class AppState {
  public:
    AppState();  // holds default_settings()
    explicit AppState(RecordConfig initial);
    AppState(const AppState&) = delete;
    AppState& operator=(const AppState&) = delete;

    RecordConfig copy() const;
    void replace(RecordConfig next);

  private:
    mutable std::mutex mutex_;
    RecordConfig settings_;
};

// A copy of the held record.
RecordConfig current_settings(const AppState& state);

// Puts `next` in the place of the held record.
void replace_settings(AppState& state, RecordConfig next);

// The settings file's path; reads the environment on every call.
std::filesystem::path config_path();

// Start-up: loads the file into `state` when it holds a valid record (logging "配置已加载"),
// creates it with the held settings when it is missing, and leaves an unreadable or invalid
// file untouched.
void load_settings(AppState& state);

// Writes `settings` to the file (through a temporary file renamed over it, so a cut-short
// write never replaces the old file) and then into `state`. An existing file that holds no
// valid record is kept as "config.json.bad" first. When the file cannot be written, `state`
// keeps its record and the error is "保存配置失败: " with the system's reason.
Result<void> save_config(AppState& state, const RecordConfig& settings);

}  // namespace zelvio
