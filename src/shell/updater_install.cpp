/*
 * Replaces the program file by writing the new contents to a temporary file beside it and renaming
 * that over the old one. The order is write, set permissions, flush, close, rename; a failure in
 * any of these removes the temporary file and leaves the program file in place.
 */
#include "shell/updater_install.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace zelvio {
namespace {

std::string system_error_text(int error) { return std::strerror(error); }

// write may take only a part: if it accepts 6 of 10 bytes, the loop sends the remaining 4. An
// interrupted call is repeated.
Result<void> write_all(int fd, std::string_view contents) {
    while (!contents.empty()) {
        const ssize_t n = ::write(fd, contents.data(), contents.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return Err{system_error_text(errno)};
        }
        contents.remove_prefix(static_cast<size_t>(n));
    }
    return {};
}

}  // namespace

Result<void> replace_program_file(const std::filesystem::path& program_file,
                                  std::string_view contents) {
    const std::filesystem::path folder = program_file.parent_path();
    // The same folder normally means the same file system, which rename needs.
    std::string pattern =
        (folder / ("." + program_file.filename().string() + ".update-XXXXXX")).string();
    // mkstemp writes the chosen name into its argument, so it needs a mutable, null-terminated
    // buffer.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = ::mkstemp(name.data());
    if (fd < 0) {
        return Err{fmt::format("cannot write the update next to {}: {}", program_file.string(),
                               system_error_text(errno))};
    }
    const std::string temp(name.data());
    auto fail = [&](const std::string& what, int error) -> Result<void> {
        ::close(fd);
        ::unlink(temp.c_str());
        return Err{fmt::format("{}: {}", what, system_error_text(error))};
    };

    // mkstemp creates the file with mode 0600, not executable. The old file's bits are kept, for
    // example 0100755 & 07777 = 0755; if stat fails, 0755 is used.
    mode_t mode = 0755;
    struct stat old {};
    if (::stat(program_file.c_str(), &old) == 0) mode = old.st_mode & 07777;

    if (auto written = write_all(fd, contents); !written) {
        ::close(fd);
        ::unlink(temp.c_str());
        return Err{fmt::format("cannot write the update: {}", written.error())};
    }
    if (::fchmod(fd, mode) != 0) return fail("cannot set the update's permissions", errno);
    // Flushed before the rename, or a crash could leave the program's name on incomplete contents.
    if (::fsync(fd) != 0) return fail("cannot write the update", errno);
    // Not handled through fail, which would close the descriptor a second time.
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(temp.c_str());
        return Err{fmt::format("cannot write the update: {}", system_error_text(error))};
    }
    if (::rename(temp.c_str(), program_file.c_str()) != 0) {
        const int error = errno;
        ::unlink(temp.c_str());
        return Err{
            fmt::format("cannot replace {}: {}", program_file.string(), system_error_text(error))};
    }
    // The rename itself must reach the disk too.
    const int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY);
    // The new file is already in place, so a folder that cannot be opened is not reported as an
    // error.
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return {};
}

}  // namespace zelvio
