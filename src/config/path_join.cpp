/*
 * Joins two path parts as text: "a/" and "b" give "a/b", and `second` goes in unexamined.
 */
#include "config/path_join.h"

namespace zelvio {

std::string join_path(std::string_view first, std::string_view second, char separator) {
    std::string joined(first);
    if (!joined.empty() && joined.back() != separator && joined.back() != '/') {
        joined += separator;
    }
    joined += second;
    return joined;
}

}  // namespace zelvio
