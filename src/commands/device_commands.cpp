/*
 * Produces the JSON text with which the host answers queries about settings, monitors, audio
 * devices and the recording's state. Device and status data are first gathered into plain structs
 * and then written out by separate functions. A failed monitor or audio query comes back as an
 * error text instead of JSON.
 */
#include "commands/device_commands.h"

#include <fmt/format.h>

#include <chrono>

#include "commands/ipc.h"
#include "config/settings_json.h"
#include "lib/logging.h"
#include "recorder/monitors.h"

namespace zelvio {

std::string get_config(const AppState& app) { return write_settings_compact(current_settings(app)); }

Result<std::string> list_monitors_answer() {
    auto monitors = list_monitors();
    if (!monitors) return Err{monitors.error()};
    // The comma goes before each element but the first, so an empty list gives "[]".
    std::string out = "[";
    for (std::size_t i = 0; i < monitors->size(); ++i) {
        if (i > 0) out += ',';
        write_monitor_info((*monitors)[i], out);
    }
    out += ']';
    return out;
}

Result<std::string> get_monitor_info_answer(std::uint32_t id) {
    auto monitor = get_monitor_info(id);
    if (!monitor) return Err{monitor.error()};
    std::string out;
    write_monitor_info(*monitor, out);
    return out;
}

std::vector<AudioDeviceInfo> audio_device_infos(
    const std::vector<platform::AudioSourceInfo>& sources) {
    std::vector<AudioDeviceInfo> devices;
    std::uint32_t index = 0;
    for (const auto& source : sources) {
        // The number is taken before the filter, so a skipped source still uses one up: if the
        // second of three has no default format, the ids are 0 and 2. Each id thus remains the
        // position in `sources`.
        const std::uint32_t id = index++;
        if (!source.default_format) continue;
        devices.push_back({id, source.name ? *source.name : fmt::format("Audio Device {}", id),
                           source.default_format->sample_rate, source.default_format->channels});
    }
    return devices;
}

std::string write_audio_devices(const std::vector<AudioDeviceInfo>& devices) {
    std::string out = "[";
    for (std::size_t i = 0; i < devices.size(); ++i) {
        const auto& d = devices[i];
        if (i > 0) out += ',';
        // Doubled braces print as single ones. The name has no quotes in the pattern because
        // to_json_string supplies them along with the escaping.
        out += fmt::format("{{\"id\":{},\"name\":{},\"sample_rate\":{},\"channels\":{}}}", d.id,
                           to_json_string(d.name), d.sample_rate, d.channels);
    }
    out += ']';
    return out;
}

Result<std::string> get_audio_devices() {
    auto sources = platform::list_audio_sources();
    if (!sources) return Err{fmt::format("获取音频设备失败: {}", sources.error())};
    return write_audio_devices(audio_device_infos(*sources));
}

RecordingStatus recording_status(RecorderState& state) {
    // Zeroed first, so the elapsed time stays 0 when no start time is set.
    RecordingStatus status{};
    // The values are loaded one after another, not as one snapshot, so a change in between can
    // show in part.
    status.is_recording = state.is_recording.load();
    status.is_paused = state.is_paused.load();
    status.frame_count = state.segment_frames.load();
    if (auto started = state.started_at.get()) {
        const auto elapsed = std::chrono::steady_clock::now() - *started;
        // Truncates to whole seconds: 59.9 s counts as 59.
        const auto secs = std::chrono::duration_cast<std::chrono::seconds>(elapsed).count();
        // A negative count would become a huge number in the unsigned field, so it is reported as
        // 0.
        status.elapsed_secs = secs > 0 ? static_cast<std::uint64_t>(secs) : 0;
    }
    return status;
}

std::string write_recording_status(const RecordingStatus& status) {
    // fmt prints the booleans as true and false, which is already valid JSON.
    return fmt::format(R"({{"elapsedSecs":{},"frameCount":{},"isPaused":{},"isRecording":{}}})",
                       status.elapsed_secs, status.frame_count, status.is_paused,
                       status.is_recording);
}

void submit_annotation(std::string_view frame_data) {
    log::info("zelvio_lib::commands", "收到标注帧数据: {} bytes", frame_data.size());
}

}  // namespace zelvio
