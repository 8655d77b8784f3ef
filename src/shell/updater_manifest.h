#pragma once
// The update manifest the endpoint serves:
// {"version": "1.0.4", "notes": "...", "pub_date": "...",
//  "platforms": {"linux-x86_64": {"url": "https://...", "signature": "<Base64 .minisig>"}}}
// Pure, thread-safe.

#include <optional>
#include <string>
#include <string_view>

#include "lib/result.h"
#include "shell/updater_version.h"

namespace zelvio {

// The package key of this build's platform in the manifest's "platforms".
inline constexpr std::string_view kUpdaterTarget = "linux-x86_64";

struct UpdatePackage {
    std::string url;
    std::string signature;
};

struct UpdateManifest {
    std::string version;  // as written in the manifest
    SemVersion parsed_version;
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;
    // The entry for `target`, when the manifest has one.
    std::optional<UpdatePackage> package;
};

Result<UpdateManifest> parse_manifest(std::string_view json_text,
                                      std::string_view target = kUpdaterTarget);

}  // namespace zelvio
