// Launch tokens: a signed, expiring credential naming one participant of one match.
//
// Form: base64url(payload) "." hex(HMAC-SHA-256(base64url(payload), secret)), where the payload
// is the UTF-8 JSON object {"matchId","userId","exp"} with exactly these keys in this order and
// no padding in the base64url text. The signature is 64 lower-case hexadecimal digits.
// The token holds no secret: anyone can read it, only the holder of the key can make one.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tovek::domain {

struct LaunchTokenClaims {
  std::string matchId;
  std::string userId;
  std::string exp;  // ISO-8601 expiry; not tested here
};

// base64url without padding.
std::string base64UrlEncode(std::string_view bytes);
// Accepts the base64url alphabet with or without padding; none for anything else.
std::optional<std::string> base64UrlDecode(std::string_view text);

// 64 lower-case hexadecimal digits of HMAC-SHA-256(message) keyed by `key`.
std::string hmacSha256Hex(std::string_view key, std::string_view message);

// `secret` must not be empty (the caller refuses to issue tokens without one).
std::string signLaunchToken(const LaunchTokenClaims& claims, std::string_view secret);

// The claims of a token whose signature verifies under `secret` (compared in constant time) and
// whose payload is a JSON object with non-empty text `matchId`, `userId` and `exp`; none for
// anything else, an empty secret included. Never throws.
std::optional<LaunchTokenClaims> readLaunchToken(std::string_view token, std::string_view secret);

}  // namespace tovek::domain
