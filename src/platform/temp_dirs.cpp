/*
 * Picks temporary roots, prepares a per-user folder under one, and answers questions about file
 * systems. The root functions without arguments read TMPDIR and pass it to the overloads that take
 * it, so the choice itself depends on the argument alone. Folder preparation creates first and
 * inspects afterwards, so a new folder and an old one pass the same checks. Failures there come
 * back as text, while the file system queries answer with an empty optional.
 */
#include "platform/temp_dirs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

namespace zelvio {
namespace {

std::string system_text(int error) { return std::system_category().message(error); }

std::filesystem::path root_or(const char* tmpdir, const char* fallback) {
    // An empty value counts as unset: an empty root would make the paths joined to it relative to
    // the current folder.
    if (tmpdir != nullptr && *tmpdir != '\0') {
        return tmpdir;
    }
    return fallback;
}

}  // namespace

std::filesystem::path large_temp_root(const char* tmpdir) { return root_or(tmpdir, "/var/tmp"); }

std::filesystem::path small_temp_root(const char* tmpdir) { return root_or(tmpdir, "/tmp"); }

std::filesystem::path large_temp_root() { return large_temp_root(std::getenv("TMPDIR")); }

std::filesystem::path small_temp_root() { return small_temp_root(std::getenv("TMPDIR")); }

Result<std::filesystem::path> private_temp_dir(const std::filesystem::path& parent,
                                               const std::string& name) {
    const uid_t uid = ::geteuid();
    const std::filesystem::path dir = parent / (name + "-" + std::to_string(uid));
    const std::string text = dir.string();
    std::error_code ec;
    // The result in ec is not looked at: if the parent is still missing, the mkdir below fails and
    // its errno is reported.
    std::filesystem::create_directories(parent, ec);
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        return Err{text + ": " + system_text(errno)};
    }
    struct stat info {};
    // lstat describes a symlink itself; stat would report the type and owner of its target, and
    // the link check could never match.
    if (::lstat(dir.c_str(), &info) != 0) {
        return Err{text + ": " + system_text(errno)};
    }
    if (S_ISLNK(info.st_mode)) {
        return Err{text + ": 是符号链接，拒绝使用"};
    }
    if (!S_ISDIR(info.st_mode)) {
        return Err{text + ": 不是文件夹"};
    }
    if (info.st_uid != uid) {
        return Err{text + ": 属于其他用户 (uid " + std::to_string(info.st_uid) + ")，拒绝使用"};
    }
    // Any group or other bit counts: 0755 & 077 is 055, so the mode is narrowed, while 0700 gives
    // 0 and is left alone.
    if ((info.st_mode & 077) != 0) {
        // Opened without following links, so the mode change lands on the folder just checked.
        const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            return Err{text + ": " + system_text(errno)};
        }
        const int rc = ::fchmod(fd, 0700);
        // Saved before close, which may overwrite errno.
        const int error = errno;
        ::close(fd);
        if (rc != 0) {
            return Err{text + ": " + system_text(error)};
        }
    }
    return dir;
}

namespace {

// The device of `path` or of its nearest existing parent.
std::optional<dev_t> device_of(std::filesystem::path path) {
    path = path.lexically_normal();
    if (path.empty()) {
        path = ".";
    }
    while (true) {
        struct stat info {};
        if (::stat(path.c_str(), &info) == 0) {
            return info.st_dev;
        }
        // Only a missing component sends the search upwards; another error, such as EACCES, ends
        // it without an answer.
        if (errno != ENOENT && errno != ENOTDIR) {
            return std::nullopt;
        }
        // The root is its own parent here, which ends the loop below.
        const std::filesystem::path parent = path.has_relative_path() ? path.parent_path() : path;
        if (parent == path || parent.empty()) {
            return std::nullopt;
        }
        path = parent;
    }
}

}  // namespace

std::optional<bool> same_file_system(const std::filesystem::path& a,
                                     const std::filesystem::path& b) {
    const auto da = device_of(a);
    const auto db = device_of(b);
    if (!da || !db) {
        return std::nullopt;
    }
    return *da == *db;
}

std::optional<SpaceInfo> file_system_space(const std::filesystem::path& path) {
    struct statvfs info {};
    if (::statvfs(path.c_str(), &info) != 0) {
        return std::nullopt;
    }
    // Widened before multiplying, so the product is 64-bit even where the block count is narrower:
    // 1000 blocks of 4096 bytes give 4096000.
    return SpaceInfo{static_cast<uint64_t>(info.f_bavail) * info.f_frsize,
                     static_cast<uint64_t>(info.f_blocks) * info.f_frsize};
}

}  // namespace zelvio
