#pragma once
// The application's own folders, named after its identifier, on the XDG base folders
// (an XDG variable counts only when it holds an absolute path; else the folder under $HOME).
// Nothing is created here. Thread-safe (reads the environment only).

#include <filesystem>

namespace zelvio::app_dirs {

std::filesystem::path config_dir();      // $XDG_CONFIG_HOME/com.qvtd.zelvio
std::filesystem::path data_dir();        // $XDG_DATA_HOME/com.qvtd.zelvio
std::filesystem::path local_data_dir();  // the same folder as data_dir on Linux
std::filesystem::path cache_dir();       // $XDG_CACHE_HOME/com.qvtd.zelvio
std::filesystem::path log_dir();         // local_data_dir()/logs

// Where the webview keeps its own storage (local storage, cookies, caches): below
// local_data_dir(), and outside what the pages may touch through the file plug-in.
std::filesystem::path webview_data_dir();  // local_data_dir()/webview

}  // namespace zelvio::app_dirs
