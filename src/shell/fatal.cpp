#include "shell/fatal.h"

#include <cstdio>
#include <cstdlib>

namespace zelvio::shell {

void fatal_error(std::string_view text) {
    std::fflush(stdout);
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
    // No destructors: other threads (the webview's, a recording's) may still be running.
    std::_Exit(101);
}

}  // namespace zelvio::shell
