/*
 * Builds the default record and copies records by value; `output_dir` is the one default taken
 * from the environment, the others are fixed.
 */
#include "config/record_config.h"

#include "config/platform_dirs.h"

namespace zelvio {

RecordConfig default_settings() {
    // The initialisers must follow the declaration order in RecordConfig. A field added there but
    // left out here still compiles and is value-initialised: a number starts at 0, a string empty.
    return RecordConfig{
        .fps = 30,
        .bitrate_kbps = 4000,
        .codec = "h264",
        .capture_mode = "region",
        .capture_region = std::nullopt,
        .monitor_id = std::nullopt,
        .resolution = "1080p",
        .record_system_audio = true,
        .record_microphone = false,
        .record_webcam = false,
        .webcam_pip = false,
        .pip_position = "bottom-right",
        .pip_size = 0.2f,
        .enable_annotation = true,
        .enable_watermark = false,
        .watermark_text = "Kavrel",
        .output_dir = default_output_dir(),
        .output_format = "mp4",
        .segment_interval_min = 5,
        .scheduled_start = std::nullopt,
        .scheduled_end = std::nullopt,
        .hotkey_start = "Ctrl+Shift+R",
        .hotkey_stop = "Ctrl+Shift+S",
        .hotkey_pause = "Ctrl+Shift+P",
    };
}

RecordConfig copy_settings(const RecordConfig& settings) {
    // Value semantics: std::string and std::optional copy their contents.
    return settings;
}

}  // namespace zelvio
