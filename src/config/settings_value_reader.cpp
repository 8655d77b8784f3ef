// Reading the record from an already parsed JSON value (the argument of save_config).
#include "config/settings_json.h"
#include "config/settings_rules.h"

namespace zelvio {
namespace {

using json = nlohmann::json;
using Kind = JsonToken::Kind;

// Scalars carry their value along. Arrays, objects and binary values carry only their kind, so
// their contents have to be read separately, as read_region does. The JSON parser stores 5 as
// number_unsigned and -5 as number_integer, hence the two integer kinds.
JsonToken token_of(const json& value) {
    JsonToken token;
    switch (value.type()) {
        case json::value_t::boolean:
            token.kind = Kind::boolean;
            token.boolean = value.get<bool>();
            break;
        case json::value_t::number_unsigned:
            token.kind = Kind::unsigned_integer;
            token.unsigned_value = value.get<uint64_t>();
            break;
        case json::value_t::number_integer:
            token.kind = Kind::signed_integer;
            token.signed_value = value.get<int64_t>();
            break;
        case json::value_t::number_float:
            token.kind = Kind::floating;
            token.float_value = value.get<double>();
            break;
        case json::value_t::string:
            token.kind = Kind::string;
            token.text = value.get_ref<const std::string&>();
            break;
        case json::value_t::array:
            token.kind = Kind::sequence;
            break;
        case json::value_t::object:
            token.kind = Kind::map;
            break;
        case json::value_t::binary:
            token.kind = Kind::bytes;
            break;
        // Takes in JSON null and also the library's discarded state.
        default:
            token.kind = Kind::null;
            break;
    }
    return token;
}

// Needs exactly four elements and reads them in order before looking for extra ones. [10, 20]
// fails at i = 2 with a length of 2, while in a five-element array a refused element among the
// first four is reported ahead of the excess length.
Result<void> read_region(RecordAssembler& record, const json& array) {
    CaptureRegion region{};
    for (size_t i = 0; i < 4; ++i) {
        if (i >= array.size()) {
            return Err{invalid_length(i, kRegionName)};
        }
        if (auto read = read_region_element(region, i, token_of(array[i])); !read) {
            return read;
        }
    }
    if (array.size() > 4) {
        return Err{invalid_length(array.size(), kFewerElements)};
    }
    // Reached only when all four elements were accepted, so a half-read region never gets into the
    // record.
    record.set_region(region);
    return {};
}

// Only an array in the region field needs its elements read here. Any other value, including null
// for that field, goes to the record as a single token.
Result<void> read_field(RecordAssembler& record, size_t index, const json& value) {
    if (index == kCaptureRegionField && value.is_array()) {
        return read_region(record, value);
    }
    return record.set(index, token_of(value));
}

}  // namespace

Result<RecordConfig> read_settings_value(const nlohmann::json& value) {
    RecordAssembler record;
    if (value.is_object()) {
        // The parsed object holds its members in key order, so the first refused member in
        // key order is the one reported.
        for (const auto& [key, member] : value.items()) {
            // Tests whether an index was found, not its value, so field 0 passes. Members with
            // unknown names are skipped without their values being read.
            if (auto index = RecordAssembler::field_index(key)) {
                if (auto read = read_field(record, *index, member); !read) {
                    return Err{read.error()};
                }
            }
        }
        return record.finish();
    }
    if (value.is_array()) {
        // In the array form position alone names the field: element i is field i. A short array
        // fails at its first missing index, after the elements before it were read.
        for (size_t i = 0; i < kSettingsFieldCount; ++i) {
            if (i >= value.size()) {
                return Err{invalid_length(i, kRecordArrayName)};
            }
            if (auto read = read_field(record, i, value[i]); !read) {
                return Err{read.error()};
            }
        }
        if (value.size() > kSettingsFieldCount) {
            return Err{invalid_length(value.size(), kFewerElements)};
        }
        return record.finish();
    }
    return Err{invalid_type(token_of(value), kRecordName)};
}

}  // namespace zelvio
