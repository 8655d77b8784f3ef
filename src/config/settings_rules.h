#pragma once
// The rules both settings readers share: what each field accepts, and the failure texts.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "config/record_config.h"
#include "config/settings_fields.h"
#include "lib/result.h"

namespace zelvio {

// One JSON value as a rule sees it: a scalar with its value, a container by its kind only.
struct JsonToken {
    enum class Kind {
        null,
        boolean,
        unsigned_integer,
        signed_integer,
        floating,
        string,
        sequence,
        map,
        bytes
    };
    Kind kind = Kind::null;
    bool boolean = false;
    uint64_t unsigned_value = 0;
    int64_t signed_value = 0;
    double float_value = 0;
    std::string_view text;  // the string's content, escapes resolved
};

inline constexpr std::string_view kRecordName = "struct RecordConfig";
inline constexpr std::string_view kRecordArrayName = "struct RecordConfig with 24 elements";
inline constexpr std::string_view kRegionName = "a tuple of size 4";
inline constexpr std::string_view kFewerElements = "fewer elements in array";

// "null", "boolean `true`", "integer `5`", "floating point `1.5`", "string \"x\"", "sequence",
// "map".
std::string describe(const JsonToken& token);
std::string invalid_type(const JsonToken& found, std::string_view expected);
std::string invalid_length(size_t length, std::string_view expected);

// Reads element `position` (0 to 3) of the rectangle: left and top edge, width, height.
Result<void> read_region_element(CaptureRegion& region, size_t position, const JsonToken& token);

// Collects the fields of one record, refusing values by the field rules.
class RecordAssembler {
  public:
    // The field whose name is exactly `key`, case included.
    static std::optional<size_t> field_index(std::string_view key);

    bool seen(size_t index) const { return seen_[index]; }

    // Reads a value of field `index` given as one token. A sequence for the rectangle must be
    // read element by element by the caller and handed over with set_region.
    Result<void> set(size_t index, const JsonToken& token);
    void set_region(const CaptureRegion& region);

    // Fails with the first missing required field in declaration order. Optional fields that
    // never came are none.
    Result<void> check_complete() const;
    // The record, once check_complete passes; the assembler is spent afterwards.
    Result<RecordConfig> finish();

  private:
    RecordConfig record_{};
    std::array<bool, kSettingsFieldCount> seen_{};
};

}  // namespace zelvio
