// Bearer sessions: made by every sign-in, resolved to their user on every request, ended by a
// log out, a ban, a password change or reset, a confirmed address or a deletion. Sessions are
// stored under the SHA-256 of the token, so the token itself is never kept.
#include <openssl/sha.h>

#include <boost/json.hpp>

#include "domain/credentials.h"
#include "domain/errors.h"
#include "store/account_records.h"
#include "store/account_store.h"
#include "store/records/accounts.h"
#include "store/table.h"
#include "store/tovek_store.h"

namespace tovek::store {

namespace json = boost::json;

namespace {

// The key a session is stored under: the SHA-256 of its token in hex, as domain::sessionKey.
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

}  // namespace

std::optional<std::string> AccountStore::authenticate(std::string_view token) const {
  if (token.empty()) return std::nullopt;
  const records::Session* session = ConstTable<records::Session>(sessions_).find(sessionKey(token));
  if (!session || session->userId.empty()) return std::nullopt;
  auto at = parseTimestamp(session->expiresAt);
  if (!at || *at <= nowMillis()) return std::nullopt;
  // A ban ends the user's sessions; one issued at the same moment elsewhere counts as ended too.
  if (isBanned(session->userId)) return std::nullopt;
  return session->userId;
}

std::string AccountStore::createSessionToken(std::string_view userId) {
  if (isBanned(userId)) throw ServiceError(std::string(kBannedAccount));
  std::string raw = "tovek_" + randomId() + randomId();
  std::string token;
  token.reserve(raw.size());
  for (char c : raw) {
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                c == '_' || c == '-';
    if (keep) token.push_back(c);
  }
  std::int64_t created = nowMillis();
  records::Session session;
  session.userId = userId;
  session.createdAt = formatTimestamp(created);
  session.expiresAt = formatTimestamp(created + kSessionLifetimeMs);
  Table<records::Session>(sessions_).put(domain::sessionKey(token), std::move(session));
  return token;
}

json::object AccountStore::createSessionForUser(std::string_view userId) {
  json::object user = userAnswer(require(userId));
  std::string token = createSessionToken(userId);
  return json::object{{"token", token}, {"user", std::move(user)}};
}

json::object AccountStore::refreshSession(std::string_view token) {
  auto userId = authenticate(token);
  if (!userId) throw ServiceError(ErrorCode::Unauthorised, kMissingSession);
  return json::object{{"token", token}, {"user", userAnswer(require(*userId))}};
}

json::object AccountStore::logout(std::string_view token) {
  if (!token.empty()) sessions_.erase(domain::sessionKey(token));
  return json::object{{"ok", true}};
}

std::vector<std::string> AccountStore::sessionKeysOf(std::string_view userId) const {
  // The index leaves out sessions without a user; an account stored under the empty id (an old
  // state's) finds those as a pass over every session would.
  if (!userId.empty()) return sessionsByUser_.keys(userId);
  std::vector<std::string> out;
  for (const auto& e : sessions_) {
    if (Table<records::Session>::of(e).userId.empty()) out.push_back(e.key);
  }
  return out;
}

std::size_t AccountStore::revokeSessions(std::string_view userId,
                                         std::optional<std::string> exceptKey) {
  std::size_t n = 0;
  for (const auto& key : sessionKeysOf(userId)) {
    if (exceptKey && key == *exceptKey) continue;
    if (sessions_.erase(key)) ++n;
  }
  return n;
}

std::size_t AccountStore::sessionCount(std::string_view userId) const {
  return sessionKeysOf(userId).size();
}

json::array AccountStore::sessionsExport(std::string_view userId) const {
  json::array out;
  for (const auto& key : sessionsByUser_.keys(userId)) {
    const records::Session* s = ConstTable<records::Session>(sessions_).find(key);
    if (!s) continue;
    out.push_back(json::object{{"createdAt", s->createdAt}, {"expiresAt", s->expiresAt}});
  }
  return out;
}

}  // namespace tovek::store
