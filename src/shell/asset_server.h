#pragma once
// Serving the embedded web files: lookup by request path, decompression, content types and
// the policy that goes into every served page. No Qt here; the scheme handler uses it.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app-config/content_policy.h"
#include "app-config/web_assets.h"
#include "lib/result.h"

namespace zelvio::shell {

// The entry page, which also answers every path the set does not hold.
inline constexpr std::string_view kEntryPage = "/index.html";

// The placeholder in the entry page's inline style element, replaced by a fresh nonce on
// every load.
inline constexpr std::string_view kStyleNoncePlaceholder = "__ZELVIO_STYLE_NONCE__";

struct ServedFile {
    std::string path;          // the path that was served (the entry page for unknown ones)
    std::string content_type;  // from the file extension
    std::string body;          // decompressed bytes
};

// The file stored under exactly `path`, or null.
const EmbeddedFile* find_file(const AssetSet& assets, std::string_view path);

// The script of the page that a build configured with ZELVIO_PLACEHOLDER_WEB=ON packs in place
// of the web UI (tools/placeholder-web).
inline constexpr std::string_view kPlaceholderScript = "/assets/placeholder.js";

// Whether `assets` is that placeholder page rather than the web UI.
bool is_placeholder_ui(const AssetSet& assets);

// The bytes of one stored stream. Fails when the stream is corrupt or its length differs from
// the recorded size.
Result<std::string> decompress(const EmbeddedFile& file);

// ".html" "text/html", ".css" "text/css", ".js" "text/javascript", ".png" "image/png",
// anything else "application/octet-stream".
std::string content_type_for(std::string_view path);

// The file for a request path (query and fragment already removed); unknown paths get the
// entry page. Fails only when the set has no entry page either or a stream is corrupt.
Result<ServedFile> serve_path(const AssetSet& assets, std::string_view path);

// The script hashes that apply to `page`: the set's global list, then the page's own.
std::vector<std::string_view> script_hashes_for(const AssetSet& assets, std::string_view page);

// A fresh random nonce for one page load (32 hexadecimal digits).
std::string new_style_nonce();

// `html` with every nonce placeholder replaced by `nonce` and a policy meta element
// (http-equiv Content-Security-Policy, content `policy`) as the first element of its head.
std::string prepare_html(std::string_view html, std::string_view policy, std::string_view nonce);

// The page as served: decompressed, nonce filled in, the policy with the hashes of this page
// and the nonce placed at the top of its head.
Result<ServedFile> serve_page(const AssetSet& assets, const std::vector<CspDirective>& policy,
                              std::string_view path, std::string_view nonce);

}  // namespace zelvio::shell
