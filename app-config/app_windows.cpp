/*
 * Builds the window list once, on the first call, and returns a reference to that same static
 * vector from then on. C++ makes this initialisation thread-safe. Fields that are not set here
 * keep the defaults of WindowConfig.
 */
#include "app-config/app_windows.h"

#include "app-config/app_identity.h"

namespace zelvio {

const std::vector<WindowConfig>& app_windows() {
    static const std::vector<WindowConfig> windows = [] {
        WindowConfig main;
        main.label = "main";
        main.page = "index.html";
        main.title = std::string(identity::kProductName);
        main.width = 480;
        main.height = 720;
        main.centered = true;

        WindowConfig annotation;
        annotation.label = "annotation";
        // Same document as the main window; only the fragment differs.
        annotation.page = "index.html#annotation";
        annotation.width = 800;
        annotation.height = 600;
        annotation.resizable = false;
        annotation.focused = false;
        annotation.visible = false;
        annotation.decorations = false;
        annotation.transparent = true;
        annotation.always_on_top = true;
        annotation.skip_taskbar = true;
        return std::vector<WindowConfig>{main, annotation};
    }();
    return windows;
}

}  // namespace zelvio
