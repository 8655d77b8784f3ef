#include "asset_pack.h"

#include <brotli/encode.h>
#include <sodium.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace zelvio::assets {
namespace fs = std::filesystem;

std::string script_hash(std::string_view content) {
    if (sodium_init() < 0) throw std::runtime_error("libsodium could not be initialised");
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(content.data()),
                       content.size());
    char base64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES,
                                          sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(base64, sizeof base64, digest, sizeof digest,
                      sodium_base64_VARIANT_ORIGINAL);
    return "'sha256-" + std::string(base64) + "'";
}

std::string compress(std::string_view content) {
    std::string out(BrotliEncoderMaxCompressedSize(content.size()), '\0');
    if (out.empty()) out.resize(16);  // the bound is 0 only for inputs too large to handle
    std::size_t out_size = out.size();
    const bool ok = BrotliEncoderCompress(
        BROTLI_MAX_QUALITY, kWindowBits, BROTLI_MODE_GENERIC, content.size(),
        reinterpret_cast<const std::uint8_t*>(content.data()), &out_size,
        reinterpret_cast<std::uint8_t*>(out.data()));
    if (!ok) throw std::runtime_error("brotli compression failed");
    out.resize(out_size);
    return out;
}

namespace {

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    std::ostringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

bool ends_with(std::string_view text, std::string_view tail) {
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// A C++ string literal for arbitrary bytes, in lines of a modest length so that compilers and
// editors cope. Octal escapes are always three digits, so a following digit cannot join them.
void append_literal(std::string& out, std::string_view bytes) {
    static const char* digits = "01234567";
    std::size_t column = 0;
    out += "    \"";
    for (unsigned char c : bytes) {
        if (column >= 100) {
            out += "\"\n    \"";
            column = 0;
        }
        if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '?') {
            out += static_cast<char>(c);
            column += 1;
        } else {
            out += '\\';
            out += digits[(c >> 6) & 7];
            out += digits[(c >> 3) & 7];
            out += digits[c & 7];
            column += 4;
        }
    }
    out += "\"";
}

std::string cpp_literal(std::string_view text) {
    std::string out;
    append_literal(out, text);
    return out.substr(4);  // drop the indentation
}

}  // namespace

PackedSet pack_folder(const fs::path& folder) {
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) throw std::runtime_error("no such folder: " + folder.string());
    std::vector<fs::path> paths;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::end(it);
         it.increment(ec)) {
        if (it->is_regular_file()) paths.push_back(it->path());
    }
    if (ec) throw std::runtime_error("cannot list " + folder.string() + ": " + ec.message());

    PackedSet set;
    for (const auto& path : paths) {
        PackedFile file;
        file.path = "/" + fs::relative(path, folder).generic_string();
        const std::string content = read_file(path);
        file.size = content.size();
        file.compressed = compress(content);
        set.files.push_back(std::move(file));
    }
    std::sort(set.files.begin(), set.files.end(),
              [](const PackedFile& a, const PackedFile& b) { return a.path < b.path; });
    for (const auto& file : set.files) {
        if (ends_with(file.path, ".js")) {
            set.script_hashes.push_back(script_hash(read_file(folder / file.path.substr(1))));
        } else if (ends_with(file.path, ".html")) {
            set.html_pages.push_back(file.path);
        }
    }
    return set;
}

std::string generated_source(const PackedSet& set) {
    std::string out;
    out += "// Generated at build time from the web build's output; do not edit.\n";
    out += "#include \"app-config/web_assets.h\"\n\n#include <array>\n\n";
    out += "namespace zelvio {\nnamespace {\n\n";
    for (std::size_t i = 0; i < set.files.size(); ++i) {
        out += "// " + set.files[i].path + "\n";
        out += "constexpr char kFile" + std::to_string(i) + "[] =\n";
        append_literal(out, set.files[i].compressed);
        out += ";\n\n";
    }
    out += "constexpr std::array<EmbeddedFile, " + std::to_string(set.files.size()) +
           "> kFiles = {{\n";
    for (std::size_t i = 0; i < set.files.size(); ++i) {
        const auto& f = set.files[i];
        out += "    {" + cpp_literal(f.path) + ", std::string_view(kFile" + std::to_string(i) + ", " +
               std::to_string(f.compressed.size()) + "), " + std::to_string(f.size) + "},\n";
    }
    out += "}};\n\n";
    out += "constexpr std::array<std::string_view, " + std::to_string(set.script_hashes.size()) +
           "> kScriptHashes = {{\n";
    for (const auto& h : set.script_hashes) out += "    " + cpp_literal(h) + ",\n";
    out += "}};\n\n";
    out += "const std::array<PageScriptHashes, " + std::to_string(set.html_pages.size()) +
           "> kPageHashes = {{\n";
    for (const auto& page : set.html_pages) out += "    {" + cpp_literal(page) + ", {}},\n";
    out += "}};\n\n";
    out += "}  // namespace\n\n";
    out += "AssetSet embedded_web_assets() { return {kFiles, kScriptHashes, kPageHashes}; }\n\n";
    out += "}  // namespace zelvio\n";
    return out;
}

}  // namespace zelvio::assets
