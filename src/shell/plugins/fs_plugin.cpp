// "fs": file access for the pages, limited to the application's own folders (grant table).
// Paths must be absolute; every command checks each path against the scope first.

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <utility>
#include <variant>

#include "app-config/app_dirs.h"
#include "commands/command_args.h"
#include "commands/ipc.h"
#include "lib/path_check.h"
#include "lib/write_all.h"
#include "shell/grant.h"
#include "shell/plugins/fs_commands.h"
#include "shell/plugins/plugin_args.h"
#include "shell/plugins/plugins.h"

namespace zelvio::shell {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::string errno_text(int error) {
    return std::error_code(error, std::generic_category()).message();
}

// Sole owner of one file descriptor; -1 means none. It can be moved but not copied, since two
// owners would close the same number twice.
class Fd {
  public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            // The descriptor held so far is closed before the new one is taken. The folder walks
            // rely on this: each step down closes the folder above.
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

  private:
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    int fd_;
};

// A failure of the system, with its error number, for the caller to word.
struct SysError {
    int error;
};
// Holds either the value or the error. Callers look for SysError first and only then take the
// value out.
template <typename T>
using Sys = std::variant<T, SysError>;

// Opens the folder `dir` (absolute, as the scope resolved it: no links in it) one component
// at a time, following no link; one that has appeared since the check fails the walk.
Sys<Fd> open_folder(const fs::path& dir) {
    // O_PATH gives a handle that only serves as the starting point for the next *at call, so the
    // folders on the way need search permission but not read permission.
    Fd fd(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0) return SysError{errno};
    for (const auto& part : dir.relative_path()) {
        if (part.empty()) continue;
        // O_DIRECTORY is needed beside O_NOFOLLOW: with O_PATH and O_NOFOLLOW alone, a link would
        // itself be opened instead of refused. Together they make the call fail on a link.
        Fd next(::openat(fd.get(), part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        // The number is copied out of errno before the destructors run, whose close() could change
        // it.
        if (next.get() < 0) return SysError{errno};
        fd = std::move(next);
    }
    return fd;
}

// The folder holding `path`, opened, and the name of `path` in it.
struct Target {
    Fd folder;
    std::string name;
};

Sys<Target> target_of(const fs::path& path) {
    // "/a/b" gives the folder "/a" and the name "b". The root has no parent to open and no name,
    // so it is addressed as "." inside itself.
    const bool root = !path.has_relative_path();
    auto folder = open_folder(root ? path : path.parent_path());
    if (auto* e = std::get_if<SysError>(&folder)) return *e;
    return Target{std::move(std::get<Fd>(folder)), root ? "." : path.filename().string()};
}

// Opens `path` with `flags`; never through a link as its last component.
Sys<Fd> open_at(const fs::path& path, int flags, mode_t mode = 0) {
    auto target = target_of(path);
    if (auto* e = std::get_if<SysError>(&target)) return *e;
    const auto& t = std::get<Target>(target);
    // O_NOFOLLOW covers only the last component; the ones before it were already walked link-free
    // by open_folder.
    Fd fd(::openat(t.folder.get(), t.name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode));
    if (fd.get() < 0) return SysError{errno};
    return fd;
}

// A command's view of its request.
struct Request {
    std::string_view key;
    const json& args;

    const json* find(std::string_view name) const {
        // Arguments that are not an object count as having no members, so a required one is then
        // reported as missing.
        if (!args.is_object()) return nullptr;
        auto it = args.find(name);
        return it == args.end() ? nullptr : &*it;
    }
    std::string arg_error(std::string_view name, std::string_view reason) const {
        return invalid_args_text(name, key, reason);
    }
    // Only a JSON true switches an option on; a missing key, 1 or "true" all read as false.
    bool option(const char* name) const {
        const json* options = find("options");
        if (options == nullptr || !options->is_object()) return false;
        auto it = options->find(name);
        return it != options->end() && it->is_boolean() && it->get<bool>();
    }
};

// The page's path: refused when it holds a NUL byte, then resolved by the scope.
Result<fs::path> scoped_path(const Request& request, const FsScope& scope, FsScope::LastLink last) {
    const json* value = request.find("path");
    if (value == nullptr) return Err{request.arg_error("path", "missing required key path")};
    if (!value->is_string()) return Err{request.arg_error("path", "expected a string")};
    const std::string& text = value->get_ref<const std::string&>();
    if (auto clean = refuse_nul_path(text); !clean) return Err{clean.error()};
    // `last` comes from the command's table row and decides whether a link at the end is replaced
    // by its target before the scope compares the path.
    auto resolved = scope.resolve(fs::path(text), last);
    // The message repeats the path as the page sent it, not the resolved form.
    if (!resolved) return Err{fmt::format("forbidden path: {}", text)};
    return std::move(*resolved);
}

Result<std::string> read_whole(const fs::path& path) {
    auto opened = open_at(path, O_RDONLY);
    if (auto* e = std::get_if<SysError>(&opened)) {
        return Err{fmt::format("failed to open file at path: {}: {}", path.string(),
                               errno_text(e->error))};
    }
    const Fd fd = std::move(std::get<Fd>(opened));
    std::string bytes;
    char chunk[65536];
    // Reads until read() reports the end instead of trusting a size asked for beforehand, so a
    // file that grows or shrinks meanwhile is still read to its end. The whole content is held in
    // memory.
    for (;;) {
        const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
        if (n == 0) break;
        if (n < 0) {
            // A signal interrupted the call before any byte arrived; trying again loses nothing.
            if (errno == EINTR) continue;
            return Err{fmt::format("failed to read file at path: {}: {}", path.string(),
                                   errno_text(errno))};
        }
        bytes.append(chunk, static_cast<size_t>(n));
    }
    return bytes;
}

// File contents from the page: an array of byte values or a text.
Result<std::string> data_arg(const Request& request) {
    const json* data = request.find("data");
    if (data == nullptr) return Err{request.arg_error("data", "missing required key data")};
    if (data->is_string()) return data->get<std::string>();
    if (!data->is_array()) return Err{request.arg_error("data", "expected bytes")};
    std::string bytes;
    bytes.reserve(data->size());
    for (const auto& b : *data) {
        // The JSON parser stores non-negative whole numbers as unsigned, so 0 to 255 pass while
        // -1, 1.5 and 256 are refused. One bad element refuses the whole array.
        if (!b.is_number_unsigned() || b.get<uint64_t>() > 255) {
            return Err{request.arg_error("data", "expected bytes")};
        }
        bytes.push_back(static_cast<char>(b.get<uint64_t>()));
    }
    return bytes;
}

// A failure to reach or inspect the target, such as a missing parent folder, answers false and not
// an error. Only a path refused earlier by scoped_path is an error.
Result<json> exists(const Request&, const fs::path& p) {
    auto target = target_of(p);
    if (auto* t = std::get_if<Target>(&target)) {
        // The scope resolved every link that leads somewhere; one left here leads nowhere (or
        // appeared since the check), and names no file.
        struct stat st {};
        const bool found =
            ::fstatat(t->folder.get(), t->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
        return json(found && !S_ISLNK(st.st_mode));
    }
    return json(false);
}

Result<json> make_dir(const Request& request, const fs::path& p) {
    auto failed = [&](int error) -> Result<json> {
        return Err{fmt::format("failed to create directory at path: {}: {}", p.string(),
                               errno_text(error))};
    };
    // Without `recursive` exactly one folder is made: a missing parent or an existing name is an
    // error. With it, folders that already exist are accepted, the last one included.
    if (!request.option("recursive")) {
        auto target = target_of(p);
        if (auto* e = std::get_if<SysError>(&target)) return failed(e->error);
        const auto& t = std::get<Target>(target);
        if (::mkdirat(t.folder.get(), t.name.c_str(), 0777) != 0) return failed(errno);
        return json(nullptr);
    }
    // Each missing folder is made in the one opened before it, so the chain stays the
    // resolved path even if a link appears on the way.
    Fd fd(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0) return failed(errno);
    for (const auto& part : p.relative_path()) {
        if (part.empty()) continue;
        const int flags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
        Fd next(::openat(fd.get(), part.c_str(), flags));
        // With only /d/app present, "/d/app/x/y" opens d and app, then makes and opens x, then y
        // inside it. Any error but ENOENT, such as a link or a file in the way, ends the walk
        // below.
        if (next.get() < 0 && errno == ENOENT) {
            // EEXIST means something else created the name since the failed open. That is no
            // failure yet: the second open, with the same flags, decides whether it is a real
            // folder.
            if (::mkdirat(fd.get(), part.c_str(), 0777) != 0 && errno != EEXIST)
                return failed(errno);
            next = Fd(::openat(fd.get(), part.c_str(), flags));
        }
        if (next.get() < 0) return failed(errno);
        fd = std::move(next);
    }
    return json(nullptr);
}

Result<json> read_dir(const Request&, const fs::path& p) {
    auto failed = [&](int error) -> Result<json> {
        return Err{
            fmt::format("failed to read directory at path: {}: {}", p.string(), errno_text(error))};
    };
    // Listing needs a readable descriptor; an O_PATH handle, as used for the walk, cannot be read
    // from.
    auto opened = open_at(p, O_RDONLY | O_DIRECTORY);
    if (auto* e = std::get_if<SysError>(&opened)) return failed(e->error);
    DIR* dir = ::fdopendir(std::get<Fd>(opened).get());
    // When fdopendir fails it has not taken the descriptor, so the Fd still closes it. That is why
    // release() comes only after this test.
    if (dir == nullptr) return failed(errno);
    std::get<Fd>(opened).release();  // the stream owns it now
    std::unique_ptr<DIR, int (*)(DIR*)> stream(dir, ::closedir);
    json entries = json::array();
    // readdir returns null both at the end and on failure, and only errno tells them apart. It
    // must be zero before each call, so it is cleared again at the end of the loop body, after
    // fstatat may have set it.
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        struct stat st {};
        // An entry that vanishes between the listing and this call stays in the answer with all
        // three flags false. A link is reported as a link, not as what it points to.
        const bool known = ::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0;
        entries.push_back({{"name", std::string(name)},
                           {"isDirectory", known && S_ISDIR(st.st_mode)},
                           {"isFile", known && S_ISREG(st.st_mode)},
                           {"isSymlink", known && S_ISLNK(st.st_mode)}});
        errno = 0;
    }
    if (errno != 0) return failed(errno);
    return entries;
}

Result<json> read_file(const Request&, const fs::path& p) {
    auto bytes = read_whole(p);
    if (!bytes) return Err{bytes.error()};
    json out = json::array();
    // The unsigned type matters: as a signed char, the byte 0xFF would become -1 instead of 255.
    // The resulting array has the form data_arg accepts.
    for (unsigned char b : *bytes) out.push_back(b);
    return out;
}

Result<json> read_text_file(const Request&, const fs::path& p) {
    auto bytes = read_whole(p);
    if (!bytes) return Err{bytes.error()};
    return json(*bytes);
}

Result<json> write_file(const Request& request, const fs::path& p) {
    // The data is checked before the file is opened, because opening with O_TRUNC already empties
    // it: a request with bad data must leave the old content alone.
    auto data = data_arg(request);
    if (!data) return Err{data.error()};
    // Either way a missing file is created. `append` keeps the old content and adds at the end;
    // otherwise the new data replaces it.
    const int flags = O_WRONLY | O_CREAT | (request.option("append") ? O_APPEND : O_TRUNC);
    auto opened = open_at(p, flags, 0666);
    if (auto* e = std::get_if<SysError>(&opened)) {
        return Err{
            fmt::format("failed to write file at path: {}: {}", p.string(), errno_text(e->error))};
    }
    // The descriptor is closed by hand below to see the result of close(). release() gives up
    // ownership first, or the destructor would close the same number again, which another thread
    // may have been given by then.
    Fd fd = std::move(std::get<Fd>(opened));
    int error = write_all(fd.get(), data->data(), data->size());
    // A failed close can be the first word of a failed write (a full disk, a network folder).
    if (::close(fd.release()) != 0 && error == 0) error = errno;
    if (error != 0) {
        return Err{
            fmt::format("failed to write file at path: {}: {}", p.string(), errno_text(error))};
    }
    return json(nullptr);
}

// Ties a command name to its treatment of a final link and to its body. A body gets a path that
// has already passed the scope and must use that one, not the "path" argument.
struct Command {
    std::string_view name;
    FsScope::LastLink last;
    Result<json> (*body)(const Request&, const fs::path&);
};

// Reading commands follow a final link, so its target is what the scope judges. The two that
// create keep the name as it is, and a link there makes them fail. A row added here is also
// registered with the plug-in, since fs_command_names reads the same table.
constexpr Command kCommands[] = {
    {"exists", FsScope::LastLink::follow, exists},
    {"mkdir", FsScope::LastLink::keep, make_dir},
    {"read_dir", FsScope::LastLink::follow, read_dir},
    {"read_file", FsScope::LastLink::follow, read_file},
    {"read_text_file", FsScope::LastLink::follow, read_text_file},
    {"write_file", FsScope::LastLink::keep, write_file},
};

}  // namespace

std::vector<std::string_view> fs_command_names() {
    std::vector<std::string_view> names;
    for (const auto& c : kCommands) names.push_back(c.name);
    return names;
}

Result<json> run_fs_command(const FsScope& scope, std::string_view name, std::string_view key,
                            const json& args) {
    for (const auto& c : kCommands) {
        if (c.name != name) continue;
        const Request request{key, args};
        // The path is judged before the body runs, so a forbidden path is reported ahead of, say,
        // bad file data.
        auto path = scoped_path(request, scope, c.last);
        if (!path) return Err{path.error()};
        return c.body(request, *path);
    }
    return Err{fmt::format("Command {} not found", key)};
}

ScopeFolders app_scope_folders() {
    // The values are matched to the fields of ScopeFolders by position alone. All are paths, so
    // two swapped ones would still compile and point the scope variables at the wrong folders.
    return ScopeFolders{app_dirs::config_dir(), app_dirs::data_dir(), app_dirs::local_data_dir(),
                        app_dirs::cache_dir(),  app_dirs::log_dir(),  app_dirs::webview_data_dir()};
}

Plugin fs_plugin(const ScopeFolders& folders) {
    // One scope, built once, is shared by the command closures and lives as long as the last of
    // them. The captured `name` may stay a view because it refers to a literal in kCommands.
    auto scope = std::make_shared<const FsScope>(folders);
    Plugin plugin;
    plugin.name = "fs";
    for (std::string_view name : fs_command_names()) {
        plugin.commands[std::string(name)] = [scope, name](PluginCall& call) {
            auto answer = run_fs_command(*scope, name, call.command, call.args);
            if (!answer) return call.responder.reject_text(answer.error());
            call.responder.resolve(compact_json(*answer));
        };
    }
    return plugin;
}

}  // namespace zelvio::shell
