#pragma once
// The settings record as JSON: one object, a member per field in declaration order (an array
// of the 24 values in that order is read too).

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "config/record_config.h"
#include "lib/result.h"

namespace zelvio {

// Reads a JSON text: members in the order of the text, repeated members refused, nothing but
// white space after the value. Failure texts end in " at line L column C".
Result<RecordConfig> read_settings_json(std::string_view text);

// Reads an already parsed value (its object members in key order, each key once). The failure
// texts are the bare rule texts, such as "invalid type: string \"30\", expected u32".
Result<RecordConfig> read_settings_value(const nlohmann::json& value);

// The indented form of the settings file: two-space indent, line feeds, no final line feed.
std::string write_settings_json(const RecordConfig& settings);

// The same members with no white space at all (the answer of get_config).
std::string write_settings_compact(const RecordConfig& settings);

}  // namespace zelvio
