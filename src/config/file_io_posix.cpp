// POSIX file work: open/write/fsync/rename, so a settings file is either the old or the new one.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "config/file_io.h"

namespace zelvio {
namespace {

std::string error_text(int error) { return std::strerror(error); }

// Makes a rename last through a power cut by flushing the folder that holds the entry. Failures
// are ignored, because the rename itself has already taken effect.
void sync_folder(const std::filesystem::path& folder) {
    const int fd =
        ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

}  // namespace

FileRead read_whole_file(const std::filesystem::path& path, size_t max_bytes) {
    // A link is followed, so a settings file kept elsewhere and linked here still loads; what
    // it leads to is judged by the opened descriptor, not by the path, which may change
    // meanwhile. O_NONBLOCK keeps the open of a FIFO from waiting for a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return {errno == ENOENT ? FileRead::Status::missing : FileRead::Status::failed, {}};
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) ||
        static_cast<uintmax_t>(info.st_size) > max_bytes) {
        ::close(fd);
        return {FileRead::Status::failed, {}};
    }
    std::string text;
    text.reserve(static_cast<size_t>(info.st_size));
    char buffer[16384];
    for (;;) {
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        // The file can grow after fstat; past the bound it is refused all the same.
        if (count < 0 || text.size() + static_cast<size_t>(count) > max_bytes) {
            ::close(fd);
            return {FileRead::Status::failed, {}};
        }
        if (count == 0) {
            break;
        }
        text.append(buffer, static_cast<size_t>(count));
    }
    ::close(fd);
    return {FileRead::Status::ok, std::move(text)};
}

Result<std::filesystem::path> write_temp_file_beside(const std::filesystem::path& target,
                                                     std::string_view text) {
    static std::atomic<unsigned> counter{0};
    std::filesystem::path temp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        // Process id and counter keep names apart between processes and threads: "config.json" in
        // process 4711 first gives "config.json.tmp-4711-0". O_EXCL refuses a name that exists,
        // and the loop then tries the next number.
        temp = target;
        temp += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) {
            return Err{error_text(errno)};
        }
    }
    if (fd < 0) {
        return Err{error_text(EEXIST)};
    }
    const char* data = text.data();
    size_t left = text.size();
    int failure = 0;
    // A short write moves `data` on by what was taken, and an interrupted one is repeated
    // unchanged.
    while (left > 0 && failure == 0) {
        const ssize_t count = ::write(fd, data, left);
        if (count < 0 && errno != EINTR) {
            failure = errno;
        } else if (count > 0) {
            data += count;
            left -= static_cast<size_t>(count);
        }
    }
    // The content must be on the disk before the caller renames the file over the target, or a
    // crash could leave the new name with incomplete content.
    if (failure == 0 && ::fsync(fd) != 0) {
        failure = errno;
    }
    // Closes after a failure too, but keeps the first error as the one reported.
    if (::close(fd) != 0 && failure == 0) {
        failure = errno;
    }
    if (failure != 0) {
        ::unlink(temp.c_str());
        return Err{error_text(failure)};
    }
    return temp;
}

Result<void> rename_over(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) {
        return Err{error_text(errno)};
    }
    sync_folder(to.parent_path());
    return {};
}

}  // namespace zelvio
