/*
 * Works the folder paths out from the environment on every call and keeps nothing, so a changed
 * variable shows in the next call. A base folder is picked first, then the identifier is appended.
 */
#include "app-config/app_dirs.h"

#include <cstdlib>
#include <string>

#include "app-config/app_identity.h"

namespace zelvio::app_dirs {
namespace {

namespace fs = std::filesystem;

// Without HOME the path is empty, so base() yields a relative path such as ".config".
fs::path home() {
    const char* value = std::getenv("HOME");
    return value ? fs::path(value) : fs::path();
}

fs::path base(const char* variable, const char* below_home) {
    const char* value = std::getenv(variable);
    if (value && value[0] == '/') return fs::path(value);
    return home() / below_home;
}

fs::path own(const fs::path& base_dir) { return base_dir / std::string(identity::kIdentifier); }

}  // namespace

fs::path config_dir() { return own(base("XDG_CONFIG_HOME", ".config")); }
fs::path data_dir() { return own(base("XDG_DATA_HOME", ".local/share")); }
fs::path local_data_dir() { return data_dir(); }
fs::path cache_dir() { return own(base("XDG_CACHE_HOME", ".cache")); }
fs::path log_dir() { return local_data_dir() / "logs"; }
fs::path webview_data_dir() { return local_data_dir() / "webview"; }

}  // namespace zelvio::app_dirs
