#pragma once
// Build-time packing of the web build's output folder: every file brotli-compressed, every
// script hashed for the content security policy, and the C++ source of the constant map that
// the program is compiled with.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace zelvio::assets {

// The brotli window the stored streams use (log2 of its size in bytes).
inline constexpr int kWindowBits = 22;

struct PackedFile {
    std::string path;        // "/" + path below the folder, with "/" separators
    std::string compressed;  // one brotli stream
    std::size_t size = 0;    // uncompressed size in bytes
};

struct PackedSet {
    std::vector<PackedFile> files;       // sorted by path
    std::vector<std::string> script_hashes;  // one per ".js" file, in file order
    std::vector<std::string> html_pages;     // paths of the ".html" files (no hashes of their own)
};

// "'sha256-" + standard Base64 of the SHA-256 digest of `content` + "'" (53 characters).
std::string script_hash(std::string_view content);

std::string compress(std::string_view content);

// Reads every regular file below `folder`. Throws std::runtime_error when the folder cannot
// be read or a file cannot be compressed.
PackedSet pack_folder(const std::filesystem::path& folder);

// C++ source defining zelvio::embedded_web_assets() (app-config/web_assets.h) for `set`.
std::string generated_source(const PackedSet& set);

}  // namespace zelvio::assets
