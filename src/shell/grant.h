#pragma once
// The permission check for the pages' requests to the shell's plug-ins ("plugin:<name>|<cmd>"),
// and the two scopes that limit the file-system plug-in and the URL opener. Thread-safe.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/result.h"

namespace zelvio {

// True for a command key of a plug-in; such requests need a grant, host commands do not.
bool is_plugin_command(std::string_view command);

// Decides whether the page in window `label` may run the plug-in command `command`.
// `own_page` tells whether the page was served from the program's own embedded set.
// The error is the text the page receives.
Result<void> check_grant(std::string_view command, std::string_view label, bool own_page);

// Glob match where "*" stands for any run of characters (labels, URLs).
bool glob_match(std::string_view pattern, std::string_view text);

// The folders the file-system scope's variables stand for.
struct ScopeFolders {
    std::filesystem::path app_config, app_data, app_local_data, app_cache, app_log, webview_data;
};

class FsScope {
  public:
    explicit FsScope(const ScopeFolders& folders);
    // True when `path` (absolute; "." and ".." are resolved, as are symbolic links of its
    // existing part) matches an allow entry and no deny entry. Relative paths never pass, nor
    // do paths that hold a NUL byte.
    bool allows(const std::filesystem::path& path) const;

    // Whether a symbolic link as the last component is resolved too (reading) or left as the
    // name it is (creating and writing, which then refuse to go through a link).
    enum class LastLink { follow, keep };

    // The form of `path` that the scope compared, when it passes: absolute, without "." or
    // "..", links resolved as `last` says. A command uses this path and no other, so what it
    // touches is what was checked.
    std::optional<std::filesystem::path> resolve(const std::filesystem::path& path,
                                                 LastLink last = LastLink::follow) const;

    // A scope entry with its folder variable replaced: the folder is taken literally, only the
    // rest of the entry may hold wildcards ("*" within one path component, "**" across them).
    struct Pattern {
        std::string folder;
        std::string rest;
    };

  private:
    std::vector<Pattern> allow_, deny_;
};

// True when the URL opener may open `url`.
bool opener_allows(std::string_view url);

}  // namespace zelvio
