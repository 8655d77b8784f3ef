#pragma once
// The commands of the "fs" plug-in on their own, without a window: each takes the named
// arguments a page sent and answers JSON or the error text the page receives.
//
// A path is refused when it holds a NUL byte, before anything else. Otherwise the scope
// resolves it once, and the command works on that resolved path and no other: it is opened
// folder by folder without following links, so a link put in since the check fails the
// command instead of leading out of the scope. Creating and writing never go through a link
// as the last component.

#include <nlohmann/json.hpp>
#include <string_view>
#include <vector>

#include "lib/result.h"
#include "shell/grant.h"

namespace zelvio::shell {

// exists, mkdir, read_dir, read_file, read_text_file, write_file.
std::vector<std::string_view> fs_command_names();

// Runs the command `name` of the plug-in; `key` is the whole command key for error texts
// ("plugin:fs|write_file"). An unknown name is answered with an error.
Result<nlohmann::json> run_fs_command(const FsScope& scope, std::string_view name,
                                      std::string_view key, const nlohmann::json& args);

}  // namespace zelvio::shell
