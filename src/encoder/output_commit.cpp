#include "encoder/output_commit.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

namespace zelvio {
namespace {

namespace fs = std::filesystem;

// Leading dot: hidden from the user's file browser; the suffix keeps it from reading as a
// video or picture file.
constexpr std::string_view kTemporaryPrefix = ".zelvio-";
constexpr std::string_view kTemporarySuffix = ".partial";

std::string errno_text(int error) {
    return std::error_code(error, std::generic_category()).message();
}

Result<void> sync_fd_of(const fs::path& path, int flags) {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0) {
        return Err{errno_text(errno)};
    }
    const int synced = ::fsync(fd);
    const int error = errno;
    ::close(fd);
    // Some file systems cannot sync a folder; the rename is then as durable as they allow.
    if (synced != 0 && !(flags & O_DIRECTORY && (error == EINVAL || error == EROFS))) {
        return Err{errno_text(error)};
    }
    return {};
}

fs::path folder_of(const fs::path& file) {
    const fs::path parent = file.parent_path();
    return parent.empty() ? fs::path(".") : parent;
}

}  // namespace

bool is_temporary_output_name(std::string_view file_name) {
    return file_name.starts_with(kTemporaryPrefix) && file_name.ends_with(kTemporarySuffix);
}

Result<fs::path> reserve_temporary_output(const fs::path& final_path) {
    std::string name =
        folder_of(final_path) / (std::string(kTemporaryPrefix) + final_path.filename().native() +
                                 "-XXXXXX" + std::string(kTemporarySuffix));
    const int fd = ::mkostemps(name.data(), static_cast<int>(kTemporarySuffix.size()), O_CLOEXEC);
    if (fd < 0) {
        return Err{errno_text(errno)};
    }
    ::close(fd);
    return fs::path(name);
}

Result<void> commit_output(const fs::path& temporary, const fs::path& final_path, bool replace) {
    auto fail = [&temporary](std::string reason) -> Result<void> {
        discard_output(temporary);
        return Err{std::move(reason)};
    };
    if (auto synced = sync_fd_of(temporary, O_RDONLY); !synced) {
        return fail(synced.error());
    }
    if (replace) {
        if (::rename(temporary.c_str(), final_path.c_str()) != 0) {
            return fail(errno_text(errno));
        }
    } else if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, final_path.c_str(),
                           RENAME_NOREPLACE) != 0) {
        const int error = errno;
        if (error != EINVAL && error != ENOSYS) {
            return fail(errno_text(error));
        }
        // A file system without the atomic form: the check and the rename are two steps.
        std::error_code ec;
        if (fs::exists(final_path, ec) || ec) {
            return fail(errno_text(EEXIST));
        }
        if (::rename(temporary.c_str(), final_path.c_str()) != 0) {
            return fail(errno_text(errno));
        }
    }
    // The file is complete under its name either way; a folder that cannot be synced only
    // leaves its survival of a power cut to the file system.
    (void)sync_fd_of(folder_of(final_path), O_RDONLY | O_DIRECTORY);
    return {};
}

void discard_output(const fs::path& temporary) noexcept {
    std::error_code ignored;
    fs::remove(temporary, ignored);
}

}  // namespace zelvio
