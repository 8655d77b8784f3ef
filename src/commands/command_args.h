#pragma once
// Taking a command's named arguments from a request payload. A failure is the whole refusal
// text the page receives: "invalid args `<key>` for command `<command>`: <reason>".

#include <cstdint>
#include <string>
#include <string_view>

#include "commands/ipc.h"
#include "config/record_config.h"
#include "lib/result.h"

namespace zelvio {

// A JSON string.
Result<std::string> take_text_arg(const CommandRequest& request, std::string_view key);

// A JSON integer from 0 to 4294967295; fractions, negative and larger numbers are refused.
Result<std::uint32_t> take_u32_arg(const CommandRequest& request, std::string_view key);

// A settings object, as the settings reader accepts it.
Result<RecordConfig> take_settings_arg(const CommandRequest& request, std::string_view key);

// The refusal text for `reason`.
std::string invalid_args_text(std::string_view key, std::string_view command,
                              std::string_view reason);

}  // namespace zelvio
