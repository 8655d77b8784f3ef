/*
 * Answers three questions for the pages' requests: whether a window may run a plug-in command,
 * whether a path lies in the file-system scope, and whether a URL may be opened. The answers come
 * from constant tables in grant_table, matched by two small recursive glob matchers. FsScope turns
 * its table entries into a literal folder plus a wildcard rest once, in its constructor, and later
 * puts each asked path through the same normalisation, so that both sides can be compared as plain
 * text. Nothing here changes after construction, so concurrent calls need no lock.
 */
#include "shell/grant.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <span>
#include <system_error>

#include "app-config/grant_table.h"

namespace zelvio {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kPluginPrefix = "plugin:";

// Wildcards of path entries: "**" crosses "/", "*" does not.
bool path_glob(std::string_view pattern, std::string_view text) {
    if (pattern.empty()) return text.empty();
    if (pattern.starts_with("**")) {
        const std::string_view rest = pattern.substr(2);
        for (size_t i = 0; i <= text.size(); ++i) {
            if (path_glob(rest, text.substr(i))) return true;
        }
        return false;
    }
    if (pattern.front() == '*') {
        const std::string_view rest = pattern.substr(1);
        for (size_t i = 0; i <= text.size(); ++i) {
            if (path_glob(rest, text.substr(i))) return true;
            if (i < text.size() && text[i] == '/') break;
        }
        return false;
    }
    return !text.empty() && text.front() == pattern.front() &&
           path_glob(pattern.substr(1), text.substr(1));
}

// The absolute form the scope compares: "." and ".." resolved, the links of the existing part
// followed, no trailing separator. With `keep_last`, a link as the last component stays the
// name it is; "." or ".." as the last component name no file, so they are resolved.
std::optional<std::string> comparable(const fs::path& path, bool keep_last = false) {
    if (!path.is_absolute()) return std::nullopt;
    // The system would stop at the NUL; the text on both sides of it means nothing to it.
    if (path.native().find('\0') != std::string::npos) return std::nullopt;
    std::error_code ec;
    const std::string& native = path.native();
    // "/a/b//" becomes "/a/b", so that filename() gives "b" and not an empty name. For "/" the
    // search finds nothing, npos + 1 wraps to 0, and max() keeps the one slash.
    const fs::path trimmed(native.substr(0, std::max<size_t>(1, native.find_last_not_of('/') + 1)));
    const fs::path name = trimmed.filename();
    fs::path resolved;
    if (keep_last && !name.empty() && name != "." && name != "..") {
        resolved = fs::weakly_canonical(trimmed.parent_path(), ec);
        if (ec) resolved = trimmed.parent_path().lexically_normal();
        resolved /= name;
    } else {
        resolved = fs::weakly_canonical(trimmed, ec);
        if (ec) resolved = trimmed.lexically_normal();
    }
    std::string text = resolved.lexically_normal().string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

std::vector<FsScope::Pattern> compile(const ScopeFolders& folders,
                                      std::span<const std::string_view> entries) {
    const std::pair<std::string_view, const fs::path*> variables[] = {
        {"$APPCONFIG", &folders.app_config},
        {"$APPDATA", &folders.app_data},
        {"$APPLOCALDATA", &folders.app_local_data},
        {"$APPCACHE", &folders.app_cache},
        {"$APPLOG", &folders.app_log},
        {"$WEBVIEWDATA", &folders.webview_data},
    };
    std::vector<FsScope::Pattern> out;
    for (std::string_view entry : entries) {
        for (const auto& [name, folder] : variables) {
            // "$APPDATA" must not claim "$APPDATAX": the name ends at "/" or at the end.
            if (!entry.starts_with(name)) continue;
            const std::string_view rest = entry.substr(name.size());
            if (!rest.empty() && rest.front() != '/') continue;
            // The folder is resolved like the paths compared with it later. If a link on the way
            // to it were kept, a resolved path would not start with this text.
            if (auto base = comparable(*folder)) out.push_back({*base, std::string(rest)});
            break;
        }
    }
    return out;
}

bool matches(const FsScope::Pattern& p, std::string_view path) {
    // The prefix test alone would let "/d/app" claim "/d/apple". The rest prevents that: it is
    // empty or begins with "/", and "le" matches neither.
    if (!path.starts_with(p.folder)) return false;
    return path_glob(p.rest, path.substr(p.folder.size()));
}

}  // namespace

bool is_plugin_command(std::string_view command) { return command.starts_with(kPluginPrefix); }

bool glob_match(std::string_view pattern, std::string_view text) {
    if (pattern.empty()) return text.empty();
    if (pattern.front() == '*') {
        // Unlike the path matcher, "*" runs across "/" here.
        for (size_t i = 0; i <= text.size(); ++i) {
            if (glob_match(pattern.substr(1), text.substr(i))) return true;
        }
        return false;
    }
    return !text.empty() && text.front() == pattern.front() &&
           glob_match(pattern.substr(1), text.substr(1));
}

Result<void> check_grant(std::string_view command, std::string_view label, bool own_page) {
    const auto& commands = grant_table::kCommands;
    // The whole key is compared, without wildcards. The checks run from command to page to label,
    // and the first that fails chooses the error text.
    if (std::find(commands.begin(), commands.end(), command) == commands.end()) {
        return Err{fmt::format("{} not allowed: no permission grants this command", command)};
    }
    if (!own_page) {
        return Err{
            fmt::format("{} not allowed: only the program's own pages are granted it", command)};
    }
    for (std::string_view pattern : grant_table::kWindowLabels) {
        if (glob_match(pattern, label)) return {};
    }
    return Err{fmt::format("{} not allowed on window `{}`", command, label)};
}

FsScope::FsScope(const ScopeFolders& folders)
    : allow_(compile(folders, grant_table::kFsAllow)),
      deny_(compile(folders, grant_table::kFsDeny)) {}

bool FsScope::allows(const fs::path& path) const { return resolve(path).has_value(); }

std::optional<fs::path> FsScope::resolve(const fs::path& path, LastLink last) const {
    const auto text = comparable(path, last == LastLink::keep);
    if (!text) return std::nullopt;
    // Deny entries are tested first, so one match refuses the path whatever the allow entries say.
    // With an empty allow list nothing passes.
    for (const auto& p : deny_) {
        if (matches(p, *text)) return std::nullopt;
    }
    if (std::none_of(allow_.begin(), allow_.end(),
                     [&](const Pattern& p) { return matches(p, *text); })) {
        return std::nullopt;
    }
    return fs::path(*text);
}

bool opener_allows(std::string_view url) {
    // A pattern must cover the whole URL as given, not just its beginning, unless it ends in "*".
    return std::any_of(grant_table::kOpenerAllow.begin(), grant_table::kOpenerAllow.end(),
                       [&](std::string_view p) { return glob_match(p, url); });
}

}  // namespace zelvio
