// Linux: the settings live in the XDG configuration folder, the output on the desktop.
#include <cstdlib>
#include <optional>
#include <string_view>

#include "config/path_join.h"
#include "config/platform_dirs.h"
#include "config/utf8.h"

namespace zelvio {
namespace {

// An environment value that is missing or not valid UTF-8 counts as unset.
std::optional<std::string> env_text(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || !is_valid_utf8(value)) {
        return std::nullopt;
    }
    return std::string(value);
}

}  // namespace

char path_separator() { return '/'; }

std::string settings_base_dir() {
    // An empty XDG_CONFIG_HOME means "use the default" by the XDG rules.
    if (auto xdg = env_text("XDG_CONFIG_HOME"); xdg && !xdg->empty()) {
        return *xdg;
    }
    if (auto home = env_text("HOME")) {
        return join_path(*home, ".config", path_separator());
    }
    return ".";
}

std::string default_output_dir() {
    if (auto home = env_text("HOME")) {
        return *home + "/Desktop/Kavrel";
    }
    return "Kavrel";
}

}  // namespace zelvio
