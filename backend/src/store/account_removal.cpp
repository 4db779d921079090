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
#include "store/account_control_indexes.h"
#include "store/account_records.h"
#include "store/account_store.h"
#include "store/store_indexes.h"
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

// Scrubs one record of `c`, writing it back only when a name was there (a typed record is read
// as its JSON, and the scrubbed JSON decoded again).
void scrubRecord(Collection& c, std::string_view key, std::string_view userId) {
  json::value scratch;
  const json::value* stored = c.read(key, scratch);
  if (!stored) return;
  json::value copy = *stored;
  if (scrubNames(copy, userId)) c.put(key, std::move(copy));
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
  for (const auto& key : indexes().lobbiesByMember.keys(userId)) {
    scrubRecord(lobbies, key, userId);
    scrubRecord(lobbyLaunches, key, userId);
  }
  for (const auto& key : indexes().matchesByUser.keys(userId)) scrubRecord(matches, key, userId);
  for (const auto& key : indexes().rankedMatchesByUser.keys(userId)) {
    scrubRecord(rankedMatches, key, userId);
    scrubRecord(rankedLaunches, key, userId);
  }

  // Direct-message threads and their messages go; messages elsewhere stay, unnamed.
  for (const auto& threadId : indexes().dmThreadsByMember.keys(userId)) {
    for (const auto& key : indexes().messagesByThread.keys(threadId)) chatMessages.erase(key);
    chatThreads.erase(threadId);
  }
  Table<records::ChatMessage> messages(chatMessages);
  for (const auto& key : controlIndexes().messagesBySender.keys(userId)) {
    // A message holds its sender's name as it was when sent.
    const records::ChatMessage* message = messages.find(key);
    if (!message || message->senderId != userId) continue;
    const json::value& name = message->senderDisplayName;
    if (name.is_string() && name.get_string() != kDeletedPlayerName) {
      messages.edit(key)->senderDisplayName = kDeletedPlayerName;
    }
  }

  for (const auto& key : indexes().friendshipsByUser.keys(userId)) friendships.erase(key);
  for (const auto& key :
       controlIndexes().blocksByUser.keys(AccountControlIndexes::blockerTag(userId))) {
    playerBlocks.erase(key);
  }
  for (const auto& key :
       controlIndexes().blocksByUser.keys(AccountControlIndexes::blockedTag(userId))) {
    playerBlocks.erase(key);
  }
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
  const std::pair<const char*, const Collection*> perUser[] = {
      {"ratings", &userRatings},
      {"wallet", &userWallets},
      {"factionPurchases", &userFactionPurchases},
      {"entitlements", &userEntitlements},
      {"questProgress", &userQuestProgress},
      {"achievementProgress", &userAchievementProgress},
      {"dailyReward", &userDailyRewards}};
  for (const auto& [name, c] : perUser) {
    json::value scratch;
    const json::value* record = c->read(userId, scratch);
    out[name] = record ? *record : json::value(nullptr);
  }

  auto recordsOf = [](const Collection& c, const std::vector<std::string>& keys) {
    json::array list;
    for (const auto& key : keys) {
      json::value scratch;  // a typed record, as its JSON
      if (const json::value* r = c.read(key, scratch)) list.push_back(*r);
    }
    return list;
  };
  // The same for a typed collection: each record as `view` shows it.
  auto viewsOf = [](const auto& table, const std::vector<std::string>& keys, auto view) {
    json::array list;
    for (const auto& key : keys) {
      if (const auto* r = table.find(key)) list.push_back(view(*r));
    }
    return list;
  };

  // Sessions without the digests they are stored under.
  out["sessions"] = accounts_.sessionsExport(userId);
  out["friendships"] =
      viewsOf(ConstTable<records::Friendship>(friendships), indexes().friendshipsByUser.keys(userId),
              friendshipView);
  json::array blocks;
  for (const auto& key :
       controlIndexes().blocksByUser.keys(AccountControlIndexes::blockerTag(userId))) {
    if (const auto* b = ConstTable<records::PlayerBlock>(playerBlocks).find(key)) {
      blocks.push_back(blockExport(*b));
    }
  }
  out["blocks"] = std::move(blocks);
  json::array reportsFiled;
  for (const auto& key : controlIndexes().reportsByReporter.keys(userId)) {
    if (const auto* r = ConstTable<records::PlayerReport>(playerReports).find(key)) {
      reportsFiled.push_back(reportExport(*r));
    }
  }
  out["reportsFiled"] = std::move(reportsFiled);
  json::array lobbyList;
  for (const auto& key : indexes().lobbiesByMember.keys(userId)) {
    if (const records::Lobby* l = ConstTable<records::Lobby>(lobbies).find(key)) {
      lobbyList.push_back(lobbyView(*l));
    }
  }
  out["lobbies"] = std::move(lobbyList);
  out["matches"] = recordsOf(matches, indexes().matchesByUser.keys(userId));
  out["rankedMatches"] = recordsOf(rankedMatches, indexes().rankedMatchesByUser.keys(userId));
  out["directMessageThreads"] =
      viewsOf(ConstTable<records::ChatThread>(chatThreads), indexes().dmThreadsByMember.keys(userId),
              chatThreadView);
  out["chatMessagesSent"] =
      viewsOf(ConstTable<records::ChatMessage>(chatMessages),
              controlIndexes().messagesBySender.keys(userId), chatMessageView);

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
