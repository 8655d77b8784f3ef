#pragma once
// Joining two parts of a path by the platform's rule, kept free of any platform so that every
// platform's rule can be checked anywhere.

#include <string>
#include <string_view>

namespace zelvio {

// `first` + `separator` + `second`, except that no separator is put in when `first` is empty
// or already ends with `separator` or '/'.
std::string join_path(std::string_view first, std::string_view second, char separator);

}  // namespace zelvio
