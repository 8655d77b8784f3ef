// "window": what the pages do with the two windows (show, hide, focus, full screen) and the
// read-only queries. The window is named by the `label` argument, else it is the caller's.

#include <QtGui/qguiapplication_platform.h>
#include <fmt/format.h>

#include <QGuiApplication>
#include <QRect>
#include <cmath>

#include "commands/ipc.h"
#include "lib/logging.h"
#include "platform/compositing_manager.h"
#include "shell/app.h"
#include "shell/plugins/plugin_args.h"
#include "shell/plugins/plugins.h"
#include "shell/web_window.h"

namespace zelvio::shell {
namespace {

using nlohmann::json;

Result<WebWindow*> target_window(const PluginCall& call) {
    const json* label = find_arg(call, "label");
    if (label == nullptr || label->is_null()) return &call.window;
    if (!label->is_string()) return Err{plugin_arg_error(call, "label", "expected a string")};
    WebWindow* window = call.app.window(label->get<std::string>());
    if (window == nullptr)
        return Err{fmt::format("window not found: {}", label->get<std::string>())};
    return window;
}

using Change = Result<void> (*)(const PluginCall&, WebWindow&);
using Query = json (*)(WebWindow&);

PluginCommand change(Change body) {
    return [body](PluginCall& call) {
        auto window = target_window(call);
        if (!window) return call.responder.reject_text(window.error());
        auto done = body(call, **window);
        if (!done) return call.responder.reject_text(done.error());
        call.responder.resolve("null");
    };
}

PluginCommand query(Query body) {
    return [body](PluginCall& call) {
        auto window = target_window(call);
        if (!window) return call.responder.reject_text(window.error());
        call.responder.resolve(compact_json(body(**window)));
    };
}

// Without a compositing manager X paints a translucent window opaque: a full-screen overlay
// would black out the whole screen, swallow every click and be all the recording shows. The
// screen is asked on every show, since a compositing manager can come and go at any time.
Result<void> show(WebWindow& window) {
    if (window.config().transparent) {
        auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
        // Other platforms than X11 always composite.
        if (x11 != nullptr) {
            auto running = compositing_manager_running(x11->connection(),
                                                       static_cast<std::uint32_t>(window.winId()));
            if (!running || !*running) {
                const std::string reason = running ? "屏幕没有运行合成管理器" : running.error();
                // The page only logs the refusal to its console; this is the line a user sees.
                log::warn("zelvio_lib", "不显示透明窗口 {}: {}", window.label(), reason);
                if (!running) {
                    return Err{fmt::format("无法确认屏幕是否有合成管理器，不能显示绘图标注窗口: {}",
                                           running.error())};
                }
                return Err{"屏幕没有运行合成管理器，无法显示透明的绘图标注窗口"};
            }
        }
    }
    return window.show_window();
}

int physical(int logical, double ratio) { return static_cast<int>(std::lround(logical * ratio)); }

json position(QPoint p, double ratio) {
    return json{{"x", physical(p.x(), ratio)}, {"y", physical(p.y(), ratio)}};
}

json size(QSize s, double ratio) {
    return json{{"width", physical(s.width(), ratio)}, {"height", physical(s.height(), ratio)}};
}

}  // namespace

Plugin window_plugin() {
    Plugin plugin;
    plugin.name = "window";
    auto& c = plugin.commands;
    c["show"] = change([](const PluginCall&, WebWindow& w) { return show(w); });
    c["hide"] = change([](const PluginCall&, WebWindow& w) { return w.hide_window(); });
    c["set_focus"] = change([](const PluginCall&, WebWindow& w) { return w.set_focus(); });
    c["set_fullscreen"] = change([](const PluginCall& call, WebWindow& w) -> Result<void> {
        const json* value = find_arg(call, "value");
        if (value == nullptr || !value->is_boolean()) {
            return Err{plugin_arg_error(call, "value", "expected a boolean")};
        }
        return w.set_fullscreen(value->get<bool>());
    });

    c["is_visible"] = query([](WebWindow& w) { return json(w.is_visible()); });
    c["is_fullscreen"] = query([](WebWindow& w) { return json(w.is_fullscreen()); });
    c["is_focused"] = query([](WebWindow& w) { return json(w.isActiveWindow()); });
    c["is_maximized"] = query([](WebWindow& w) { return json(w.isMaximized()); });
    c["is_minimized"] = query([](WebWindow& w) { return json(w.isMinimized()); });
    c["is_enabled"] = query([](WebWindow& w) { return json(w.isEnabled()); });
    c["is_decorated"] = query(
        [](WebWindow& w) { return json(!w.windowFlags().testFlag(Qt::FramelessWindowHint)); });
    c["is_resizable"] = query([](WebWindow& w) { return json(w.config().resizable); });
    c["is_always_on_top"] = query(
        [](WebWindow& w) { return json(w.windowFlags().testFlag(Qt::WindowStaysOnTopHint)); });
    c["title"] = query([](WebWindow& w) { return json(w.windowTitle().toStdString()); });
    c["scale_factor"] = query([](WebWindow& w) { return json(w.scale_factor()); });
    c["inner_position"] = query([](WebWindow& w) {
        const QPoint p = w.inner_position();
        return json{{"x", p.x()}, {"y", p.y()}};
    });
    c["outer_position"] =
        query([](WebWindow& w) { return position(w.frameGeometry().topLeft(), w.scale_factor()); });
    c["inner_size"] = query([](WebWindow& w) { return size(w.size(), w.scale_factor()); });
    c["outer_size"] =
        query([](WebWindow& w) { return size(w.frameGeometry().size(), w.scale_factor()); });
    return plugin;
}

}  // namespace zelvio::shell
