/*
 * Turns passwords, codes and session tokens into the text forms that are kept in their place, and
 * checks passwords against those forms. New passwords go through Argon2id with a fresh random
 * salt. A stored value carries a tag before its first colon, and verifyPassword uses it to choose
 * between Argon2id and the older stretched form. That older form chains a 32-bit hash over UTF-16
 * units and compares the resulting hex text. The functions share no mutable state.
 */
#include "domain/credentials.h"

#include <argon2.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <cstdio>
#include <stdexcept>
#include <vector>

#include "domain/unicode_text.h"

namespace tovek::domain {

namespace {

constexpr std::size_t kSaltBytes = 16;
constexpr std::size_t kHashBytes = 32;
constexpr int kStretchRounds = 12000;

std::string hex8(std::uint32_t v) {
  // Eight digits plus the terminating NUL. Zero padding keeps the width fixed, so 0x2a becomes
  // "0000002a".
  char buf[9];
  std::snprintf(buf, sizeof buf, "%08x", v);
  return buf;
}

// Mixes in a whole 16-bit unit per step. For ASCII text this equals the byte-wise hash, while
// other characters give a different result from hashing their UTF-8 bytes. Empty text yields the
// starting value, "811c9dc5".
std::uint32_t fnv1a(const std::u16string& units) {
  std::uint32_t h = 2166136261u;
  for (char16_t u : units) {
    h ^= static_cast<std::uint32_t>(u);
    h *= 16777619u;  // unsigned arithmetic wraps modulo 2^32
  }
  return h;
}

void secureRandom(unsigned char* out, std::size_t n) {
  // RAND_bytes reports success as 1. On any other result the buffer must not be used, so the call
  // throws instead of returning.
  if (RAND_bytes(out, static_cast<int>(n)) != 1) throw std::runtime_error("Secure random source failed.");
}

bool verifyV1(std::string_view password, std::string_view rest) {
  auto colon = rest.find(':');
  if (colon == std::string_view::npos) return false;
  std::string_view salt = rest.substr(0, colon);
  std::string_view hash = rest.substr(colon + 1);
  // A second colon rejects the value, so a salt cannot itself contain one: "a:b:c" fails.
  if (salt.empty() || hash.empty() || hash.find(':') != std::string_view::npos) return false;
  std::string input;
  input.reserve(salt.size() + 1 + password.size());
  input.append(salt).append(":").append(password);
  return constantTimeEquals(stretchSecret(input), hash);
}

bool verifyArgon2(std::string_view password, std::string_view encoded) {
  std::string enc(encoded);  // argon2 wants a NUL-terminated string
  return argon2id_verify(enc.c_str(), password.data(), password.size()) == ARGON2_OK;
}

}  // namespace

std::string hashSecret(std::string_view text) { return hex8(fnv1a(toUtf16(text))); }

// Round 0 hashes "0:secret:secret" and round 1 hashes "1:{8 hex digits}:secret", each round
// feeding on the last. The round count, separators and order are part of the stored format:
// changing one makes existing v1 hashes stop matching.
std::string stretchSecret(std::string_view secret) {
  // Everything here is ASCII except `secret`, so it is converted once and the rounds work on
  // UTF-16 units directly.
  const std::u16string secretUnits = toUtf16(secret);
  std::string value(secret);
  std::u16string buffer;
  for (int i = 0; i < kStretchRounds; ++i) {
    buffer.clear();
    for (char c : std::to_string(i)) buffer.push_back(static_cast<char16_t>(c));
    buffer.push_back(u':');
    if (i == 0) {
      buffer += secretUnits;
    } else {
      for (char c : value) buffer.push_back(static_cast<char16_t>(c));
    }
    buffer.push_back(u':');
    buffer += secretUnits;
    value = hex8(fnv1a(buffer));
  }
  return value;
}

bool constantTimeEquals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Differences are gathered with OR and tested after the loop, so an early mismatch does not
    // shorten the run.
    diff |= static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i]);
  }
  return diff == 0;
}

std::string hashPassword(std::string_view trimmedPassword, const PasswordHashCost& cost) {
  std::array<unsigned char, kSaltBytes> salt{};
  secureRandom(salt.data(), salt.size());
  // The length includes the terminating NUL, which is where the string built from the buffer below
  // ends.
  std::size_t len = argon2_encodedlen(cost.iterations, cost.memoryKiB, cost.parallelism,
                                      kSaltBytes, kHashBytes, Argon2_id);
  std::vector<char> encoded(len);
  int rc = argon2id_hash_encoded(cost.iterations, cost.memoryKiB, cost.parallelism,
                                 trimmedPassword.data(), trimmedPassword.size(), salt.data(),
                                 salt.size(), kHashBytes, encoded.data(), encoded.size());
  if (rc != ARGON2_OK) throw std::runtime_error(std::string("Password hashing failed: ") + argon2_error_message(rc));
  return std::string(kArgon2Tag) + ":" + std::string(encoded.data());
}

bool verifyPassword(std::string_view password, std::string_view stored) {
  const std::string trimmed = trimText(password);
  auto colon = stored.find(':');
  if (colon == std::string_view::npos) return false;
  std::string_view tag = stored.substr(0, colon);
  std::string_view rest = stored.substr(colon + 1);
  if (tag == "v1") return verifyV1(trimmed, rest);
  if (tag == kArgon2Tag) return verifyArgon2(trimmed, rest);
  return false;
}

std::string drawVerificationCode() {
  constexpr std::uint32_t span = 900000;
  // The quotient is 4772, so the limit is 4,294,800,000 and each remainder is equally likely below
  // it. A draw of 1,234,567 leaves 334,567 and gives the code 434567.
  constexpr std::uint32_t limit = (0xFFFFFFFFu / span) * span;  // reject the uneven tail
  while (true) {
    std::uint32_t v = 0;
    secureRandom(reinterpret_cast<unsigned char*>(&v), sizeof v);
    if (v < limit) return std::to_string(100000 + v % span);
  }
}

std::string sessionKey(std::string_view token) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(token.data(), token.size(), digest, &len, EVP_sha256(), nullptr);
  static const char* hex = "0123456789abcdef";
  std::string out;
  out.reserve(len * 2);
  for (unsigned int i = 0; i < len; ++i) {
    // High half first, so byte 0x3f becomes "3f" and the 32-byte digest becomes 64 characters.
    out.push_back(hex[digest[i] >> 4]);
    out.push_back(hex[digest[i] & 0xF]);
  }
  return out;
}

}  // namespace tovek::domain
