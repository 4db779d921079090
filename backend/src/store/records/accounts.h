// Records of accounts: users, sessions, e-mail verifications, Steam sign-in attempts and account
// codes.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/describe/class.hpp>
#include <boost/json/value.hpp>

#include "store/records/record.h"

namespace tovek::store::records {

// A sign-in session, stored under the SHA-256 of its token (the token itself is never kept).
struct Session : Record<Session> {
  std::string userId;
  std::string createdAt;  // ISO-8601 UTC
  std::string expiresAt;
};
BOOST_DESCRIBE_STRUCT(Session, (), (userId, createdAt, expiresAt))

// A moment a record was used up at (a code consumed, an attempt completed): any value but null
// marks it, as the records have always been read.
using Mark = std::optional<boost::json::value>;
inline bool isSet(const Mark& mark) { return mark && !mark->is_null(); }
// The mark as text; empty when unset or not text.
inline std::string_view markText(const Mark& mark) {
  return mark && mark->is_string() ? std::string_view(mark->get_string()) : std::string_view();
}

// A registration's e-mail code, stored as its digest (`codeHash`), never in the clear. Without
// a `userId` it signs in whoever holds the address.
struct EmailVerification : Record<EmailVerification> {
  std::string id;
  std::string email;
  std::string displayName;
  std::string userId;
  std::string pendingUserId;
  std::string codeHash;
  std::string createdAt;
  std::string expiresAt;
  Mark consumedAt;
};
BOOST_DESCRIBE_STRUCT(EmailVerification, (),
                      (id, email, displayName, userId, pendingUserId, codeHash, createdAt,
                       expiresAt, consumedAt))

// A Steam sign-in attempt: started (with the caller as `pendingUserId` when signed in), completed
// when Steam vouches for a Steam id, collected by the first poll that finds it complete.
struct SteamAuthAttempt : Record<SteamAuthAttempt> {
  std::string id;
  std::optional<std::string> returnTo;
  std::string realm;
  std::optional<std::string> pendingUserId;
  std::string createdAt;
  std::string expiresAt;
  std::optional<std::string> userId;
  std::optional<std::string> steamId;
  Mark completedAt;
  Mark collectedAt;
};
BOOST_DESCRIBE_STRUCT(SteamAuthAttempt, (),
                      (id, returnTo, realm, pendingUserId, createdAt, expiresAt, userId, steamId,
                       completedAt, collectedAt))

// A password reset or e-mail change code (`kind`), stored as its digest salted with the record's
// id (`codeHash`). A reset asked for an address without an account names no user and holds no
// digest, so that every code is refused alike.
struct AccountCode : Record<AccountCode> {
  std::string id;
  std::string kind;  // "passwordReset" or "emailChange"
  std::string email;
  Nullable<std::string> userId;
  std::string codeHash;
  std::string createdAt;
  std::string expiresAt;
  Mark consumedAt;
};
BOOST_DESCRIBE_STRUCT(AccountCode, (),
                      (id, kind, email, userId, codeHash, createdAt, expiresAt, consumedAt))

// What operators did to a player (the user record's `moderation`); absent members mean none.
struct Moderation : RecordPart {
  std::optional<boost::json::value> bannedAt;  // banned while present, whatever it holds
  std::optional<std::string> banReason;
  std::optional<std::string> mutedUntil;  // ISO-8601 UTC; muted in chat until then
  std::optional<std::string> muteReason;
};
BOOST_DESCRIBE_STRUCT(Moderation, (), (bannedAt, banReason, mutedUntil, muteReason))

// A player's account, stored under its id. Members after `passwordSetAt` are added by later
// changes (a picture, moderation, the removal of the account).
struct User : Record<User> {
  std::string id;
  Nullable<std::string> email;  // normalised when written; older records may not be
  bool emailVerified = false;
  Nullable<std::string> steamId;
  std::vector<std::string> authProviders;  // "email", "steam"
  std::string displayName;
  std::string createdAt;
  Nullable<std::string> passwordHash;  // never answered
  Nullable<std::string> passwordSetAt;
  std::optional<std::string> avatarUrl;
  std::optional<Moderation> moderation;
  Mark deletedAt;  // the account was removed: the record is what is left of it

  std::string_view emailText() const { return email ? std::string_view(*email) : std::string_view(); }
  bool deleted() const { return isSet(deletedAt); }
  bool banned() const { return moderation && moderation->bannedAt.has_value(); }
};
BOOST_DESCRIBE_STRUCT(User, (),
                      (id, email, emailVerified, steamId, authProviders, displayName, createdAt,
                       passwordHash, passwordSetAt, avatarUrl, moderation, deletedAt))

}  // namespace tovek::store::records
