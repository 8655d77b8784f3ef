#include "shell/updater.h"

#include <fmt/format.h>

#include "app-config/app_identity.h"
#include "app-config/updater_settings.h"
#include "shell/updater_install.h"
#include "shell/updater_minisign.h"

namespace zelvio {

UpdaterSettings program_updater_settings() {
    UpdaterSettings settings;
    settings.endpoint = std::string(updater_config::kEndpoint);
    settings.pubkey = std::string(updater_config::kPubkey);
    settings.current_version = std::string(identity::kVersion);
    return settings;
}

Result<std::optional<UpdateOffer>> check_for_update(const UpdaterSettings& settings) {
    auto current = parse_version(settings.current_version);
    if (!current) return Err{current.error()};
    auto body = https_get(settings.endpoint,
                          {settings.extra_ca_pem, "application/json", {}, kMaxManifestBytes});
    if (!body) return Err{body.error()};
    auto manifest = parse_manifest(*body, settings.target);
    if (!manifest) return Err{manifest.error()};
    if (compare_versions(manifest->parsed_version, *current) <= 0) {
        return std::optional<UpdateOffer>{};
    }
    if (!manifest->package) {
        return Err{fmt::format("the update manifest has no package for `{}`", settings.target)};
    }
    return std::optional<UpdateOffer>(UpdateOffer{manifest->version, settings.current_version,
                                                  manifest->notes, manifest->pub_date,
                                                  *manifest->package});
}

Result<void> download_and_install(const UpdaterSettings& settings, const UpdateOffer& offer,
                                  const DownloadProgress& progress) {
    auto package = https_get(offer.package.url,
                             {settings.extra_ca_pem, {}, progress, settings.max_package_bytes});
    if (!package) return Err{package.error()};
    if (auto verified = verify_minisign(settings.pubkey, offer.package.signature, *package);
        !verified) {
        return Err{fmt::format("the update was not installed: {}", verified.error())};
    }
    return replace_program_file(settings.program_file, *package);
}

}  // namespace zelvio
