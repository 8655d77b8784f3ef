#include "app-config/content_policy.h"

namespace zelvio {

const std::vector<CspDirective>& content_security_policy() {
    // asset: and ipc: are the shell's resource and IPC schemes, each also in the loopback form
    // the webview uses where custom schemes are not available; no handler is registered for
    // either, so these sources load nothing here.
    static const std::vector<CspDirective> policy = {
        {"default-src", {"'self'"}},
        {"style-src", {"'self'", "'unsafe-inline'"}},
        {"img-src", {"'self'", "asset:", "https://asset.localhost", "data:", "blob:"}},
        {"connect-src", {"'self'", "ipc:", "http://ipc.localhost"}},
    };
    return policy;
}

namespace {

void append_directive(std::string& out, std::string_view name,
                      const std::vector<std::string_view>& sources) {
    if (!out.empty()) out += "; ";
    out += name;
    for (auto source : sources) {
        out += ' ';
        out += source;
    }
}

}  // namespace

std::string served_policy(const std::vector<CspDirective>& policy,
                          const std::vector<std::string_view>& script_hashes,
                          std::string_view style_nonce) {
    const std::string nonce_source = "'nonce-" + std::string(style_nonce) + "'";
    std::vector<std::string_view> script_sources;
    bool have_script_src = false;
    for (const auto& d : policy) {
        if (d.name == "script-src") have_script_src = true;
    }

    std::string out;
    for (const auto& d : policy) {
        std::vector<std::string_view> sources(d.sources.begin(), d.sources.end());
        if (d.name == "default-src" && !have_script_src) {
            script_sources = sources;
        }
        if (d.name == "style-src" && !style_nonce.empty()) sources.push_back(nonce_source);
        if (d.name == "script-src") sources.insert(sources.end(), script_hashes.begin(), script_hashes.end());
        append_directive(out, d.name, sources);
    }
    if (!have_script_src) {
        script_sources.insert(script_sources.end(), script_hashes.begin(), script_hashes.end());
        append_directive(out, "script-src", script_sources);
    }
    return out;
}

}  // namespace zelvio
