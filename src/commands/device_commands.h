#pragma once
// The host commands that answer questions of the web UI without changing anything, and the
// intake of annotation frames. Each answer is the compact JSON text the page receives.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "config/app_state.h"
#include "lib/result.h"
#include "platform/audio_input.h"
#include "recorder/recorder_state.h"

namespace zelvio {

// One audio input device as the web UI sees it; JSON members in field order.
struct AudioDeviceInfo {
    std::uint32_t id;  // position among the input devices of this listing
    std::string name;
    std::uint32_t sample_rate;  // in Hz
    std::uint32_t channels;
};

struct RecordingStatus {
    std::uint64_t elapsed_secs;  // whole seconds since the start, pauses included
    std::uint64_t frame_count;   // frames of the current segment
    bool is_paused;
    bool is_recording;
};

// The current settings as the compact settings object.
std::string get_config(const AppState& app);

// "[{…},…]" of every monitor. Error: "获取显示器列表失败: {}".
Result<std::string> list_monitors_answer();

// Errors: "获取显示器失败: {}", "显示器 #{} 不存在".
Result<std::string> get_monitor_info_answer(std::uint32_t id);

// Devices without a default format are left out; their index is used up all the same. A
// device whose name cannot be read is "Audio Device <index>".
std::vector<AudioDeviceInfo> audio_device_infos(
    const std::vector<platform::AudioSourceInfo>& sources);
std::string write_audio_devices(const std::vector<AudioDeviceInfo>& devices);

// Asks the sound system afresh. Error: "获取音频设备失败: {}".
Result<std::string> get_audio_devices();

// Reads the flags and the counter without a lock, then the start time under its own lock.
RecordingStatus recording_status(RecorderState& state);
// {"elapsedSecs":…,"frameCount":…,"isPaused":…,"isRecording":…}: keys in byte order.
std::string write_recording_status(const RecordingStatus& status);

// Logs the frame's size in bytes and drops it.
void submit_annotation(std::string_view frame_data);

}  // namespace zelvio
