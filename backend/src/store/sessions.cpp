// Resolving a bearer token to its user. Sessions are stored under the SHA-256 of the token, so
// the token itself is never kept.
#include <openssl/sha.h>

#include <boost/json.hpp>

#include "store/tovek_store.h"
#include "store/records/accounts.h"
#include "store/table.h"

namespace tovek::store {

std::string sessionKey(std::string_view token) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(token.data()), token.size(), digest);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * sizeof digest);
  for (unsigned char b : digest) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0x0f]);
  }
  return out;
}

std::optional<std::string> TovekStore::authenticate(std::string_view token) const {
  if (token.empty()) return std::nullopt;
  const records::Session* session = ConstTable<records::Session>(sessions).find(sessionKey(token));
  if (!session || session->userId.empty()) return std::nullopt;
  auto at = parseTimestamp(session->expiresAt);
  if (!at || *at <= nowMillis()) return std::nullopt;
  // A ban ends the user's sessions; one issued at the same moment elsewhere counts as ended too.
  if (isBanned(session->userId)) return std::nullopt;
  return session->userId;
}

}  // namespace tovek::store
