/*
 * Verifies a minisign signature over a block of data in two stages. Both inputs are Base64 around
 * a small text file whose lines hold Base64 again, so read_public_key and read_signature decode
 * twice and copy the results into fixed-size fields. verify_minisign then compares the key ids,
 * checks the signature of the data, and last checks the signature that covers the trusted comment.
 * The first failure ends the work with its own message.
 */
#include "shell/updater_minisign.h"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <vector>

namespace zelvio {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
// The trailing blank is part of the prefix: read_signature cuts off exactly this many characters,
// and the rest must equal the signed comment byte for byte.
constexpr std::string_view kTrusted = "trusted comment: ";
constexpr size_t kKeyIdBytes = 8;

std::optional<std::vector<unsigned char>> base64_decode(std::string_view text) {
    // Four characters decode to three bytes, and the extra three cover an incomplete last group. A
    // 56-character key line gets 45 bytes of room for its 42 decoded bytes.
    std::vector<unsigned char> out(text.size() / 4 * 3 + 3);
    size_t length = 0;
    // No characters are ignored and no end pointer is passed, so a blank or line break inside the
    // text, or anything left over after it, makes decoding fail. Callers therefore trim first.
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length,
                          nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
        return std::nullopt;
    }
    out.resize(length);
    return out;
}

std::string_view trim_line(std::string_view s) {
    while (!s.empty() && (s.back() == '\r' || s.back() == ' ' || s.back() == '\t')) {
        s.remove_suffix(1);
    }
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    return s;
}

// Returns views into `text`, which must outlive them. Blank lines at the end are dropped so a
// final newline does not change the line count the readers test, but inner blank lines count:
// "a\n\nb\n" gives three lines. A '\r' stays on its line.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    while (!lines.empty() && trim_line(lines.back()).empty()) lines.pop_back();
    return lines;
}

struct PublicKey {
    std::array<unsigned char, kKeyIdBytes> id;
    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> key;
};

struct Signature {
    // Selects what `sig` covers: the hash of the data when true, the data itself when false.
    bool prehashed;
    std::array<unsigned char, kKeyIdBytes> key_id;
    std::array<unsigned char, crypto_sign_BYTES> sig;
    std::string trusted_comment;
    // Covers the bytes of `sig` followed by `trusted_comment`.
    std::array<unsigned char, crypto_sign_BYTES> global_sig;
};

Result<PublicKey> read_public_key(std::string_view base64) {
    auto file = base64_decode(trim_line(base64));
    if (!file) return Err{"the update public key is not valid Base64"};
    // `lines` points into this string, so it has to live until the last field is copied out.
    const std::string text(file->begin(), file->end());
    const auto lines = lines_of(text);
    if (lines.size() != 2 || !trim_line(lines[0]).starts_with(kUntrusted)) {
        return Err{"the update public key is not a minisign public key"};
    }
    auto raw = base64_decode(trim_line(lines[1]));
    // The decoded line is two algorithm letters, 8 id bytes and 32 key bytes, 42 in all. The size
    // is tested first so that the indexing and the copies below stay in range.
    if (!raw || raw->size() != 2 + kKeyIdBytes + crypto_sign_PUBLICKEYBYTES || (*raw)[0] != 'E' ||
        (*raw)[1] != 'd') {
        return Err{"the update public key is not a minisign Ed25519 key"};
    }
    PublicKey key{};
    std::copy_n(raw->begin() + 2, kKeyIdBytes, key.id.begin());
    std::copy_n(raw->begin() + 2 + kKeyIdBytes, key.key.size(), key.key.begin());
    return key;
}

Result<Signature> read_signature(std::string_view base64) {
    auto file = base64_decode(trim_line(base64));
    if (!file) return Err{"the signature is not valid Base64"};
    const std::string text(file->begin(), file->end());
    const auto lines = lines_of(text);
    // The third line is matched untrimmed, because its blanks belong to the signed comment.
    if (lines.size() != 4 || !trim_line(lines[0]).starts_with(kUntrusted) ||
        !lines[2].starts_with(kTrusted)) {
        return Err{"the signature is not a minisign signature"};
    }
    auto raw = base64_decode(trim_line(lines[1]));
    // Two algorithm letters, 8 id bytes and 64 signature bytes make 74. The case of the second
    // letter picks the direct or the prehashed form.
    if (!raw || raw->size() != 2 + kKeyIdBytes + crypto_sign_BYTES || (*raw)[0] != 'E' ||
        ((*raw)[1] != 'd' && (*raw)[1] != 'D')) {
        return Err{"the signature uses an unknown algorithm"};
    }
    auto global = base64_decode(trim_line(lines[3]));
    if (!global || global->size() != crypto_sign_BYTES) {
        return Err{"the signature's trusted comment signature is malformed"};
    }
    Signature sig{};
    sig.prehashed = (*raw)[1] == 'D';
    std::copy_n(raw->begin() + 2, kKeyIdBytes, sig.key_id.begin());
    std::copy_n(raw->begin() + 2 + kKeyIdBytes, crypto_sign_BYTES, sig.sig.begin());
    std::string_view comment = lines[2].substr(kTrusted.size());
    // Only the '\r' of a CRLF line end goes; trimming other blanks would change the signed bytes
    // and fail the final check.
    if (comment.ends_with('\r')) comment.remove_suffix(1);
    sig.trusted_comment = std::string(comment);
    std::copy_n(global->begin(), crypto_sign_BYTES, sig.global_sig.begin());
    return sig;
}

}  // namespace

Result<void> verify_minisign(std::string_view pubkey_base64, std::string_view signature_base64,
                             std::string_view data) {
    // A repeated call returns 1, not an error, so initialising on each verification is fine.
    if (sodium_init() < 0) return Err{"the signature library could not start"};
    auto key = read_public_key(pubkey_base64);
    if (!key) return Err{key.error()};
    auto sig = read_signature(signature_base64);
    if (!sig) return Err{sig.error()};
    // The id is only a label that gives a clearer message for a mismatched key; the proof is in
    // the signature checks below.
    if (sig->key_id != key->id) {
        return Err{"the signature was made with another key"};
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
    int verified;
    if (sig->prehashed) {
        std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
        crypto_generichash(hash.data(), hash.size(), bytes, data.size(), nullptr, 0);
        verified =
            crypto_sign_verify_detached(sig->sig.data(), hash.data(), hash.size(), key->key.data());
    } else {
        verified =
            crypto_sign_verify_detached(sig->sig.data(), bytes, data.size(), key->key.data());
    }
    if (verified != 0) return Err{"the signature does not match the downloaded file"};
    // The trusted comment is signed together with the file signature.
    std::vector<unsigned char> global(sig->sig.begin(), sig->sig.end());
    // The order is fixed: the 64 signature bytes first, then the comment without prefix or line
    // end. A comment taken from another signature fails here.
    global.insert(global.end(), sig->trusted_comment.begin(), sig->trusted_comment.end());
    if (crypto_sign_verify_detached(sig->global_sig.data(), global.data(), global.size(),
                                    key->key.data()) != 0) {
        return Err{"the signature's trusted comment does not verify"};
    }
    return {};
}

}  // namespace zelvio
