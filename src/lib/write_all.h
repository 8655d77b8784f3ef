#pragma once
// Writing a whole buffer to a file descriptor, through short writes and interruptions.

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

namespace zelvio {

// Writes all `size` bytes; 0, or the error number of the write that failed.
inline int write_all(int fd, const void* data, size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    while (size > 0) {
        const ssize_t written = ::write(fd, bytes, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        bytes += written;
        size -= static_cast<size_t>(written);
    }
    return 0;
}

}  // namespace zelvio
