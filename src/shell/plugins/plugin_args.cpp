/*
 * Looks arguments up by name and checks their JSON type, turning a mismatch into the page's error
 * text. The typed readers all go through find_arg, which treats arguments that are not an object
 * as having no members.
 */
#include "shell/plugins/plugin_args.h"

#include <limits>

namespace zelvio::shell {

using nlohmann::json;

// The pointer refers into call.args and is valid only while those stay unchanged.
const json* find_arg(const PluginCall& call, std::string_view key) {
    if (!call.args.is_object()) return nullptr;
    auto it = call.args.find(key);
    return it == call.args.end() ? nullptr : &*it;
}

Result<std::string> string_arg(const PluginCall& call, std::string_view key) {
    const json* value = find_arg(call, key);
    if (value == nullptr) {
        return Err{plugin_arg_error(call, key, "missing required key " + std::string(key))};
    }
    // A null counts as present here and is refused, whereas the readers with a fallback accept it.
    if (!value->is_string()) return Err{plugin_arg_error(call, key, "expected a string")};
    return value->get<std::string>();
}

Result<bool> bool_arg(const PluginCall& call, std::string_view key, bool fallback) {
    const json* value = find_arg(call, key);
    if (value == nullptr || value->is_null()) return fallback;
    if (!value->is_boolean()) return Err{plugin_arg_error(call, key, "expected a boolean")};
    return value->get<bool>();
}

Result<int> int_arg(const PluginCall& call, std::string_view key, int fallback) {
    const json* value = find_arg(call, key);
    if (value == nullptr || value->is_null()) return fallback;
    if (!value->is_number_integer()) return Err{plugin_arg_error(call, key, "expected an integer")};
    const auto n = value->get<int64_t>();
    // Checked at 64 bits before narrowing: 3000000000 is refused, not wrapped.
    if (n < std::numeric_limits<int>::min() || n > std::numeric_limits<int>::max()) {
        return Err{plugin_arg_error(call, key, "out of range")};
    }
    return static_cast<int>(n);
}

}  // namespace zelvio::shell
