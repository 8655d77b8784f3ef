#pragma once
// Self-update: the manifest check against the program's version, and the download, signature
// check and installation of this platform's package. Both operations block their thread for
// the network; the plug-in runs them on worker threads.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "lib/result.h"
#include "shell/updater_http.h"
#include "shell/updater_manifest.h"

namespace zelvio {

inline constexpr uint64_t kMaxPackageBytes = uint64_t{1} << 30;
// A manifest is a few lines of JSON.
inline constexpr uint64_t kMaxManifestBytes = uint64_t{1} << 20;

struct UpdaterSettings {
    std::string endpoint;         // the manifest's HTTPS address
    std::string pubkey;           // Base64 of the minisign public-key file
    std::string current_version;  // the running program's version
    std::string target = std::string(kUpdaterTarget);
    // The file an update replaces; empty: the running program's own file.
    std::filesystem::path program_file;
    // Certificate authorities to trust besides the system's (PEM). Empty in the program; only
    // tests set it, for their own loopback server.
    std::string extra_ca_pem;
    // The largest package downloaded; a larger one is refused before it fills the memory.
    uint64_t max_package_bytes = kMaxPackageBytes;
};

// The build's settings: endpoint and key from the build configuration, this program's version.
UpdaterSettings program_updater_settings();

struct UpdateOffer {
    std::string version;
    std::string current_version;
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;
    UpdatePackage package;
};

// Nothing when the manifest's version is not newer than the running one.
Result<std::optional<UpdateOffer>> check_for_update(const UpdaterSettings& settings);

// Downloads the package, verifies it with the settings' key and only then installs it. Any
// failure leaves the installed program as it was.
Result<void> download_and_install(const UpdaterSettings& settings, const UpdateOffer& offer,
                                  const DownloadProgress& progress = {});

}  // namespace zelvio
