// What operators do to players and their records: bans, chat mutes, removed messages, closed
// lobbies and crown corrections, each written to the audit trail (moderation()) in the same unit
// of work as the change it records, so the trail holds exactly what happened.
//
// A player's moderation lives in the user record's `moderation` member:
// {bannedAt, banReason, mutedUntil, muteReason}; absent members mean none.
#include <algorithm>
#include <cctype>
#include <functional>
#include <map>
#include <vector>

#include <boost/json.hpp>

#include "domain/errors.h"
#include "store/account_records.h"
#include "store/tovek_store.h"
#include "store/records/accounts.h"
#include "store/records/economy.h"
#include "store/records/social.h"
#include "store/social_views.h"
#include "store/table.h"

namespace tovek::store {

namespace json = boost::json;

namespace {

// Works byte by byte. The `unsigned char` parameter is needed because `std::tolower` is undefined
// for negative values, which a plain `char` can hold beyond ASCII.
std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Narrows the view from both ends and copies once; text of nothing but whitespace gives an empty
// string.
std::string trimmed(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return std::string(text);
}


// Changes the user's moderation as stored (one that is no object counts as none).
void changeModeration(records::User& user, const std::function<void(json::object&)>& change) {
  // `change` works on a copy of the member, which then replaces the stored one. What it leaves
  // alone survives, so a ban keeps an existing mute and the reverse.
  changeAsStored(user, [&](json::object& stored) {
    const json::value* m = stored.if_contains("moderation");
    json::object moderation = m && m->is_object() ? m->get_object() : json::object();
    change(moderation);
    stored["moderation"] = std::move(moderation);
  });
}

std::int64_t crownsOf(const records::Wallet& wallet) { return wallet.softCurrency.toInt(); }

}  // namespace

namespace {

// The user as an operator sees it; `sessions`: how many sessions the user has.
json::object playerView(const TovekStore& store, const records::User& user, std::size_t sessions) {
  json::object out = userAnswer(user);
  const std::string& id = user.id;
  const records::Wallet* wallet = store.economy().storedWallet(id);
  // A user without a stored wallet shows 0 crowns.
  out["crowns"] = wallet ? crownsOf(*wallet) : 0;
  out["sessions"] = sessions;
  out["banned"] = store.accounts().isBanned(id);
  return out;
}

json::object playerView(const TovekStore& store, const records::User& user) {
  const std::string& id = user.id;
  return playerView(store, user, store.accounts().sessionCount(id));
}

}  // namespace

// Compares without regard to case or outer whitespace, in one pass over all users. Ids and e-mails
// must match in full; only a name may match by its beginning.
json::array TovekStore::lookUpPlayers(std::string_view rawQuery) const {
  const std::string query = lower(trimmed(rawQuery));
  // Every name starts with an empty text, so a blank query would otherwise list arbitrary players.
  if (query.empty()) throw ServiceError("A player id, e-mail or name is required.");
  // Exact matches first, then names that begin with the query.
  std::vector<const records::User*> exact, prefix;
  accounts_.forEachUser([&](const std::string& key, const records::User& record) {
    const records::User* user = &record;
    // With bit 0 of `layout.missing` set, the key the record is stored under stands in for its id.
    const std::string id = lower(user->layout.missing & 1u ? std::string_view(key) : user->id);
    const std::string email = lower(user->emailText());
    const std::string name = lower(user->displayName);
    // The `else` keeps a user out of both lists. For the query "ann", the name "Ann" is exact,
    // "Anna" a prefix match and "Joann" neither.
    if (id == query || email == query || name == query) {
      exact.push_back(user);
    } else if (name.starts_with(query)) {
      prefix.push_back(user);
    }
    return true;
  });
  exact.insert(exact.end(), prefix.begin(), prefix.end());
  // Cut after joining, so exact matches are the last to be dropped: 3 exact and 30 prefix matches
  // leave 3 and 17. Wallets and sessions are then looked up for 20 players at most.
  if (exact.size() > 20) exact.resize(20);
  std::vector<std::string> ids;
  for (const auto* user : exact) ids.emplace_back(user->id);
  json::array out;
  for (std::size_t i = 0; i < exact.size(); ++i) {
    out.push_back(playerView(*this, *exact[i], accounts_.sessionCount(ids[i])));
  }
  return out;
}

json::object TovekStore::banPlayer(std::string_view userId, const OperatorAct& act) {
  ModerationStore::requireAct(act);
  records::User user = accounts_.require(userId);
  changeModeration(user, [&](json::object& m) {
    // Banning a player who is already banned replaces the time and reason of the earlier ban.
    m["bannedAt"] = now();
    m["banReason"] = trimmed(act.reason);
  });
  accounts_.put(userId, user);
  // Sessions end before the answer is built, so its session count is taken after the revocation;
  // the number ended goes to the trail.
  const std::size_t ended = accounts_.revokeSessions(userId);
  moderation_.audit(act, "ban", "player", userId, {{"sessionsEnded", ended}});
  return playerView(*this, user);
}

json::object TovekStore::unbanPlayer(std::string_view userId, const OperatorAct& act) {
  ModerationStore::requireAct(act);
  records::User user = accounts_.require(userId);
  // Tested before any change, so a refused unban leaves neither a changed record nor an audit
  // entry.
  if (!accounts_.isBanned(userId)) throw ServiceError("This player is not banned.");
  changeModeration(user, [&](json::object& m) {
    // Absent members mean no ban, so both are erased rather than emptied; a mute stays in force.
    m.erase("bannedAt");
    m.erase("banReason");
  });
  accounts_.put(userId, user);
  moderation_.audit(act, "unban", "player", userId);
  return playerView(*this, user);
}

json::object TovekStore::mutePlayer(std::string_view userId, std::string_view until,
                                    const OperatorAct& act) {
  ModerationStore::requireAct(act);
  records::User user = accounts_.require(userId);
  const auto at = parseTimestamp(trimmed(until));
  // The null test must come first, as `*at` is only valid for text that parsed. A time equal to
  // now is refused too.
  if (!at || *at <= nowMillis()) throw ServiceError("A mute needs a time in the future.");
  changeModeration(user, [&](json::object& m) {
    // Stores the parsed time formatted anew, not the operator's text, so the record and the trail
    // hold the same form.
    m["mutedUntil"] = formatTimestamp(*at);
    m["muteReason"] = trimmed(act.reason);
  });
  accounts_.put(userId, user);
  moderation_.audit(act, "mute", "player", userId, {{"mutedUntil", formatTimestamp(*at)}});
  return playerView(*this, user);
}

json::object TovekStore::removeChatMessage(std::string_view messageId, const OperatorAct& act) {
  ModerationStore::requireAct(act);
  const records::ChatMessage* stored = social_.findMessage(messageId);
  if (!stored) throw ServiceError(ErrorCode::NotFound, "Unknown chat message.");
  // Taken before the erase, since `stored` points at the record about to go; the trail and the
  // answer both use this view.
  json::object message = chatMessageView(*stored);
  social_.eraseMessage(messageId);
  // The trail keeps who wrote it and where, not what it said.
  moderation_.audit(act, "removeChatMessage", "chatMessage", messageId,
        {{"threadId", message["threadId"]}, {"senderId", message["senderId"]}});
  return message;
}

json::object TovekStore::closeLobby(std::string_view lobbyId, const OperatorAct& act) {
  ModerationStore::requireAct(act);
  // A copy of the status, because the edit below overwrites it and the trail needs the old one.
  // `require` also refuses an unknown lobby before the pointer from `edit` is dereferenced.
  const std::string before = lobbies_.require(lobbyId).status;
  if (before == "completed") throw ServiceError("Lobby is completed.");
  records::Lobby& lobby = *lobbies_.edit(lobbyId);
  lobby.status = "completed";
  lobby.closedAt = now();
  lobby.updatedAt = now();  // when it ended: retention counts from here
  json::object answer = lobbyView(lobby);
  moderation_.audit(act, "closeLobby", "lobby", lobbyId, {{"statusBefore", before}});
  return answer;
}

json::object TovekStore::adjustCrowns(std::string_view userId, std::int64_t amount,
                                      const OperatorAct& act) {
  ModerationStore::requireAct(act);
  // Called only for its refusal of an unknown user, before a wallet is touched.
  accounts_.require(userId);
  if (amount == 0) throw ServiceError("The amount must not be zero.");
  records::Wallet wallet = economy_.wallet(userId);
  const std::int64_t before = crownsOf(wallet);
  // Only taking crowns can be refused here: from 50, an amount of -50 leaves 0 and passes, while
  // -51 is refused.
  if (amount < 0 && before + amount < 0) {
    throw ServiceError("The wallet holds only " + std::to_string(before) + " crowns.");
  }
  wallet.softCurrency = before + amount;
  wallet.updatedAt = now();
  // Must precede `putWallet`, which is handed the wallet by move.
  json::object answer = records::toJsonObject(wallet);
  economy_.putWallet(userId, std::move(wallet));
  // Zero was refused above, so an amount that is not positive is a withdrawal. The amount keeps
  // its sign in the trail: 50 less 20 is logged as -20, 50 and 30.
  moderation_.audit(act, amount > 0 ? "grantCrowns" : "takeCrowns", "player", userId,
        {{"amount", amount}, {"before", before}, {"after", before + amount}});
  return answer;
}

}  // namespace tovek::store
