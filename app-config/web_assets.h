#pragma once
// The web UI's files as compiled into the program: each one brotli-compressed, looked up by
// its request path ("/index.html", "/assets/…"). The set is generated at build time from the
// web build's output folder; see tools/asset_pack.h.

#include <cstddef>
#include <span>
#include <string_view>

namespace zelvio {

struct EmbeddedFile {
    std::string_view path;        // "/" + the path below the output folder
    std::string_view compressed;  // one brotli stream
    std::size_t size;             // bytes after decompression
};

struct PageScriptHashes {
    std::string_view page;  // e.g. "/index.html"
    std::span<const std::string_view> hashes;
};

struct AssetSet {
    std::span<const EmbeddedFile> files;
    // "'sha256-<base64>'" of every script file, for the policy of every page.
    std::span<const std::string_view> script_hashes;
    // Hashes that apply to one page only.
    std::span<const PageScriptHashes> page_script_hashes;
};

// The set built into this program (generated code).
AssetSet embedded_web_assets();

}  // namespace zelvio
