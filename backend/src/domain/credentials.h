// Secrets of the account system: password hashes, e-mail codes and session-token digests.
// Contract: none of these functions logs or keeps its inputs; callers must not either.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tovek::domain {

// 32-bit FNV-1a over the text's UTF-16 code units, as 8 lower-case hex digits. Used for e-mail
// codes and for the legacy "v1" password form; not a password hash on its own.
std::string hashSecret(std::string_view text);

// 12000 chained rounds of hashSecret (the legacy "v1" stretching).
std::string stretchSecret(std::string_view secret);

// Compares two texts in time that depends only on their lengths, not on where they differ.
bool constantTimeEquals(std::string_view a, std::string_view b);

// Argon2id cost of new password hashes.
struct PasswordHashCost {
  std::uint32_t iterations = 2;
  std::uint32_t memoryKiB = 19 * 1024;
  std::uint32_t parallelism = 1;
};
inline constexpr std::string_view kArgon2Tag = "argon2id";

// A new stored hash of an already trimmed and rule-checked password: "argon2id:" followed by the
// standard encoded Argon2id string (parameters, 16-byte random salt, 32-byte hash).
// Throws std::runtime_error when hashing or the random source fails.
std::string hashPassword(std::string_view trimmedPassword, const PasswordHashCost& cost = {});

// Trims the password as when it was set and checks it against a stored value: "argon2id:..." or
// the legacy "v1:{salt}:{hash}". Anything else, including a v1 value with an empty salt or hash,
// fails.
bool verifyPassword(std::string_view password, std::string_view stored);

// A six-digit code drawn uniformly from 100000..999999 with the operating system's secure source.
std::string drawVerificationCode();

// Key under which a session is stored: SHA-256 of the token as 64 lower-case hex digits.
std::string sessionKey(std::string_view token);

}  // namespace tovek::domain
