// The ranked store's collections and lookups: how its records are tagged, building the lookups,
// retention of finished tickets, and what account removal and export read and change. The
// operations are in ranked.cpp, ranked_forming.cpp, ratings.cpp and ladders.cpp.
#include "store/ranked_store.h"

#include <boost/json.hpp>

#include "store/account_records.h"
#include "store/records/ranked.h"
#include "store/snapshot.h"
#include "store/table.h"
#include "store/tovek_store.h"

namespace tovek::store {

namespace json = boost::json;
using records::RankedMatch;

namespace {

void tagRankedRoster(const records::TypedRecord& record, std::vector<std::string>& tags) {
  const auto& match = static_cast<const RankedMatch&>(record);
  tags.insert(tags.end(), match.teamA.begin(), match.teamA.end());
  tags.insert(tags.end(), match.teamB.begin(), match.teamB.end());
}

void tagOpenRankedMatch(const records::TypedRecord& record, std::vector<std::string>& tags) {
  const auto& status = static_cast<const RankedMatch&>(record).status;
  if (status == "accepting" || status == "faction_select") tags.emplace_back(RankedStore::kOpen);
}

void tagQueuedTicket(const json::value& record, std::vector<std::string>& tags) {
  const json::object* ticket = record.if_object();
  if (!ticket || textMember(*ticket, "status") != "queued") return;
  tags.push_back(RankedStore::queueTag(textMember(*ticket, "queueId").value_or("")));
  const json::value* users = ticket->if_contains("userIds");
  if (!users || !users->is_array()) return;
  for (const json::value& id : users->get_array()) {
    if (id.is_string()) tags.push_back(RankedStore::userTag(id.get_string()));
  }
}

void tagTicketRankedMatch(const json::value& record, std::vector<std::string>& tags) {
  const json::object* ticket = record.if_object();
  if (!ticket) return;
  if (auto id = textMember(*ticket, "matchedRankedMatchId"); id && !id->empty()) {
    tags.emplace_back(*id);
  }
}

void tagFinishedTicket(const json::value& record, std::vector<std::string>& tags,
                       std::string& sortText) {
  const json::object* ticket = record.if_object();
  if (!ticket) return;
  const auto status = textMember(*ticket, "status");
  if (status != "canceled" && status != "matched") return;
  tags.emplace_back(RankedStore::kDone);
  sortText = SortedTagIndex::orderedText(newestTimestamp(record));
}

}  // namespace

RankedStore::RankedStore(UndoLog* const* undo, const Clock& clock, const Collection& users)
    : clock_(clock),
      users_(users),
      tickets_(undo),
      rankedMatches_(undo),
      rankedLaunches_(undo),
      userRatings_(undo),
      rankedMatchesByUser_(rankedMatches_, tagRankedRoster),
      openRankedMatches_(rankedMatches_, tagOpenRankedMatch),
      queuedTickets_(tickets_, tagQueuedTicket),
      ticketsByRankedMatch_(tickets_, tagTicketRankedMatch),
      finishedTickets_(tickets_, tagFinishedTicket, SortedTagIndex::Direction::Ascending),
      ladder_(users, userRatings_),
      ratingTexts_({&userRatings_}, kRatingTexts) {}

std::string RankedStore::now() const { return formatTimestamp(nowMillis()); }

void RankedStore::indexesToWarm(std::vector<TagIndex*>& tagIndexes,
                                std::vector<std::function<void()>>& others) const {
  tagIndexes.insert(tagIndexes.end(), {&rankedMatchesByUser_, &openRankedMatches_,
                                       &queuedTickets_, &ticketsByRankedMatch_});
  others.emplace_back([this] { ladder_.warm(); });
  others.emplace_back([this] { finishedTickets_.warm(); });
}

void RankedStore::eraseFinishedTickets(std::int64_t cutoffMs, std::size_t most) {
  std::vector<std::string> keys;
  finishedTickets_.visit(kDone, [&](const std::string& key) {
    const Collection::Entry* entry = tickets_.findEntry(key);
    if (!entry || newestTimestamp(entry->record()) >= cutoffMs || keys.size() >= most) return false;
    keys.push_back(key);
    return true;
  });
  for (const auto& key : keys) tickets_.erase(key);
}

void RankedStore::rewriteRecordsOf(std::string_view userId,
                                   const std::function<bool(json::value&)>& rewrite) {
  // A typed record is read as its JSON, and the rewritten JSON decoded again.
  auto rewriteOne = [&](Collection& c, const std::string& key) {
    json::value scratch;
    const json::value* stored = c.read(key, scratch);
    if (!stored) return;
    json::value copy = *stored;
    if (rewrite(copy)) c.put(key, std::move(copy));
  };
  for (const auto& key : rankedMatchesByUser_.keys(userId)) {
    rewriteOne(rankedMatches_, key);
    rewriteOne(rankedLaunches_, key);
  }
}

json::array RankedStore::storedMatchesOf(std::string_view userId) const {
  json::array list;
  for (const auto& key : rankedMatchesByUser_.keys(userId)) {
    json::value scratch;  // a typed record, as its JSON
    if (const json::value* r = rankedMatches_.read(key, scratch)) list.push_back(*r);
  }
  return list;
}

}  // namespace tovek::store
