#pragma once
// Ends the process at once with status 101 after writing `text` and a line feed to standard
// error (standard output is flushed first, so no log line is lost). Thread-safe.

#include <string_view>

namespace zelvio::shell {

[[noreturn]] void fatal_error(std::string_view text);

}  // namespace zelvio::shell
