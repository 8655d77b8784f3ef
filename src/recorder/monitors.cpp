/*
 * Turns the capture layer's monitor list into the records the web UI gets. Both queries fetch the
 * list anew through the calling thread's capture object, then build each record by dividing
 * physical pixels by the scale factor. No state is kept here, so an id is just an index, valid for
 * the list fetched in that same call.
 */
#include "recorder/monitors.h"

#include <fmt/format.h>

#include <cmath>
#include <limits>

#include "config/json_text.h"

namespace zelvio {
namespace {

// The range checks come before the cast because converting a NaN or out-of-range double to an
// integer is undefined behaviour. A scale factor of 0 thus ends as 4294967295, or as 0 for a zero
// size.
uint32_t truncate_to_u32(double value) {
    if (std::isnan(value) || value <= 0) return 0;
    if (value >= 4294967296.0) return 4294967295u;
    return static_cast<uint32_t>(value);
}

int32_t truncate_to_i32(double value) {
    if (std::isnan(value)) return 0;
    if (value >= 2147483647.0) return std::numeric_limits<int32_t>::max();
    if (value <= -2147483648.0) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(value);
}

MonitorInfo make_info(uint32_t id, const ScreenMonitor& monitor) {
    const LogicalOrigin origin = monitor_logical_origin(monitor);
    const LogicalSize size = monitor_logical_size(monitor);
    return MonitorInfo{id, monitor.name.value_or(""), origin.x, origin.y, size.width, size.height};
}

Result<std::vector<ScreenMonitor>> fresh_monitor_list() {
    auto capture = thread_screen_capture();
    if (!capture) return Err{capture.error()};
    return (*capture)->monitors();
}

}  // namespace

// For example, 2560 pixels at scale 1.5 give 1706.67, stored as 1706.
LogicalSize monitor_logical_size(const ScreenMonitor& monitor) {
    const double scale = monitor.scale_factor;
    return {truncate_to_u32(static_cast<double>(monitor.area.width) / scale),
            truncate_to_u32(static_cast<double>(monitor.area.height) / scale)};
}

LogicalOrigin monitor_logical_origin(const ScreenMonitor& monitor) {
    const double scale = monitor.scale_factor;
    return {truncate_to_i32(static_cast<double>(monitor.area.x) / scale),
            truncate_to_i32(static_cast<double>(monitor.area.y) / scale)};
}

void write_monitor_info(const MonitorInfo& info, std::string& out) {
    // Doubled braces are fmt's escape for literal ones; only the name needs JSON escaping, as the
    // other fields are integers.
    out += fmt::format("{{\"id\":{},\"name\":", info.id);
    append_json_string(out, info.name);
    out += fmt::format(",\"x\":{},\"y\":{},\"width\":{},\"height\":{}}}", info.x, info.y,
                       info.width, info.height);
}

Result<std::vector<MonitorInfo>> list_monitors() {
    auto monitors = fresh_monitor_list();
    if (!monitors) return Err{fmt::format("获取显示器列表失败: {}", monitors.error())};
    std::vector<MonitorInfo> infos;
    infos.reserve(monitors->size());
    for (size_t i = 0; i < monitors->size(); ++i) {
        infos.push_back(make_info(static_cast<uint32_t>(i), (*monitors)[i]));
    }
    return infos;
}

Result<MonitorInfo> get_monitor_info(uint32_t id) {
    auto monitors = fresh_monitor_list();
    if (!monitors) return Err{fmt::format("获取显示器失败: {}", monitors.error())};
    if (id >= monitors->size()) return Err{fmt::format("显示器 #{} 不存在", id)};
    return make_info(id, (*monitors)[id]);
}

}  // namespace zelvio
