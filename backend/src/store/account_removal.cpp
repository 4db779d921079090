// Deleting an account and exporting a player's data.
//
// Deletion keeps the user record as a tombstone (id, creation time, `deletedAt`, the name
// "Deleted player", no address, Steam id, password or providers), so that matches, ladders,
// histories, wallets and purchases that name the id stay whole for the other players and for
// accounting. Everything personal goes: sessions, codes, Steam attempts, friendships, blocks,
// direct-message threads with their messages, onboarding. Names copied into other records
// (lobby members, match participants, ranked rosters, launches, chat messages) become
// "Deleted player". With no address, Steam id or session left, nothing signs in to it again.
#include <boost/json.hpp>

#include "domain/accounts.h"
#include "domain/errors.h"
#include "store/account_records.h"
#include "store/account_store.h"
#include "store/tovek_store.h"
#include "store/records/accounts.h"
#include "store/records/moderation.h"
#include "store/records/social.h"
#include "store/social_views.h"
#include "store/table.h"

namespace tovek::store {

namespace json = boost::json;

namespace {

// Replaces the names the user left in `v`: objects naming the user by `userId` (or `id`, or
// `senderId` for messages) lose their display name. True when anything changed.
bool scrubNames(json::value& v, std::string_view userId) {
  bool changed = false;
  if (auto* o = v.if_object()) {
    const bool names = textMember(*o, "userId") == userId || textMember(*o, "senderId") == userId;
    if (names) {
      for (const char* member : {"displayName", "senderDisplayName", "playerDisplayName"}) {
        if (auto* name = o->if_contains(member);
            name && name->is_string() && name->get_string() != kDeletedPlayerName) {
          *name = kDeletedPlayerName;
          changed = true;
        }
      }
    }
    for (auto& kv : *o) changed = scrubNames(kv.value(), userId) || changed;
  } else if (auto* a = v.if_array()) {
    for (auto& item : *a) changed = scrubNames(item, userId) || changed;
  }
  return changed;
}

// Records of a small typed collection (codes, verifications, Steam attempts: kept to their
// newest few) that `names` picks.
template <class R, class Names>
std::vector<std::string> keysWhere(const Collection& c, Names names) {
  std::vector<std::string> out;
  for (const auto& e : c) {
    if (names(Table<R>::of(e))) out.emplace_back(e.key);
  }
  return out;
}

// The user's e-mail verifications (those naming the user as account or as pending account).
std::vector<std::string> verificationsOf(const Collection& c, std::string_view userId) {
  return keysWhere<records::EmailVerification>(c, [&](const records::EmailVerification& v) {
    return v.userId == userId || v.pendingUserId == userId;
  });
}

// The user's Steam sign-in attempts (completed for the user, or started by the user).
std::vector<std::string> steamAttemptsOf(const Collection& c, std::string_view userId) {
  return keysWhere<records::SteamAuthAttempt>(c, [&](const records::SteamAuthAttempt& a) {
    return a.userId == userId || a.pendingUserId == userId;
  });
}

// A Steam sign-in as exported: as stored (it holds no secret).
json::value steamSignInExport(const records::SteamAuthAttempt& a) { return a.toJson(); }

// A block as exported: as stored.
json::value blockExport(const records::PlayerBlock& b) { return b.toJson(); }

// A report filed by the player, as exported: as stored.
json::value reportExport(const records::PlayerReport& r) { return r.toJson(); }

// An account code as exported: as stored, without the code's digest.
json::object accountCodeExport(const records::AccountCode& c) {
  json::object entry = c.toJson().as_object();
  entry.erase("codeHash");
  return entry;
}

// A verification as exported: as stored, without the code's digest.
json::object verificationExport(const records::EmailVerification& v) {
  json::object entry = v.toJson().as_object();
  entry.erase("codeHash");
  return entry;
}

}  // namespace

void AccountStore::requireFreshSteamSignIn(std::string_view userId,
                                           std::string_view attemptId) const {
  const auto* attempt = steamAttempt(attemptId);
  if (!attempt) throw ServiceError(ErrorCode::NotFound, "Unknown Steam auth attempt.");
  if (attempt->userId != userId) {
    throw ServiceError("That Steam sign-in is not for this account.");
  }
  auto completed = parseTimestamp(records::markText(attempt->completedAt));
  if (!completed || *completed + kFreshSteamSignInMs <= nowMillis()) {
    throw ServiceError("Steam sign-in is too old. Sign in with Steam again.");
  }
}

json::object TovekStore::deleteAccount(std::string_view userIdView,
                                       std::optional<std::string_view> checkedHash) {
  const std::string userId(userIdView);
  const auto& user = accounts_.require(userId);
  if (domain::isDeletedUser(user)) {
    throw ServiceError(ErrorCode::NotFound, std::string(kUnknownUser));
  }
  // A password checked elsewhere must still be the account's.
  if (checkedHash &&
      accounts_.passwordHashOf(userId) != std::optional<std::string>(std::string(*checkedHash))) {
    throw ServiceError(kWrongCurrentPassword);
  }

  // Out of the ranked queues, so that no new match forms around the account.
  leaveRankedQueue(userId);

  // Names copied elsewhere first, while the indexes still find the user's records.
  for (const auto& key : lobbies_.lobbiesOf(userId)) {
    lobbies_.rewriteAsJson(key, [&](json::value& v) { return scrubNames(v, userId); });
  }
  matches_.rewriteMatchesOf(userId, [&](json::value& match) { return scrubNames(match, userId); });
  ranked_.rewriteRecordsOf(userId, [&](json::value& v) { return scrubNames(v, userId); });

  social_.forgetUser(userId);
  accounts_.closeAccount(userId);
  return json::object{{"ok", true}};
}

void AccountStore::closeAccount(std::string_view userIdView) {
  const std::string userId(userIdView);
  for (const auto& key : accountCodesByOwner_.keys(ownerTag(userId))) accountCodes_.erase(key);
  for (const auto& key : verificationsOf(emailVerifications_, userId)) {
    emailVerifications_.erase(key);
  }
  for (const auto& key : steamAttemptsOf(steamAuthAttempts_, userId)) {
    steamAuthAttempts_.erase(key);
  }
  userOnboarding_.erase(userId);
  revokeSessions(userId);

  // What is left of the account: its id and when it was made.
  const records::User& user = require(userId);
  static const int kCreatedAt = records::detail::memberIndex<records::User>("createdAt");
  records::User tomb;
  tomb.id = userId;
  tomb.displayName = kDeletedPlayerName;
  tomb.createdAt = (user.layout.missing >> kCreatedAt) & 1u ? now() : user.createdAt;
  tomb.deletedAt = json::value(now());
  put(userId, std::move(tomb));
}

json::object TovekStore::exportUserData(std::string_view userIdView) const {
  const std::string userId(userIdView);
  json::object out;
  out["exportedAt"] = now();
  out["user"] = userAnswer(accounts_.require(userId));

  // Per-user records, as stored.
  out["onboarding"] = accounts_.storedOnboarding(userId);
  out["ratings"] = ranked_.storedRatings(userId);
  economy_.exportRecords(userId, out);
  progression_.exportRecords(userId, out);

  // Typed records a concern found: each as `view` shows it.
  auto viewsOf = [](const auto& found, auto view) {
    json::array list;
    for (const auto* r : found) list.push_back(view(*r));
    return list;
  };

  // Sessions without the digests they are stored under.
  out["sessions"] = accounts_.sessionsExport(userId);
  out["friendships"] = viewsOf(social_.friendshipsOf(userId), friendshipView);
  out["blocks"] = viewsOf(social_.blocksBy(userId), blockExport);
  out["reportsFiled"] = viewsOf(moderation_.reportsBy(userId), reportExport);
  json::array lobbyList;
  for (const auto& key : lobbies_.lobbiesOf(userId)) {
    if (const records::Lobby* l = lobbies_.find(key)) {
      lobbyList.push_back(lobbyView(*l));
    }
  }
  out["lobbies"] = std::move(lobbyList);
  out["matches"] = matches_.storedMatchesOf(userId);
  out["rankedMatches"] = ranked_.storedMatchesOf(userId);
  json::array threads;
  for (const auto& key : social_.directThreadIdsOf(userId)) {
    threads.push_back(chatThreadView(*social_.findThread(key)));
  }
  out["directMessageThreads"] = std::move(threads);
  out["chatMessagesSent"] = viewsOf(social_.messagesSentBy(userId), chatMessageView);

  // Codes and sign-in attempts without their secrets.
  out["accountCodes"] = accounts_.accountCodesExport(userId);
  out["emailVerifications"] = accounts_.emailVerificationsExport(userId);
  out["steamSignIns"] = accounts_.steamSignInsExport(userId);
  return out;
}

json::array AccountStore::accountCodesExport(std::string_view userId) const {
  json::array codes;
  for (const auto& key : accountCodesByOwner_.keys(ownerTag(userId))) {
    const auto* c = ConstTable<records::AccountCode>(accountCodes_).find(key);
    if (c) codes.push_back(accountCodeExport(*c));
  }
  return codes;
}

json::array AccountStore::emailVerificationsExport(std::string_view userId) const {
  json::array verifications;
  for (const auto& key : verificationsOf(emailVerifications_, userId)) {
    verifications.push_back(
        verificationExport(*ConstTable<records::EmailVerification>(emailVerifications_).find(key)));
  }
  return verifications;
}

json::array AccountStore::steamSignInsExport(std::string_view userId) const {
  json::array steamSignIns;
  for (const auto& key : steamAttemptsOf(steamAuthAttempts_, userId)) {
    steamSignIns.push_back(steamSignInExport(*steamAttempt(key)));
  }
  return steamSignIns;
}

}  // namespace tovek::store
