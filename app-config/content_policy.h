#pragma once
// The content security policy of every page of both windows.

#include <string>
#include <string_view>
#include <vector>

namespace zelvio {

struct CspDirective {
    std::string name;
    std::vector<std::string> sources;
};

// default-src, style-src, img-src, connect-src, in this order. There is no script-src of its
// own: scripts come from the app's origin ('self' through default-src) until the shell adds the
// script hashes when it serves a page.
const std::vector<CspDirective>& content_security_policy();

// The policy as served with one page: the configured directives, the style nonce appended to
// style-src, and a script-src made of the default-src sources followed by the script hashes
// ("'sha256-…'" texts). Directives are joined by "; ", sources by " ".
std::string served_policy(const std::vector<CspDirective>& policy,
                          const std::vector<std::string_view>& script_hashes,
                          std::string_view style_nonce);

}  // namespace zelvio
