#pragma once
// The folders the settings depend on, as this platform names them. Each function reads the
// environment at the moment of the call.

#include <string>

namespace zelvio {

// The separator that join_path puts between two parts on this platform.
char path_separator();

// The user's settings folder, under which the program keeps its folder "zelvio"; "." when the
// environment names none.
std::string settings_base_dir();

// The default output folder: the home folder followed by the desktop folder "Kavrel" (plain
// concatenation, nothing normalised), or "Kavrel" when there is no home folder.
std::string default_output_dir();

}  // namespace zelvio
