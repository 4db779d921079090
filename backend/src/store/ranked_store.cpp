// The ranked store's collections and lookups: how its records are tagged, building the lookups,
// retention of finished tickets, and what account removal and export read and change. The
// operations are in ranked.cpp, ranked_forming.cpp, ratings.cpp and ladders.cpp.
#include "store/ranked_store.h"

#include <boost/json.hpp>

#include "store/records/ranked.h"
#include "store/table.h"
#include "store/tovek_store.h"

namespace tovek::store {

namespace json = boost::json;
using records::RankedMatch;
using records::Ticket;

namespace {

// Tags a match with the id of every player on both teams, so a lookup by user id finds it
// whichever side they played on. rewriteRecordsOf and storedMatchesOf depend on this. The cast is
// unchecked, so the index may only be built over a collection of RankedMatch records.
void tagRankedRoster(const records::TypedRecord& record, std::vector<std::string>& tags) {
  const auto& match = static_cast<const RankedMatch&>(record);
  tags.insert(tags.end(), match.teamA.begin(), match.teamA.end());
  tags.insert(tags.end(), match.teamB.begin(), match.teamB.end());
}

// A match carries the open tag only in these two statuses; with any other status it gets no tag
// here.
void tagOpenRankedMatch(const records::TypedRecord& record, std::vector<std::string>& tags) {
  const auto& status = static_cast<const RankedMatch&>(record).status;
  if (status == "accepting" || status == "faction_select") tags.emplace_back(RankedStore::kOpen);
}

// One index answers two questions, by queue and by user, so a queued ticket with two users gets
// three tags. formMatch gathers its candidates through the queue tag; once createMatch sets the
// status to "matched", the ticket yields no tags here.
void tagQueuedTicket(const records::TypedRecord& record, std::vector<std::string>& tags) {
  const auto& ticket = static_cast<const Ticket&>(record);
  if (ticket.status != "queued") return;
  tags.push_back(RankedStore::queueTag(ticket.queueId));
  for (const auto& id : ticket.userIds) tags.push_back(RankedStore::userTag(id));
}

void tagTicketRankedMatch(const records::TypedRecord& record, std::vector<std::string>& tags) {
  const auto& id = static_cast<const Ticket&>(record).matchedRankedMatchId;
  if (id && !id->empty()) tags.emplace_back(*id);
}

// newestTimestamp (snapshot.h) of a ticket, without making its JSON.
std::int64_t newestTicketTimestamp(const Ticket& ticket) {
  // The order decides the answer: the first member that parses wins, even if a later one holds a
  // greater time. With updatedAt at 1000 and endedAt at 2000 the result is 1000.
  for (std::string_view member : {"updatedAt", "createdAt", "endedAt", "startedAt", "reportedAt",
                                  "completedAt", "expiresAt"}) {
    std::optional<std::string_view> text;
    if (member == "updatedAt") {
      if (ticket.updatedAt) text = *ticket.updatedAt;
    } else if (member == "createdAt") {
      // Members other than updatedAt and createdAt are looked up among the ticket's unknown JSON
      // members, and count only when they are strings.
      text = ticket.createdAt;
    } else if (const auto* kept = ticket.layout.unknown.if_contains(member);
               kept && kept->is_string()) {
      text = kept->get_string();
    }
    if (!text) continue;
    if (auto t = parseTimestamp(*text)) return *t;
  }
  // With no readable time the ticket counts as 0, which puts it before any positive cutoff.
  return 0;
}

void tagFinishedTicket(const records::TypedRecord& record, std::vector<std::string>& tags,
                       std::string& sortText) {
  const auto& ticket = static_cast<const Ticket&>(record);
  if (ticket.status != "canceled" && ticket.status != "matched") return;
  tags.emplace_back(RankedStore::kDone);
  // The sort key comes from the same function that eraseFinishedTickets compares with its cutoff;
  // the two must agree for its early stop to be right.
  sortText = SortedTagIndex::orderedText(newestTicketTimestamp(ticket));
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

// The pointers and the lambdas refer to members of this store, so it must outlive both lists.
void RankedStore::indexesToWarm(std::vector<TagIndex*>& tagIndexes,
                                std::vector<std::function<void()>>& others) const {
  tagIndexes.insert(tagIndexes.end(), {&rankedMatchesByUser_, &openRankedMatches_,
                                       &queuedTickets_, &ticketsByRankedMatch_});
  others.emplace_back([this] { ladder_.warm(); });
  others.emplace_back([this] { finishedTickets_.warm(); });
}

// Walks finished tickets in ascending time and stops at the first one not older than the cutoff,
// or once `most` keys are gathered. With times 10, 20, 30 and a cutoff of 20, only the first goes:
// a ticket exactly at the cutoff stays.
void RankedStore::eraseFinishedTickets(std::int64_t cutoffMs, std::size_t most) {
  std::vector<std::string> keys;
  finishedTickets_.visit(kDone, [&](const std::string& key) {
    const Collection::Entry* entry = tickets_.findEntry(key);
    if (!entry || keys.size() >= most) return false;
    std::unique_ptr<records::TypedRecord> unpacked;  // a packed ticket is not kept decoded
    const auto& ticket = static_cast<const Ticket&>(*entry->readTyped(unpacked));
    if (newestTicketTimestamp(ticket) >= cutoffMs) return false;
    keys.push_back(key);
    return true;
  });
  // Erasing waits until the walk is over, because removing a ticket changes the index being
  // visited.
  for (const auto& key : keys) tickets_.erase(key);
}

void RankedStore::rewriteRecordsOf(std::string_view userId,
                                   const std::function<bool(json::value&)>& rewrite) {
  // A typed record is read as its JSON, and the rewritten JSON decoded again.
  auto rewriteOne = [&](Collection& c, const std::string& key) {
    json::value scratch;
    const json::value* stored = c.read(key, scratch);
    if (!stored) return;
    // The callback edits a copy, so when it answers false the stored record stays as it was and
    // nothing is put.
    json::value copy = *stored;
    if (rewrite(copy)) c.put(key, std::move(copy));
  };
  for (const auto& key : rankedMatchesByUser_.keys(userId)) {
    rewriteOne(rankedMatches_, key);
    // A launch is stored under its match's key, so the roster index reaches it too; a match
    // without a launch is skipped by the null check in rewriteOne.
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
