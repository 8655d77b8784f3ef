/*
 * Turns a request path into a response body with its content type. serve_page gets the
 * decompressed file from serve_path and, for HTML only, passes it through prepare_html, which
 * fills in the style nonce and inserts the policy. One nonce goes into both the page text and the
 * policy, since inline styles apply only when the two agree. These functions keep no state between
 * calls, so the caller has to supply a new nonce for each load. Failures come back as Result
 * errors.
 */
#include "shell/asset_server.h"

#include <brotli/decode.h>
#include <fmt/format.h>

#include <array>
#include <cctype>
#include <random>

namespace zelvio::shell {
namespace {

bool ends_with(std::string_view text, std::string_view tail) {
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// Continues after each hit in the source text, so inserted text is never searched again. `from`
// must not be empty: find would then hit at `pos` without moving on, and the loop would not end.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
    std::string out;
    std::size_t pos = 0;
    while (true) {
        const std::size_t hit = text.find(from, pos);
        if (hit == std::string_view::npos) break;
        out.append(text.substr(pos, hit - pos));
        out.append(to);
        pos = hit + from.size();
    }
    out.append(text.substr(pos));
    return out;
}

// The result goes inside a double-quoted attribute, where a bare quote would end the value early.
// Single quotes, as in 'self', pass through unchanged.
std::string attribute_escape(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '"': out += "&quot;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        default: out += c;
        }
    }
    return out;
}

// Just past the ">" of the first "<head" tag (any letter case), or npos.
std::size_t after_head_tag(std::string_view html) {
    for (std::size_t i = 0; i + 5 <= html.size(); ++i) {
        if (html[i] != '<') continue;
        bool match = true;
        for (std::size_t k = 0; k < 4; ++k) {
            if (std::tolower(static_cast<unsigned char>(html[i + 1 + k])) != "head"[k]) {
                match = false;
                break;
            }
        }
        if (!match) continue;
        // The tag name must end here, so "<header>" is passed over: the character after "<head" is
        // "e". At the end of the text '\0' is used, which is neither ">" nor white space.
        const char next = i + 5 < html.size() ? html[i + 5] : '\0';
        if (next != '>' && !std::isspace(static_cast<unsigned char>(next))) continue;
        const std::size_t close = html.find('>', i);
        return close == std::string_view::npos ? close : close + 1;
    }
    return std::string_view::npos;
}

}  // namespace

const EmbeddedFile* find_file(const AssetSet& assets, std::string_view path) {
    for (const auto& file : assets.files) {
        if (file.path == path) return &file;
    }
    return nullptr;
}

bool is_placeholder_ui(const AssetSet& assets) {
    return find_file(assets, kPlaceholderScript) != nullptr;
}

Result<std::string> decompress(const EmbeddedFile& file) {
    std::string out(file.size, '\0');
    // Goes in as the buffer's capacity and comes back as the number of bytes written. A stream
    // that decodes cleanly to fewer bytes than recorded is therefore caught by the size
    // comparison, not by the status.
    std::size_t out_size = out.size();
    const auto status = BrotliDecoderDecompress(
        file.compressed.size(), reinterpret_cast<const std::uint8_t*>(file.compressed.data()),
        &out_size, reinterpret_cast<std::uint8_t*>(out.data()));
    // A stream longer than recorded does not fit the buffer and fails here as well.
    if (status != BROTLI_DECODER_RESULT_SUCCESS || out_size != file.size) {
        return Err{fmt::format("the embedded file {} is damaged", file.path)};
    }
    return out;
}

std::string content_type_for(std::string_view path) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kTypes = {{
        {".html", "text/html"},
        {".css", "text/css"},
        {".js", "text/javascript"},
        {".png", "image/png"},
    }};
    for (const auto& [extension, type] : kTypes) {
        if (ends_with(path, extension)) return std::string(type);
    }
    return "application/octet-stream";
}

Result<ServedFile> serve_path(const AssetSet& assets, std::string_view path) {
    const EmbeddedFile* file = find_file(assets, path);
    // The content type below follows the file found, not the request: if "/missing.png" is not
    // stored, the answer is "/index.html" as text/html.
    if (!file) file = find_file(assets, kEntryPage);
    if (!file) return Err{fmt::format("no embedded file for {}", path)};
    auto body = decompress(*file);
    if (!body) return Err{body.error()};
    return ServedFile{std::string(file->path), content_type_for(file->path), std::move(*body)};
}

std::vector<std::string_view> script_hashes_for(const AssetSet& assets, std::string_view page) {
    std::vector<std::string_view> hashes(assets.script_hashes.begin(), assets.script_hashes.end());
    // Several entries for one page add up, and duplicates are kept. The result holds views, so the
    // text behind `assets` must outlive it.
    for (const auto& entry : assets.page_script_hashes) {
        if (entry.page == page) hashes.insert(hashes.end(), entry.hashes.begin(), entry.hashes.end());
    }
    return hashes;
}

std::string new_style_nonce() {
    std::random_device random;
    std::string out;
    // Leading zeros are kept so the length stays fixed at 4 times 8 digits: a draw of 0x2a gives
    // "0000002a".
    for (int i = 0; i < 4; ++i) out += fmt::format("{:08x}", static_cast<std::uint32_t>(random()));
    return out;
}

std::string prepare_html(std::string_view html, std::string_view policy, std::string_view nonce) {
    // Filled in before the policy is inserted, so only the page's own text is searched for the
    // placeholder.
    std::string page = replace_all(html, kStyleNoncePlaceholder, nonce);
    const std::string meta = fmt::format(
        "<meta http-equiv=\"Content-Security-Policy\" content=\"{}\">", attribute_escape(policy));
    std::size_t at = after_head_tag(page);
    if (at == std::string::npos) {
        // No head of its own: the parser puts a leading meta element into the implied head,
        // but it must follow the doctype, or the page would be laid out in quirks mode.
        at = 0;
        const std::size_t start = page.find_first_not_of(" \t\r\n");
        // For "<!doctype html><p>" the ">" is at index 14, so the meta element goes in at 15. A
        // declaration that is never closed puts it at the end of the text.
        if (start != std::string::npos && page.compare(start, 2, "<!") == 0) {
            const std::size_t close = page.find('>', start);
            at = close == std::string::npos ? page.size() : close + 1;
        }
    }
    page.insert(at, meta);
    return page;
}

Result<ServedFile> serve_page(const AssetSet& assets, const std::vector<CspDirective>& policy,
                              std::string_view path, std::string_view nonce) {
    auto served = serve_path(assets, path);
    if (!served) return served;
    if (served->content_type == "text/html") {
        // Uses the path that was served: an unknown request path gets the entry page and so needs
        // that page's hashes.
        const auto hashes = script_hashes_for(assets, served->path);
        served->body = prepare_html(served->body, served_policy(policy, hashes, nonce), nonce);
    }
    return served;
}

}  // namespace zelvio::shell
