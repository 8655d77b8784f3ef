#pragma once
// Semantic versions ("1.0.3", "2.0.0-beta.1+build.5") and their precedence. Pure, thread-safe.

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lib/result.h"

namespace zelvio {

struct SemVersion {
    uint64_t major = 0, minor = 0, patch = 0;
    std::vector<std::string> pre;  // pre-release identifiers; build metadata is dropped
};

// A leading "v" is accepted, as release tags often carry one.
Result<SemVersion> parse_version(std::string_view text);

// Precedence: numbers first, then a pre-release ranks below the release itself.
std::strong_ordering compare_versions(const SemVersion& a, const SemVersion& b);

}  // namespace zelvio
