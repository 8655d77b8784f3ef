#pragma once
// The application context: the fixed description the shell is built from. Built once at
// start-up (on the context thread) and read-only afterwards.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app-config/app_windows.h"
#include "app-config/content_policy.h"
#include "app-config/web_assets.h"
#include "lib/result.h"

namespace zelvio {

// Rows from the top, 4 bytes a pixel: red, green, blue, alpha (not premultiplied).
struct WindowIcon {
    std::vector<std::uint8_t> rgba;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

struct AppIdentity {
    std::string product_name;
    std::string version;
    std::string identifier;
};

struct AppContext {
    AppIdentity identity;
    std::vector<WindowConfig> windows;
    std::vector<CspDirective> csp;
    std::optional<WindowIcon> default_window_icon;
    AssetSet assets;
};

// The program's window icon from the icon set compiled into it, at the large-icon size
// (32 px). Thread-safe.
Result<WindowIcon> load_window_icon_resource();

// Never fails on its constant data; an icon that cannot be loaded is logged (target
// "shell", so the default filter hides it) and leaves the context without one.
AppContext build_app_context(const AssetSet& assets);

}  // namespace zelvio
