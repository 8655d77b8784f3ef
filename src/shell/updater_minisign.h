#pragma once
// minisign signatures, checked with libsodium: Ed25519 over the file itself ("Ed") or over its
// BLAKE2b-512 hash ("ED"), plus the global signature that binds the trusted comment.
// Thread-safe.

#include <string_view>

#include "lib/result.h"

namespace zelvio {

// `pubkey_base64` is the Base64 text of a minisign public-key file (comment line and key
// line); `signature_base64` the Base64 text of a .minisig file. Succeeds only when the key ids
// agree and both the file signature and the trusted comment's signature verify.
Result<void> verify_minisign(std::string_view pubkey_base64, std::string_view signature_base64,
                             std::string_view data);

}  // namespace zelvio
