#pragma once
// Who the program is: the names and the version the shell, the web UI and the updater use.

#include <string_view>

namespace zelvio::identity {

inline constexpr std::string_view kProductName = "Kavrel Zelvio";
inline constexpr std::string_view kVersion = "1.0.3";
inline constexpr int kVersionMajor = 1;
inline constexpr int kVersionMinor = 0;
inline constexpr int kVersionPatch = 3;
// Reverse-domain name; the application's own folders are named after it (app_dirs.h).
inline constexpr std::string_view kIdentifier = "com.qvtd.zelvio";
inline constexpr std::string_view kDescription = "Kavrel Zelvio - 屏幕录制工具";
inline constexpr std::string_view kPackageName = "zelvio";

}  // namespace zelvio::identity
