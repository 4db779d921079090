// What operators do to players and their records: bans, chat mutes, removed messages, closed
// lobbies, crown corrections and player reports, each written to the audit trail in the same unit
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
#include "store/records/moderation.h"
#include "store/records/social.h"
#include "store/social_views.h"
#include "store/table.h"

namespace tovek::store {

namespace json = boost::json;

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::string trimmed(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return std::string(text);
}

void requireAct(const TovekStore::OperatorAct& act) {
  if (trimmed(act.operatorName).empty()) throw ServiceError("The operator's name is required.");
  if (trimmed(act.reason).empty()) throw ServiceError("A reason is required.");
}


// Changes the user's moderation as stored (one that is no object counts as none).
void changeModeration(records::User& user, const std::function<void(json::object&)>& change) {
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

// One audit record, appended in the unit of the action.
void audit(TovekStore& store, const TovekStore::OperatorAct& act, std::string_view action,
           std::string_view targetType, std::string_view targetId, json::object details = {}) {
  const std::string key = TovekStore::id("audit");
  records::OperatorAuditEntry entry;
  entry.id = key;
  entry.at = store.now();
  entry.operator_ = trimmed(act.operatorName);
  entry.action = action;
  entry.targetType = targetType;
  entry.targetId = targetId;
  entry.reason = trimmed(act.reason);
  entry.details = std::move(details);
  Table<records::OperatorAuditEntry>(store.operatorAudit).put(key, std::move(entry));
}

// An audit record as operators read it: as stored.
json::value auditView(const records::OperatorAuditEntry& entry) { return entry.toJson(); }

// The user as an operator sees it; `sessions`: how many sessions the user has.
json::object playerView(const TovekStore& store, const records::User& user, std::size_t sessions) {
  json::object out = userAnswer(user);
  const std::string& id = user.id;
  const records::Wallet* wallet = ConstTable<records::Wallet>(store.userWallets).find(id);
  out["crowns"] = wallet ? crownsOf(*wallet) : 0;
  out["sessions"] = sessions;
  out["banned"] = store.accounts().isBanned(id);
  return out;
}

// A report as operators see it: as stored.
json::object reportView(const records::PlayerReport& report) {
  return std::move(report.toJson().as_object());
}

json::object playerView(const TovekStore& store, const records::User& user) {
  const std::string& id = user.id;
  return playerView(store, user, store.accounts().sessionCount(id));
}

}  // namespace

json::array TovekStore::lookUpPlayers(std::string_view rawQuery) const {
  const std::string query = lower(trimmed(rawQuery));
  if (query.empty()) throw ServiceError("A player id, e-mail or name is required.");
  // Exact matches first, then names that begin with the query.
  std::vector<const records::User*> exact, prefix;
  accounts_.forEachUser([&](const std::string& key, const records::User& record) {
    const records::User* user = &record;
    const std::string id = lower(user->layout.missing & 1u ? std::string_view(key) : user->id);
    const std::string email = lower(user->emailText());
    const std::string name = lower(user->displayName);
    if (id == query || email == query || name == query) {
      exact.push_back(user);
    } else if (name.starts_with(query)) {
      prefix.push_back(user);
    }
    return true;
  });
  exact.insert(exact.end(), prefix.begin(), prefix.end());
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
  requireAct(act);
  records::User user = accounts_.require(userId);
  changeModeration(user, [&](json::object& m) {
    m["bannedAt"] = now();
    m["banReason"] = trimmed(act.reason);
  });
  accounts_.put(userId, user);
  const std::size_t ended = accounts_.revokeSessions(userId);
  audit(*this, act, "ban", "player", userId, {{"sessionsEnded", ended}});
  return playerView(*this, user);
}

json::object TovekStore::unbanPlayer(std::string_view userId, const OperatorAct& act) {
  requireAct(act);
  records::User user = accounts_.require(userId);
  if (!accounts_.isBanned(userId)) throw ServiceError("This player is not banned.");
  changeModeration(user, [&](json::object& m) {
    m.erase("bannedAt");
    m.erase("banReason");
  });
  accounts_.put(userId, user);
  audit(*this, act, "unban", "player", userId);
  return playerView(*this, user);
}

json::object TovekStore::mutePlayer(std::string_view userId, std::string_view until,
                                    const OperatorAct& act) {
  requireAct(act);
  records::User user = accounts_.require(userId);
  const auto at = parseTimestamp(trimmed(until));
  if (!at || *at <= nowMillis()) throw ServiceError("A mute needs a time in the future.");
  changeModeration(user, [&](json::object& m) {
    m["mutedUntil"] = formatTimestamp(*at);
    m["muteReason"] = trimmed(act.reason);
  });
  accounts_.put(userId, user);
  audit(*this, act, "mute", "player", userId, {{"mutedUntil", formatTimestamp(*at)}});
  return playerView(*this, user);
}

json::object TovekStore::removeChatMessage(std::string_view messageId, const OperatorAct& act) {
  requireAct(act);
  const records::ChatMessage* stored = ConstTable<records::ChatMessage>(chatMessages).find(messageId);
  if (!stored) throw ServiceError(ErrorCode::NotFound, "Unknown chat message.");
  json::object message = chatMessageView(*stored);
  chatMessages.erase(messageId);
  // The trail keeps who wrote it and where, not what it said.
  audit(*this, act, "removeChatMessage", "chatMessage", messageId,
        {{"threadId", message["threadId"]}, {"senderId", message["senderId"]}});
  return message;
}

json::object TovekStore::closeLobby(std::string_view lobbyId, const OperatorAct& act) {
  requireAct(act);
  const std::string before = requireLobbyRecord(lobbyId).status;
  if (before == "completed") throw ServiceError("Lobby is completed.");
  records::Lobby& lobby = *Table<records::Lobby>(lobbies).edit(lobbyId);
  lobby.status = "completed";
  lobby.closedAt = now();
  lobby.updatedAt = now();  // when it ended: retention counts from here
  json::object answer = lobbyView(lobby);
  audit(*this, act, "closeLobby", "lobby", lobbyId, {{"statusBefore", before}});
  return answer;
}

json::object TovekStore::adjustCrowns(std::string_view userId, std::int64_t amount,
                                      const OperatorAct& act) {
  requireAct(act);
  accounts_.require(userId);
  if (amount == 0) throw ServiceError("The amount must not be zero.");
  records::Wallet wallet = walletRecordForUser(userId);
  const std::int64_t before = crownsOf(wallet);
  if (amount < 0 && before + amount < 0) {
    throw ServiceError("The wallet holds only " + std::to_string(before) + " crowns.");
  }
  wallet.softCurrency = before + amount;
  wallet.updatedAt = now();
  json::object answer = records::toJsonObject(wallet);
  Table<records::Wallet>(userWallets).put(userId, std::move(wallet));
  audit(*this, act, amount > 0 ? "grantCrowns" : "takeCrowns", "player", userId,
        {{"amount", amount}, {"before", before}, {"after", before + amount}});
  return answer;
}

json::array TovekStore::playerReportList(std::optional<std::string_view> status) const {
  std::vector<const records::PlayerReport*> found;
  for (const auto& e : playerReports) {
    const auto& r = ConstTable<records::PlayerReport>::of(e);
    if (!status || r.status == *status) found.push_back(&r);
  }
  std::stable_sort(found.begin(), found.end(),
                   [](const records::PlayerReport* a, const records::PlayerReport* b) {
                     return a->createdAt > b->createdAt;
                   });
  json::array out;
  for (const auto* r : found) out.push_back(reportView(*r));
  return out;
}

json::object TovekStore::resolvePlayerReport(std::string_view reportId,
                                             std::string_view resolution,
                                             const OperatorAct& act) {
  requireAct(act);
  Table<records::PlayerReport> reports(playerReports);
  const records::PlayerReport* stored = reports.find(reportId);
  if (!stored) throw ServiceError(ErrorCode::NotFound, "Unknown player report.");
  if (stored->status != "open") throw ServiceError("The report is resolved already.");
  if (trimmed(resolution).empty()) throw ServiceError("A resolution is required.");
  records::PlayerReport& report = *reports.edit(reportId);
  report.status = "resolved";
  report.resolvedAt = now();
  report.resolvedBy = trimmed(act.operatorName);
  report.resolution = trimmed(resolution);
  json::object answer = reportView(report);
  const std::string reportedUserId = report.reportedUserId;
  audit(*this, act, "resolveReport", "playerReport", reportId,
        {{"resolution", trimmed(resolution)}, {"reportedUserId", reportedUserId}});
  return answer;
}

json::array TovekStore::operatorAuditTrail(std::size_t limit) const {
  // Appended in order, so the newest are last.
  std::vector<const records::OperatorAuditEntry*> all;
  all.reserve(operatorAudit.size());
  for (const auto& e : operatorAudit) {
    all.push_back(&ConstTable<records::OperatorAuditEntry>::of(e));
  }
  json::array out;
  for (auto it = all.rbegin(); it != all.rend() && out.size() < limit; ++it) {
    out.push_back(auditView(**it));
  }
  return out;
}

}  // namespace tovek::store
