#pragma once
// Random names for a recording's temporary files.

#include <string>

namespace zelvio {

// A random version-4 UUID in its hyphenated lower-case form (36 characters, groups of 8, 4, 4,
// 4 and 12 hex digits). Thread-safe.
std::string random_uuid_v4();

}  // namespace zelvio
