/*
 * Turns a settings record into JSON text, either indented by two spaces or with no whitespace
 * between tokens. Both public functions run the same loop over kSettingsFields, so that table
 * alone decides which fields appear, under which names and in what order. Each table entry holds a
 * pointer to a record member, and the pointer's type selects how the value is written. Empty
 * optionals are written as null rather than left out, so every listed field is present in the
 * output.
 */
#include <cmath>
#include <string>

#include "config/json_text.h"
#include "config/settings_fields.h"
#include "config/settings_json.h"

namespace zelvio {
namespace {

// Merges several lambdas into one callable whose overloads std::visit chooses between by argument
// type. A member type in the field variant that no lambda accepts stops the build.
template <class... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};

// The indents are fixed for a region that sits directly in the top-level object: elements at four
// spaces, the closing bracket at two. Compact output looks like [10,20,640,480].
void append_region(std::string& out, const CaptureRegion& region, bool indented) {
    const std::string values[] = {std::to_string(region.x), std::to_string(region.y),
                                  std::to_string(region.width), std::to_string(region.height)};
    out += '[';
    for (size_t i = 0; i < 4; ++i) {
        if (i > 0) {
            out += ',';
        }
        if (indented) {
            out += "\n    ";
        }
        out += values[i];
    }
    out += indented ? "\n  ]" : "]";
}

std::string write_record(const RecordConfig& settings, bool indented) {
    std::string out = indented ? "{\n" : "{";
    bool first = true;
    for (const SettingsField& field : kSettingsFields) {
        // The separator goes before every field but the first, which leaves no trailing comma, as
        // JSON forbids one.
        if (!first) {
            out += indented ? ",\n" : ",";
        }
        first = false;
        if (indented) {
            out += "  ";
        }
        append_json_string(out, field.name);
        out += indented ? ": " : ":";
        std::visit(Overloaded{
                       [&](uint32_t RecordConfig::*m) { out += std::to_string(settings.*m); },
                       [&](bool RecordConfig::*m) { out += settings.*m ? "true" : "false"; },
                       [&](std::string RecordConfig::*m) { append_json_string(out, settings.*m); },
                       [&](float RecordConfig::*m) {
                           const float value = settings.*m;
                           // JSON has no literal for NaN or infinity, so such a value becomes
                           // null.
                           out += std::isfinite(value) ? shortest_float_text(value) : "null";
                       },
                       [&](std::optional<CaptureRegion> RecordConfig::*m) {
                           if (const auto& region = settings.*m) {
                               append_region(out, *region, indented);
                           } else {
                               out += "null";
                           }
                       },
                       [&](std::optional<uint32_t> RecordConfig::*m) {
                           const auto& value = settings.*m;
                           // Tests presence, not value: a stored 0 is written as 0.
                           out += value ? std::to_string(*value) : "null";
                       },
                       [&](std::optional<std::string> RecordConfig::*m) {
                           if (const auto& value = settings.*m) {
                               append_json_string(out, *value);
                           } else {
                               out += "null";
                           }
                       },
                   },
                   field.member);
    }
    out += indented ? "\n}" : "}";
    return out;
}

}  // namespace

std::string write_settings_json(const RecordConfig& settings) {
    return write_record(settings, true);
}

std::string write_settings_compact(const RecordConfig& settings) {
    return write_record(settings, false);
}

}  // namespace zelvio
