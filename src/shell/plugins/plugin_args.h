#pragma once
// Reading the named arguments of a plug-in command. Each reader answers the value or the error
// text the page receives.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "lib/result.h"
#include "shell/plugin.h"

namespace zelvio::shell {

// The member `key` of the arguments, or null when it is absent.
const nlohmann::json* find_arg(const PluginCall& call, std::string_view key);

Result<std::string> string_arg(const PluginCall& call, std::string_view key);
// Absent or null: `fallback`.
Result<bool> bool_arg(const PluginCall& call, std::string_view key, bool fallback);
Result<int> int_arg(const PluginCall& call, std::string_view key, int fallback);

}  // namespace zelvio::shell
