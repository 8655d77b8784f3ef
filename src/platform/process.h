#pragma once

// Runs outside programs (FFmpeg, curl) without a shell and collects what they print.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/result.h"

namespace zelvio {

struct ProcessOutput {
    // The program's exit status; 128 + the signal number when a signal ended it.
    int exit_status;
    // Both outputs decoded as UTF-8, every invalid sequence replaced by U+FFFD.
    std::string stdout_text;
    std::string stderr_text;
};

// Starts `program` (a path when it holds a '/', else a bare name searched in PATH) with `args`
// as its argument vector; no shell is involved. Standard input is /dev/null, both outputs are
// read concurrently while the child runs, and the call waits for its end without a time limit.
// Fails only when the program cannot be started, with the system's description (for example
// "No such file or directory"). Thread-safe.
Result<ProcessOutput> run_process(const std::string& program, const std::vector<std::string>& args);

// The first executable regular file named `name` in the folders of PATH, as that folder joined
// with the name; nothing when PATH holds none. An empty PATH entry means the current folder.
std::optional<std::string> find_program_in_path(std::string_view name);

// The argument vector as one line a POSIX shell would split back into the same arguments:
// plain words stay bare, anything else goes between single quotes ('\'' for a quote).
std::string shell_quote(const std::vector<std::string>& argv);

// `bytes` as valid UTF-8: each maximal invalid subsequence becomes one U+FFFD.
std::string decode_utf8_lenient(std::string_view bytes);

}  // namespace zelvio
