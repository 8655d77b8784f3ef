#pragma once
// Paths that reach the host from the page or from a stored setting. The operating system ends a
// path at its first NUL byte, while every check made on the text sees all of it: such a path
// would be checked as one file and used as another, so it is refused before anything else.

#include <string_view>

#include "lib/result.h"

namespace zelvio {

inline constexpr std::string_view kNulPathError = "路径无效: 含有空字符";

// Refuses a path that holds a NUL byte with kNulPathError.
inline Result<void> refuse_nul_path(std::string_view path) {
    if (path.find('\0') != std::string_view::npos) {
        return Err{std::string(kNulPathError)};
    }
    return Result<void>::ok();
}

}  // namespace zelvio
