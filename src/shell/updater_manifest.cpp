/*
 * Turns the endpoint's JSON text into an UpdateManifest, returning an Err at the first check that
 * fails. A readable version and a platforms object are mandatory, whereas notes, pub_date and the
 * entry for the target may be absent. The version is stored both as written and parsed, so a
 * returned manifest can be compared at once.
 */
#include "shell/updater_manifest.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

namespace zelvio {
namespace {

using nlohmann::json;

// A value of another type counts as absent: a numeric `notes` is dropped, while a numeric `url`
// makes its package entry an error.
std::optional<std::string> optional_text(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

}  // namespace

Result<UpdateManifest> parse_manifest(std::string_view json_text, std::string_view target) {
    // With exceptions turned off, malformed text comes back as a discarded value.
    json doc = json::parse(json_text, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) {
        return Err{"the update manifest is not a JSON object"};
    }
    auto version = doc.find("version");
    if (version == doc.end() || !version->is_string()) {
        return Err{"the update manifest has no version"};
    }
    UpdateManifest manifest;
    manifest.version = version->get<std::string>();
    auto parsed = parse_version(manifest.version);
    if (!parsed) return Err{fmt::format("the update manifest's version: {}", parsed.error())};
    manifest.parsed_version = std::move(*parsed);
    manifest.notes = optional_text(doc, "notes");
    manifest.pub_date = optional_text(doc, "pub_date");
    auto platforms = doc.find("platforms");
    if (platforms == doc.end() || !platforms->is_object()) {
        return Err{"the update manifest has no platforms"};
    }
    auto entry = platforms->find(std::string(target));
    // No entry for the target is still a success, with `package` left empty, so callers must test
    // it before use.
    if (entry != platforms->end()) {
        auto url = entry->is_object() ? optional_text(*entry, "url") : std::nullopt;
        auto signature = entry->is_object() ? optional_text(*entry, "signature") : std::nullopt;
        if (!url || !signature) {
            return Err{fmt::format("the update manifest's `{}` entry needs a url and a signature",
                                   target)};
        }
        manifest.package = UpdatePackage{*url, *signature};
    }
    return manifest;
}

}  // namespace zelvio
