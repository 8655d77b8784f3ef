#pragma once

// The monitors that can be recorded, as the web UI sees them.

#include <cstdint>
#include <string>
#include <vector>

#include "lib/result.h"
#include "platform/screen_capture.h"

namespace zelvio {

// One monitor for the web UI. Its `id` is its position in the monitor list, which is asked
// afresh every time, so an id stays meaningful only while the monitors stay as they are.
struct MonitorInfo {
    uint32_t id = 0;
    std::string name;     // empty when the name cannot be read
    int32_t x = 0;        // left edge on the desktop, logical pixels
    int32_t y = 0;        // top edge on the desktop, logical pixels
    uint32_t width = 0;   // logical pixels
    uint32_t height = 0;  // logical pixels
};

struct LogicalSize {
    uint32_t width;
    uint32_t height;
};

struct LogicalOrigin {
    int32_t x;
    int32_t y;
};

// The physical size divided by the monitor's scale factor in double precision, truncated;
// a negative or undefined result gives 0, one beyond 32 bits gives 4294967295. Never fails.
LogicalSize monitor_logical_size(const ScreenMonitor& monitor);

// The monitor's top-left corner on the desktop in the same logical pixels as its size: each
// physical coordinate divided by the scale factor in double precision, truncated toward zero;
// an undefined result gives 0, one beyond 32 bits the nearest signed 32-bit value. The web UI
// multiplies it back to find the monitor's pixels under a region drawn on it. Never fails.
LogicalOrigin monitor_logical_origin(const ScreenMonitor& monitor);

// Appends the compact JSON object of `info`, members in field order, no white space.
void write_monitor_info(const MonitorInfo& info, std::string& out);

// list_monitors and get_monitor_info are thread-safe (each thread has its own connection).

// Every monitor of a fresh list, in list order, with ids from 0.
// Error: "获取显示器列表失败: {}" with the capture layer's reason.
Result<std::vector<MonitorInfo>> list_monitors();

// The monitor at position `id` of a fresh list.
// Errors: "获取显示器失败: {}" with the capture layer's reason, "显示器 #{} 不存在".
Result<MonitorInfo> get_monitor_info(uint32_t id);

}  // namespace zelvio
