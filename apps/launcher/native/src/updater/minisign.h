// Verification of minisign signatures (Ed25519) with libsodium.
//
// Public key: the key file's text (an "untrusted comment:" line, then base64 of
//   "Ed" + 8-byte key id + 32-byte Ed25519 key).
// Signature: the signature file's text:
//   untrusted comment: ...
//   base64("ED" or "Ed" + 8-byte key id + 64-byte signature)
//   trusted comment: TEXT
//   base64(64-byte global signature over signature || TEXT)
// "ED" signs the BLAKE2b-512 digest of the file, legacy "Ed" the file itself. Both the file
// signature and the global signature must verify, with matching key ids.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "core/result.h"

namespace tovek::launcher {

struct MinisignPublicKey {
  std::array<uint8_t, 8> key_id{};
  std::array<uint8_t, 32> key{};
};

// Accepts the key file's text, or base64 of that text (the form kept in build settings).
Result<MinisignPublicKey> parse_minisign_public_key(const std::string& text_or_base64);

// Verifies the file at `path` against `signature` (the signature file's text, or base64 of it).
// The error text says why the signature was refused.
Result<Unit> verify_minisign_file(const MinisignPublicKey& key, const std::string& signature,
                                  const std::string& path);

// Standard base64 (with padding); nullopt-like error on bad input.
Result<std::string> decode_base64(const std::string& text);

}  // namespace tovek::launcher
