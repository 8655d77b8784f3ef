// "fs": file access for the pages, limited to the application's own folders (grant table).
// Paths must be absolute; every command checks each path against the scope first.

#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <system_error>

#include "app-config/app_dirs.h"
#include "commands/ipc.h"
#include "shell/grant.h"
#include "shell/plugins/plugin_args.h"
#include "shell/plugins/plugins.h"

namespace zelvio::shell {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Returns the same path object the scope has judged, so the command bodies need not read the
// argument again.
Result<fs::path> scoped_path(const PluginCall& call, const FsScope& scope) {
    auto text = string_arg(call, "path");
    if (!text) return Err{text.error()};
    const fs::path path(*text);
    if (!scope.allows(path)) return Err{fmt::format("forbidden path: {}", *text)};
    return path;
}

// Binary mode keeps the bytes as they are. An empty file gives an empty string, not an error.
Result<std::string> read_whole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return Err{fmt::format("failed to open file at path: {}", path.string())};
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return Err{fmt::format("failed to read file at path: {}", path.string())};
    return bytes;
}

// File contents from the page: an array of byte values or a text.
Result<std::string> data_arg(const PluginCall& call) {
    const json* data = find_arg(call, "data");
    if (data == nullptr) return Err{plugin_arg_error(call, "data", "missing required key data")};
    if (data->is_string()) return data->get<std::string>();
    if (!data->is_array()) return Err{plugin_arg_error(call, "data", "expected bytes")};
    std::string bytes;
    bytes.reserve(data->size());
    for (const auto& b : *data) {
        // The JSON parser stores whole numbers from zero up as unsigned, so -1 and 1.5 fail the
        // first test and 256 fails the second. One bad element refuses the whole array.
        if (!b.is_number_unsigned() || b.get<uint64_t>() > 255) {
            return Err{plugin_arg_error(call, "data", "expected bytes")};
        }
        bytes.push_back(static_cast<char>(b.get<uint64_t>()));
    }
    return bytes;
}

// Lenient, unlike the argument readers: an absent option or one of another type counts as false,
// so "append": "yes" makes write_file replace the contents.
bool option(const PluginCall& call, const char* key) {
    const json* options = find_arg(call, "options");
    if (options == nullptr || !options->is_object()) return false;
    auto it = options->find(key);
    return it != options->end() && it->is_boolean() && it->get<bool>();
}

using Body = std::function<Result<json>(const PluginCall&, const fs::path&)>;

// Wraps a command body so that it runs only with an allowed path. The body returns a value or an
// error text and leaves the responder alone; the single answer is given here. Each closure shares
// ownership of the scope, which therefore outlives fs_plugin().
PluginCommand scoped(std::shared_ptr<const FsScope> scope, Body body) {
    return [scope, body](PluginCall& call) {
        auto path = scoped_path(call, *scope);
        if (!path) return call.responder.reject_text(path.error());
        auto answer = body(call, *path);
        if (!answer) return call.responder.reject_text(answer.error());
        call.responder.resolve(compact_json(*answer));
    };
}

}  // namespace

// The folders are passed by position, so their order has to match ScopeFolders.
ScopeFolders app_scope_folders() {
    return ScopeFolders{app_dirs::config_dir(), app_dirs::data_dir(), app_dirs::local_data_dir(),
                        app_dirs::cache_dir(),  app_dirs::log_dir(),  app_dirs::webview_data_dir()};
}

Plugin fs_plugin(const ScopeFolders& folders) {
    auto scope = std::make_shared<const FsScope>(folders);
    Plugin plugin;
    plugin.name = "fs";
    auto& c = plugin.commands;
    c["exists"] = scoped(scope, [](const PluginCall&, const fs::path& p) -> Result<json> {
        // With an error_code the call does not throw; a path that cannot be examined is answered
        // as false.
        std::error_code ec;
        return json(fs::exists(p, ec));
    });
    c["mkdir"] = scoped(scope, [](const PluginCall& call, const fs::path& p) -> Result<json> {
        std::error_code ec;
        if (option(call, "recursive")) {
            fs::create_directories(p, ec);
        } else if (!fs::create_directory(p, ec) && !ec) {
            ec = std::make_error_code(std::errc::file_exists);
        }
        if (ec)
            return Err{fmt::format("failed to create directory at path: {}: {}", p.string(),
                                   ec.message())};
        return json(nullptr);
    });
    c["read_dir"] = scoped(scope, [](const PluginCall&, const fs::path& p) -> Result<json> {
        std::error_code ec;
        json entries = json::array();
        // An error ends the loop just as the last entry does, so `ec` is tested again afterwards.
        // increment(ec) is used because ++ would throw.
        for (fs::directory_iterator it(p, ec), end; !ec && it != end; it.increment(ec)) {
            // Links are not followed: a link to a folder has isSymlink true and isDirectory false.
            const auto status = it->symlink_status();
            entries.push_back({{"name", it->path().filename().string()},
                               {"isDirectory", fs::is_directory(status)},
                               {"isFile", fs::is_regular_file(status)},
                               {"isSymlink", fs::is_symlink(status)}});
        }
        if (ec)
            return Err{
                fmt::format("failed to read directory at path: {}: {}", p.string(), ec.message())};
        return entries;
    });
    c["read_file"] = scoped(scope, [](const PluginCall&, const fs::path& p) -> Result<json> {
        auto bytes = read_whole(p);
        if (!bytes) return Err{bytes.error()};
        json out = json::array();
        // Reading through unsigned char keeps the values in 0 to 255; where char is signed, byte
        // 200 would otherwise come out as -56.
        for (unsigned char b : *bytes) out.push_back(b);
        return out;
    });
    c["read_text_file"] = scoped(scope, [](const PluginCall&, const fs::path& p) -> Result<json> {
        auto bytes = read_whole(p);
        if (!bytes) return Err{bytes.error()};
        return json(*bytes);
    });
    c["write_file"] = scoped(scope, [](const PluginCall& call, const fs::path& p) -> Result<json> {
        // Read before the file is opened, since opening truncates: refused data leaves the old
        // contents in place.
        auto data = data_arg(call);
        if (!data) return Err{data.error()};
        const auto mode =
            std::ios::binary | (option(call, "append") ? std::ios::app : std::ios::trunc);
        std::ofstream out(p, mode);
        out.write(data->data(), static_cast<std::streamsize>(data->size()));
        // Closing flushes the buffer, so a write error that shows up only then, such as a full
        // disk, is still caught by the test below.
        out.close();
        if (!out) return Err{fmt::format("failed to write file at path: {}", p.string())};
        return json(nullptr);
    });
    return plugin;
}

}  // namespace zelvio::shell
