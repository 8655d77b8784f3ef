/*
 * Gathers the identity constants, window list, content policy and asset set into one AppContext,
 * and turns the icon compiled in as a Qt resource into tightly packed RGBA rows. The icon is the
 * only step that can fail here, and its error ends in a warning rather than reaching the caller.
 */
#include "app-config/app_context.h"

#include <QImage>

#include <cstring>

#include "app-config/app_identity.h"
#include "lib/logging.h"

namespace zelvio {
namespace {

// The size the shell asks for; the icon set picks its nearest image and scales it.
constexpr int kLargeIconSize = 32;

}  // namespace

Result<WindowIcon> load_window_icon_resource() {
    QImage image(":/zelvio/icons/32x32.png");
    if (image.isNull()) return Err{"the application icon resource could not be read"};
    if (image.width() != kLargeIconSize || image.height() != kLargeIconSize) {
        // Ignoring the aspect ratio makes the result exactly 32 x 32 even when the source is not
        // square.
        image = image.scaled(kLargeIconSize, kLargeIconSize, Qt::IgnoreAspectRatio,
                             Qt::SmoothTransformation);
    }
    image = image.convertToFormat(QImage::Format_RGBA8888);
    WindowIcon icon;
    icon.width = static_cast<std::uint32_t>(image.width());
    icon.height = static_cast<std::uint32_t>(image.height());
    icon.rgba.resize(std::size_t(icon.width) * icon.height * 4);
    // Copied row by row because QImage rows have a stride of their own while the target has no
    // gaps: row 1 starts at byte 1 * 32 * 4 = 128.
    for (int y = 0; y < image.height(); ++y) {
        std::memcpy(icon.rgba.data() + std::size_t(y) * icon.width * 4, image.constScanLine(y),
                    std::size_t(icon.width) * 4);
    }
    return icon;
}

AppContext build_app_context(const AssetSet& assets) {
    AppContext context;
    context.identity = {std::string(identity::kProductName), std::string(identity::kVersion),
                        std::string(identity::kIdentifier)};
    context.windows = app_windows();
    context.csp = content_security_policy();
    context.assets = assets;
    auto icon = load_window_icon_resource();
    if (icon.has_value()) {
        context.default_window_icon = std::move(*icon);
    } else {
        log::warn("shell",
                  "failed to load the default window icon from the application icon resource: {}",
                  icon.error());
    }
    return context;
}

}  // namespace zelvio
