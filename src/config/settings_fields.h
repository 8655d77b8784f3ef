/*
 * Ties each JSON name to a pointer to the RecordConfig member it fills, so one table serves name
 * lookup, array positions and the choice of a reader by type. A field's index in kSettingsFields
 * is how other code refers to it. The order of the alternatives in SettingsMember matters too:
 * is_required takes the first four (uint32_t, std::string, bool, float) as required and the
 * std::optional ones after them as not.
 */
#pragma once
// The record's fields as its JSON form lists them: name and member, in declaration order.

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <variant>

#include "config/record_config.h"

namespace zelvio {

using SettingsMember =
    std::variant<uint32_t RecordConfig::*, std::string RecordConfig::*, bool RecordConfig::*,
                 float RecordConfig::*, std::optional<CaptureRegion> RecordConfig::*,
                 std::optional<uint32_t> RecordConfig::*,
                 std::optional<std::string> RecordConfig::*>;

struct SettingsField {
    std::string_view name;
    SettingsMember member;
};

// Must equal the number of rows: too many rows do not compile, while too few leave trailing
// entries with an empty name and a null member.
inline constexpr size_t kSettingsFieldCount = 24;

inline constexpr std::array<SettingsField, kSettingsFieldCount> kSettingsFields{{
    {"fps", &RecordConfig::fps},
    {"bitrate_kbps", &RecordConfig::bitrate_kbps},
    {"codec", &RecordConfig::codec},
    {"capture_mode", &RecordConfig::capture_mode},
    {"capture_region", &RecordConfig::capture_region},
    {"monitor_id", &RecordConfig::monitor_id},
    {"resolution", &RecordConfig::resolution},
    {"record_system_audio", &RecordConfig::record_system_audio},
    {"record_microphone", &RecordConfig::record_microphone},
    {"record_webcam", &RecordConfig::record_webcam},
    {"webcam_pip", &RecordConfig::webcam_pip},
    {"pip_position", &RecordConfig::pip_position},
    {"pip_size", &RecordConfig::pip_size},
    {"enable_annotation", &RecordConfig::enable_annotation},
    {"enable_watermark", &RecordConfig::enable_watermark},
    {"watermark_text", &RecordConfig::watermark_text},
    {"output_dir", &RecordConfig::output_dir},
    {"output_format", &RecordConfig::output_format},
    {"segment_interval_min", &RecordConfig::segment_interval_min},
    {"scheduled_start", &RecordConfig::scheduled_start},
    {"scheduled_end", &RecordConfig::scheduled_end},
    {"hotkey_start", &RecordConfig::hotkey_start},
    {"hotkey_stop", &RecordConfig::hotkey_stop},
    {"hotkey_pause", &RecordConfig::hotkey_pause},
}};

// Index of "capture_region" in kSettingsFields, counted from 0; a row inserted before it shifts
// this value.
inline constexpr size_t kCaptureRegionField = 4;

// Every field but the four optional ones must be present in an object.
constexpr bool is_required(const SettingsField& field) { return field.member.index() < 4; }

}  // namespace zelvio
