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

#include "domain/errors.h"
#include "store/account_control_indexes.h"
#include "store/account_records.h"
#include "store/store_indexes.h"
#include "store/tovek_store.h"
#include "store/records/accounts.h"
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

// Scrubs one record of `c`, writing it back only when a name was there.
void scrubRecord(Collection& c, std::string_view key, std::string_view userId) {
  const Collection::Entry* entry = c.findEntry(key);
  if (!entry) return;
  json::value scratch;
  json::value copy = entry->readRecord(scratch);
  if (scrubNames(copy, userId)) c.put(key, std::move(copy));
}

// Records of a small collection (codes, verifications, Steam attempts: kept to their newest few)
// whose `member` names the user.
std::vector<std::string> keysNaming(const Collection& c, std::initializer_list<const char*> members,
                                    std::string_view userId) {
  std::vector<std::string> out;
  for (const auto& e : c) {
    const auto* o = e.record().if_object();
    if (!o) continue;
    for (const char* m : members) {
      if (textMember(*o, m) == userId) {
        out.emplace_back(e.key);
        break;
      }
    }
  }
  return out;
}

}  // namespace

void TovekStore::requireFreshSteamSignIn(std::string_view userId,
                                         std::string_view attemptId) const {
  const auto* stored = steamAuthAttempts.find(attemptId);
  if (!stored || !stored->is_object())
    throw ServiceError(ErrorCode::NotFound, "Unknown Steam auth attempt.");
  const auto& attempt = stored->get_object();
  if (textMember(attempt, "userId") != userId) {
    throw ServiceError("That Steam sign-in is not for this account.");
  }
  auto completed = parseTimestamp(textMember(attempt, "completedAt").value_or(""));
  if (!completed || *completed + kFreshSteamSignInMs <= nowMillis()) {
    throw ServiceError("Steam sign-in is too old. Sign in with Steam again.");
  }
}

json::object TovekStore::deleteAccount(std::string_view userIdView,
                                       std::optional<std::string_view> checkedHash) {
  const std::string userId(userIdView);
  const auto& user = requireUser(userId);
  if (isDeletedUser(user)) throw ServiceError(ErrorCode::NotFound, std::string(kUnknownUser));
  // A password checked elsewhere must still be the account's.
  if (checkedHash &&
      passwordHashOf(userId) != std::optional<std::string>(std::string(*checkedHash))) {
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
  for (const auto& key : controlIndexes().messagesBySender.keys(userId)) {
    scrubRecord(chatMessages, key, userId);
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
  for (const auto& key :
       controlIndexes().accountCodesByOwner.keys(AccountControlIndexes::userTag(userId))) {
    accountCodes.erase(key);
  }
  for (const auto& key : keysNaming(emailVerifications, {"userId", "pendingUserId"}, userId)) {
    emailVerifications.erase(key);
  }
  for (const auto& key : keysNaming(steamAuthAttempts, {"userId", "pendingUserId"}, userId)) {
    steamAuthAttempts.erase(key);
  }
  userOnboarding.erase(userId);
  revokeSessions(userId);

  const json::value createdAt =
      user.contains("createdAt") ? user.at("createdAt") : json::value(now());
  users.put(userId, json::object{{"id", userId},
                                 {"email", nullptr},
                                 {"emailVerified", false},
                                 {"steamId", nullptr},
                                 {"authProviders", json::array{}},
                                 {"displayName", kDeletedPlayerName},
                                 {"createdAt", createdAt},
                                 {"passwordHash", nullptr},
                                 {"passwordSetAt", nullptr},
                                 {"deletedAt", now()}});
  return json::object{{"ok", true}};
}

json::object TovekStore::exportUserData(std::string_view userIdView) const {
  const std::string userId(userIdView);
  json::object out;
  out["exportedAt"] = now();
  out["user"] = userAnswer(requireUser(userId));

  // Per-user records, as stored.
  const std::pair<const char*, const Collection*> perUser[] = {
      {"onboarding", &userOnboarding},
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
      if (const auto* r = c.find(key)) list.push_back(*r);
    }
    return list;
  };

  // Sessions without the digests they are stored under.
  json::array sessionList;
  for (const auto& key : controlIndexes().sessionsByUser.keys(userId)) {
    const records::Session* s = ConstTable<records::Session>(sessions).find(key);
    if (!s) continue;
    sessionList.push_back(json::object{{"createdAt", s->createdAt}, {"expiresAt", s->expiresAt}});
  }
  out["sessions"] = std::move(sessionList);
  out["friendships"] = recordsOf(friendships, indexes().friendshipsByUser.keys(userId));
  out["blocks"] = recordsOf(
      playerBlocks, controlIndexes().blocksByUser.keys(AccountControlIndexes::blockerTag(userId)));
  out["reportsFiled"] = recordsOf(playerReports, controlIndexes().reportsByReporter.keys(userId));
  json::array lobbyList;
  for (const auto& key : indexes().lobbiesByMember.keys(userId)) {
    if (const records::Lobby* l = ConstTable<records::Lobby>(lobbies).find(key)) {
      lobbyList.push_back(lobbyView(*l));
    }
  }
  out["lobbies"] = std::move(lobbyList);
  out["matches"] = recordsOf(matches, indexes().matchesByUser.keys(userId));
  out["rankedMatches"] = recordsOf(rankedMatches, indexes().rankedMatchesByUser.keys(userId));
  out["directMessageThreads"] = recordsOf(chatThreads, indexes().dmThreadsByMember.keys(userId));
  out["chatMessagesSent"] = recordsOf(chatMessages, controlIndexes().messagesBySender.keys(userId));

  // Codes and sign-in attempts without their secrets.
  json::array codes;
  for (const auto& key :
       controlIndexes().accountCodesByOwner.keys(AccountControlIndexes::userTag(userId))) {
    const auto* c = accountCodes.find(key);
    if (!c || !c->is_object()) continue;
    json::object entry = c->get_object();
    entry.erase("codeHash");
    codes.push_back(std::move(entry));
  }
  out["accountCodes"] = std::move(codes);
  json::array verifications;
  for (const auto& key : keysNaming(emailVerifications, {"userId", "pendingUserId"}, userId)) {
    json::object entry = emailVerifications.find(key)->as_object();
    entry.erase("codeHash");
    verifications.push_back(std::move(entry));
  }
  out["emailVerifications"] = std::move(verifications);
  out["steamSignIns"] = recordsOf(
      steamAuthAttempts, keysNaming(steamAuthAttempts, {"userId", "pendingUserId"}, userId));
  return out;
}

}  // namespace tovek::store
