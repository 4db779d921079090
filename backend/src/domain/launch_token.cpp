/*
 * Turns three claims into a signed text token and back. Signing serialises the claims to JSON,
 * encodes that as base64url and appends a hex HMAC taken over the encoded text, not over the raw
 * JSON. Reading goes the other way but checks the signature first, so base64 decoding and JSON
 * parsing run only after the HMAC matches. No state is kept between calls, and the expiry is
 * handed back as text without being tested.
 */
#include "domain/launch_token.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <array>

#include <boost/json.hpp>

namespace tovek::domain {

namespace json = boost::json;

namespace {

// The position of a character is its six-bit value. sextet() is the hand-written inverse, so the
// two must change together.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Gives -1 outside the alphabet, which makes base64UrlDecode reject the whole text. An '='
// anywhere but at the end lands here too.
int sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-') return 62;
  if (c == '_') return 63;
  return -1;
}

// A claim of another JSON type is refused, not converted: a numeric exp gives none.
std::optional<std::string> textClaim(const json::object& payload, std::string_view name) {
  const json::value* v = payload.if_contains(name);
  if (!v || !v->is_string() || v->get_string().empty()) return std::nullopt;
  return std::string(v->get_string());
}

}  // namespace

std::string base64UrlEncode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  // Where char is signed, a byte of 0x80 or more would sign-extend and spoil the other bits of n,
  // hence the cast.
  auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
  for (; i + 3 <= bytes.size(); i += 3) {
    const unsigned n = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    // One leftover byte needs two characters, the second padded with zero bits: "A" (0x41) gives
    // 16 and 16, so "QQ".
    const unsigned n = at(i) << 16;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
  } else if (rest == 2) {
    const unsigned n = (at(i) << 16) | (at(i + 1) << 8);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
  }
  return out;
}

std::optional<std::string> base64UrlDecode(std::string_view text) {
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  if (text.size() % 4 == 1) return std::nullopt;  // no byte sequence encodes to this length
  std::string out;
  out.reserve(text.size() * 3 / 4);
  unsigned buffer = 0;
  int bits = 0;
  for (char c : text) {
    const int v = sextet(c);
    if (v < 0) return std::nullopt;
    // Old bits may shift off the top of the unsigned buffer harmlessly, because at most 12 bits
    // are pending at a time.
    buffer = (buffer << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((buffer >> bits) & 0xFF);
    }
  }
  return out;
}

std::string hmacSha256Hex(std::string_view key, std::string_view message) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> mac{};
  unsigned int length = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(message.data()), message.size(), mac.data(),
       &length);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    out += kHex[mac[i] >> 4];
    out += kHex[mac[i] & 15];
  }
  return out;
}

std::string signLaunchToken(const LaunchTokenClaims& claims, std::string_view secret) {
  // Key order is part of the format: matchId, userId, exp.
  json::object payload;
  // Boost.JSON objects keep insertion order, so the order of these assignments is the order in the
  // signed text.
  payload["matchId"] = claims.matchId;
  payload["userId"] = claims.userId;
  payload["exp"] = claims.exp;
  std::string encoded = base64UrlEncode(json::serialize(payload));
  std::string signature = hmacSha256Hex(secret, encoded);
  return encoded + "." + signature;
}

std::optional<LaunchTokenClaims> readLaunchToken(std::string_view token, std::string_view secret) {
  if (token.empty() || secret.empty()) return std::nullopt;
  // Neither base64url nor hex contains a dot, so a token made by signLaunchToken has exactly one.
  const auto dot = token.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  const std::string_view encoded = token.substr(0, dot);
  const std::string_view signature = token.substr(dot + 1);
  const std::string expected = hmacSha256Hex(secret, encoded);
  // The length of a signature is public; its content is compared without early exit.
  if (signature.size() != expected.size() ||
      CRYPTO_memcmp(signature.data(), expected.data(), expected.size()) != 0) {
    return std::nullopt;
  }
  auto bytes = base64UrlDecode(encoded);
  if (!bytes) return std::nullopt;
  boost::system::error_code ec;
  // This overload reports bad JSON through ec instead of throwing.
  json::value parsed = json::parse(*bytes, ec);
  if (ec || !parsed.is_object()) return std::nullopt;
  const json::object& payload = parsed.get_object();
  auto matchId = textClaim(payload, "matchId");
  auto userId = textClaim(payload, "userId");
  auto exp = textClaim(payload, "exp");
  if (!matchId || !userId || !exp) return std::nullopt;
  return LaunchTokenClaims{std::move(*matchId), std::move(*userId), std::move(*exp)};
}

}  // namespace tovek::domain
