#pragma once
// The settings record: every option of a recording, the output folder, the timer's clock
// times and the hotkeys. A plain value; each reader decides what a value means to it.

#include <cstdint>
#include <optional>
#include <string>

namespace zelvio {

// Crop rectangle in pixels of the captured monitor image.
struct CaptureRegion {
    int32_t x;
    int32_t y;
    uint32_t width;
    uint32_t height;

    friend bool operator==(const CaptureRegion&, const CaptureRegion&) = default;
};

// Fields in the order of the record's JSON form; each field's name is its JSON key.
struct RecordConfig {
    uint32_t fps;
    uint32_t bitrate_kbps;
    std::string codec;
    std::string capture_mode;
    std::optional<CaptureRegion> capture_region;
    std::optional<uint32_t> monitor_id;
    std::string resolution;
    bool record_system_audio;
    bool record_microphone;
    bool record_webcam;
    bool webcam_pip;
    std::string pip_position;
    float pip_size;
    bool enable_annotation;
    bool enable_watermark;
    std::string watermark_text;
    std::string output_dir;
    std::string output_format;
    uint32_t segment_interval_min;  // minutes; 0 means one file for the whole recording
    std::optional<std::string> scheduled_start;  // local "HH:MM"
    std::optional<std::string> scheduled_end;    // local "HH:MM"
    std::string hotkey_start;
    std::string hotkey_stop;
    std::string hotkey_pause;

    friend bool operator==(const RecordConfig&, const RecordConfig&) = default;
};

// The defaults; reads the user's home folder (for `output_dir`) at the moment of the call.
RecordConfig default_settings();

// An independent copy: shares no storage with its source.
RecordConfig copy_settings(const RecordConfig& settings);

}  // namespace zelvio
