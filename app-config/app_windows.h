#pragma once
// The two windows of the application, as the shell creates them at the first turn of its
// event loop. Sizes are logical pixels (the shell scales them by the screen's scale factor).

#include <optional>
#include <string>
#include <vector>

namespace zelvio {

struct WindowConfig {
    std::string label;
    // Path and fragment of the page in the embedded set, e.g. "index.html#annotation".
    std::string page;
    // Nothing: the shell's default title.
    std::optional<std::string> title;
    int width = 800;
    int height = 600;
    bool centered = false;
    bool resizable = true;
    bool focused = true;
    bool visible = true;
    bool decorations = true;
    bool transparent = false;
    bool always_on_top = false;
    bool skip_taskbar = false;
    bool shadow = true;
};

// `main` first, then `annotation`: the order of creation.
const std::vector<WindowConfig>& app_windows();

}  // namespace zelvio
