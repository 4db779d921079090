// Ranked matchmaking: tickets, housekeeping of time-outs, joining and leaving the queue, accepting,
// faction picks, the shared launch and the session answer. Forming matches from tickets is in
// ranked_forming.cpp. There is no background work: every operation first moves time-outs forward
// from the stored times.
#include <algorithm>
#include <cmath>

#include <boost/json.hpp>

#include "domain/catalogue.h"
#include "domain/errors.h"
#include "domain/factions.h"
#include "store/match_fields.h"
#include "store/ranked_store.h"
#include "store/records/ranked.h"
#include "store/table.h"
#include "store/tovek_store.h"
#include "store/records/accounts.h"

namespace tovek::store {

namespace json = boost::json;
using records::RankedLaunch;
using records::RankedMatch;
using records::Ticket;

namespace {

// Both windows are in milliseconds: 45 seconds to accept, then 120 seconds to pick a faction.
// restoreMatch adds them to the creation time, while accept restarts the second one from the
// moment the last player accepts.
constexpr std::int64_t kAcceptTimeoutMs = 45'000;
constexpr std::int64_t kFactionTimeoutMs = 120'000;

// Callers pass the current time as `fallback` and test for `<= nowMs`, so a deadline that cannot
// be parsed counts as already passed and the match is not left waiting forever.
std::int64_t millisOf(const std::string& at, std::int64_t fallback) {
  return parseTimestamp(at).value_or(fallback);
}

// Team A first, then team B, as a new list: callers may change the match while they walk it.
std::vector<std::string> roster(const RankedMatch& rankedMatch) {
  std::vector<std::string> out = rankedMatch.teamA;
  out.insert(out.end(), rankedMatch.teamB.begin(), rankedMatch.teamB.end());
  return out;
}

void requireOnRoster(const RankedMatch& rankedMatch, std::string_view userId) {
  if (!rankedMatch.onRoster(userId)) throw ServiceError("User is not in ranked match.");
}

json::array textArray(const std::vector<std::string>& list) {
  json::array out;
  out.reserve(list.size());
  for (const auto& s : list) out.emplace_back(s);
  return out;
}

}  // namespace

// Ten members are present in every view; cancelReason and matchId are left out when unset rather
// than written as null, which gives the 12 reserved.
json::object records::rankedMatchView(const RankedMatch& m) {
  json::object out;
  out.reserve(12);
  out.emplace("id", m.id);
  out.emplace("queueId", m.queueId);
  out.emplace("teamA", textArray(m.teamA));
  out.emplace("teamB", textArray(m.teamB));
  out.emplace("acceptedUserIds", textArray(m.acceptedUserIds));
  out.emplace("factionSelections", m.factionSelections);
  out.emplace("status", m.status);
  out.emplace("createdAt", m.createdAt);
  out.emplace("acceptExpiresAt", m.acceptExpiresAt);
  out.emplace("factionSelectExpiresAt", m.factionSelectExpiresAt);
  if (m.cancelReason) out.emplace("cancelReason", *m.cancelReason);
  if (m.matchId) out.emplace("matchId", *m.matchId);
  return out;
}

// Holds the two members that launchRankedMatch keeps from the reservation, so a repeated launch
// can be answered from the stored record.
json::object records::rankedLaunchView(const RankedLaunch& l) {
  return {{"match", l.match},
          {"launchTokens", json::array(l.launchTokens.begin(), l.launchTokens.end())}};
}

// --- records --------------------------------------------------------------------------------

std::int64_t RankedStore::averageElo(std::string_view queueId,
                                     const std::vector<std::string>& userIds) const {
  // An empty list has no mean, and this also keeps the division below away from zero.
  if (userIds.empty()) return 1000;
  double sum = 0;
  // Summed as double so that the fraction survives until the single rounding at the end: 1010 and
  // 1021 give 1015.5 before it is rounded.
  for (const auto& id : userIds) sum += static_cast<double>(numbersOf(id, queueId).elo);
  return fields::roundHalfUp(sum / static_cast<double>(userIds.size()));
}

// Completes a ticket in its JSON form. The two times stand in for each other: with just createdAt
// stored, queuedAt takes its value; with neither, both get the same current time.
json::object RankedStore::normalizeTicket(json::object ticket) const {
  std::string created = fields::text(ticket, "createdAt");
  std::string queued = fields::text(ticket, "queuedAt");
  // queuedAt is settled first, so that createdAt has a value to copy on the next line.
  if (queued.empty()) queued = created.empty() ? now() : created;
  if (created.empty()) created = queued;
  ticket["createdAt"] = created;
  ticket["queuedAt"] = queued;
  // A stored average is rounded but not recalculated, so the ticket keeps the rating it was queued
  // with. Current ratings are used just when there is no number.
  if (auto average = fields::number(ticket, "averageElo")) {
    ticket["averageElo"] = fields::roundHalfUp(*average);
  } else {
    ticket["averageElo"] =
        averageElo(fields::text(ticket, "queueId"), fields::textList(ticket, "userIds"));
  }
  return ticket;
}

// Takes and returns a copy, so the stored ticket is left as it was; queuedTicketOf uses it to
// complete its answer.
Ticket RankedStore::normalizedTicket(Ticket ticket) const {
  // As normalizeTicket: the members it sets are written even when empty (a time or an average
  // of 0 the stored ticket lacked), as they are in the JSON it gives.
  static const int kCreatedAt = records::detail::memberIndex<Ticket>("createdAt");
  // The indexes are looked up on the first call and kept, since a type's members do not change
  // while the program runs.
  static const int kQueuedAt = records::detail::memberIndex<Ticket>("queuedAt");
  static const int kAverage = records::detail::memberIndex<Ticket>("averageElo");
  if (ticket.queuedAt.empty()) ticket.queuedAt = ticket.createdAt.empty() ? now() : ticket.createdAt;
  if (ticket.createdAt.empty()) ticket.createdAt = ticket.queuedAt;
  // An average that is NaN or infinite is treated like an absent one and worked out again from the
  // party's ratings.
  if (records::writes(ticket, &Ticket::averageElo) && std::isfinite(ticket.averageElo.toDouble())) {
    ticket.averageElo = fields::roundHalfUp(ticket.averageElo.toDouble());
  } else {
    ticket.averageElo = averageElo(ticket.queueId, ticket.userIds);
  }
  // Each member has one bit in `missing`, at its index: index 5 is the bit of value 32. Clearing
  // the three bits makes the members count as present. The 1 is 64 bits wide so that indexes past
  // 31 can be shifted too.
  ticket.layout.missing &= ~((std::uint64_t{1} << kCreatedAt) | (std::uint64_t{1} << kQueuedAt) |
                             (std::uint64_t{1} << kAverage));
  return ticket;
}

// A record of the wrong kind stops the restore with an error instead of being dropped. A ticket
// without an average gets one from the ratings as the store holds them at this moment.
json::value RankedStore::restoreTicket(TovekStore& store, std::string_view, json::value record) {
  if (!record.is_object()) throw ServiceError("Invalid stored state: a ranked ticket is not an object.");
  return store.ranked().normalizeTicket(std::move(record.get_object()));
}

// Fills in what the housekeeping and the operations read later: both deadlines, the selections and
// the accepted list. Values already there are kept if they are of the right kind.
json::value RankedStore::restoreMatch(TovekStore& store, std::string_view, json::value record) {
  if (!record.is_object()) throw ServiceError("Invalid stored state: a ranked match is not an object.");
  // A reference into `record`, so the changes below are part of the value returned at the end.
  json::object& match = record.get_object();
  std::string created = fields::text(match, "createdAt");
  if (created.empty()) created = store.now();
  match["createdAt"] = created;
  // A createdAt that is present but unreadable stays in the record as it is; the deadlines are
  // then counted from the current time.
  const std::int64_t createdMs = parseTimestamp(created).value_or(store.nowMillis());
  if (fields::text(match, "acceptExpiresAt").empty()) {
    match["acceptExpiresAt"] = formatTimestamp(createdMs + kAcceptTimeoutMs);
  }
  // The faction deadline allows for the whole accept window first: a match created at 12:00:00
  // gets 12:00:45 for accepting and 12:02:45 for picking.
  if (fields::text(match, "factionSelectExpiresAt").empty()) {
    match["factionSelectExpiresAt"] =
        formatTimestamp(createdMs + kAcceptTimeoutMs + kFactionTimeoutMs);
  }
  if (!fields::object(match, "factionSelections")) match["factionSelections"] = json::object();
  const json::value* accepted = match.if_contains("acceptedUserIds");
  if (!accepted || !accepted->is_array()) match["acceptedUserIds"] = json::array();
  return record;
}

const RankedMatch* RankedStore::findMatch(std::string_view rankedMatchId) const {
  return ConstTable<RankedMatch>(rankedMatches_).find(rankedMatchId);
}

const RankedMatch& RankedStore::requireMatch(std::string_view rankedMatchId) const {
  const RankedMatch* found = findMatch(rankedMatchId);
  if (!found) throw ServiceError(ErrorCode::NotFound, "Unknown ranked match.");
  return *found;
}

// For changing a match in place, where putMatch replaces the whole record. Null means there is no
// such match, which cancelMatch takes as nothing to do.
RankedMatch* RankedStore::editMatch(std::string_view rankedMatchId) {
  return Table<RankedMatch>(rankedMatches_).edit(rankedMatchId);
}

const RankedMatch& RankedStore::putMatch(std::string_view rankedMatchId, RankedMatch match) {
  return Table<RankedMatch>(rankedMatches_).put(rankedMatchId, std::move(match));
}

const RankedLaunch* RankedStore::findLaunch(std::string_view rankedMatchId) const {
  return ConstTable<RankedLaunch>(rankedLaunches_).find(rankedMatchId);
}

void RankedStore::putLaunch(std::string_view rankedMatchId, RankedLaunch launch) {
  Table<RankedLaunch>(rankedLaunches_).put(rankedMatchId, std::move(launch));
}

// Ids from the per-user index. Callers still check the roster and the status on the match itself
// before relying on one.
std::vector<std::string> RankedStore::matchIdsOf(std::string_view userId) const {
  return rankedMatchesByUser_.keys(userId);
}

// The ids come back as a list of their own, so cleanupRankedQueues can move matches out of the
// open state while it loops over them.
std::vector<std::string> RankedStore::openMatchIds() const { return openRankedMatches_.keys(kOpen); }

bool RankedStore::hasQueuedTicket(std::string_view userId) const {
  return queuedTickets_.any(userTag(userId));
}

// Stores a new queued ticket and returns a copy of it. The average is fixed here from the ratings
// at queueing time. Whether the party may queue at all is for the caller to check beforehand.
Ticket RankedStore::queueTicket(std::string_view queueId, const std::vector<std::string>& party) {
  Ticket ticket;
  ticket.id = TovekStore::id("ticket");
  ticket.queueId = queueId;
  ticket.userIds = party;
  ticket.status = "queued";
  ticket.createdAt = now();
  ticket.queuedAt = ticket.createdAt;
  ticket.averageElo = averageElo(queueId, party);
  // Copied before the ticket is moved into the table: a key that referred to ticket.id could be
  // read after the string had been moved away.
  const std::string key = ticket.id;
  return Table<Ticket>(tickets_).put(key, std::move(ticket));
}

// A party shares one ticket, so canceling it for one member takes the whole party out of the
// queue.
void RankedStore::cancelQueuedTickets(std::string_view userId) {
  Table<Ticket> tickets(tickets_);
  // The ids are collected before the first edit, because changing a ticket's status can change
  // what the index holds.
  for (const auto& id : queuedTickets_.keys(userTag(userId))) {
    Ticket& ticket = *tickets.edit(id);
    ticket.status = "canceled";
    ticket.updatedAt = now();
  }
}

std::optional<Ticket> RankedStore::queuedTicketOf(std::string_view userId) const {
  const Ticket* ticket = nullptr;
  ConstTable<Ticket> tickets(tickets_);
  for (const auto& key : queuedTickets_.keys(userTag(userId))) {
    const Ticket* t = tickets.find(key);
    if (!t || t->status != "queued" || !t->names(userId)) continue;
    // Times are compared as text, which follows time order as long as they share one format. With
    // equal times the ticket met later wins.
    if (!ticket || t->queuedAt >= ticket->queuedAt) ticket = t;
  }
  if (!ticket) return std::nullopt;
  return normalizedTicket(*ticket);
}

// --- housekeeping ---------------------------------------------------------------------------

std::optional<RankedStore::Canceled> RankedStore::cancelMatch(std::string_view rankedMatchId,
                                                             std::string_view reason) {
  // Marks the match and its tickets as canceled and reports which parties had fully accepted. It
  // queues nobody itself: TovekStore::cancelRankedMatch decides that from the answer.
  RankedMatch* match = editMatch(rankedMatchId);
  if (!match) return std::nullopt;
  // A second cancel answers nullopt, so the same parties are not put back in the queue twice.
  if (match->status == "canceled") return std::nullopt;
  match->status = "canceled";
  match->cancelReason = std::string(reason);
  Canceled canceled{match->queueId, {}};
  const std::vector<std::string> accepted = match->acceptedUserIds;

  std::vector<std::string> ticketIds;
  if (!rankedMatchId.empty()) {
    ticketIds = ticketsByRankedMatch_.keys(rankedMatchId);
  } else {
    // An empty id also names every ticket without one: not worth an index.
    for (const auto& entry : tickets_) {
      std::unique_ptr<records::TypedRecord> unpacked;  // a packed ticket is not kept decoded
      const auto& id = static_cast<const Ticket&>(*entry.readTyped(unpacked)).matchedRankedMatchId;
      if (!id || id->empty()) ticketIds.push_back(entry.key);
    }
  }
  Table<Ticket> tickets(tickets_);
  for (const auto& id : ticketIds) {
    Ticket& ticket = *tickets.edit(id);
    ticket.status = "canceled";
    ticket.updatedAt = now();  // when it ended: retention counts from here
    // A copy, because it may be moved into the answer below while the ticket has to keep its own
    // list of users.
    std::vector<std::string> party = ticket.userIds;
    // A party goes back as a whole or not at all: if A accepted and B did not, neither is listed.
    // The flag starts out true, so an empty party would pass the loop and needs the separate test.
    bool allAccepted = true;
    for (const auto& user : party) allAccepted &= fields::contains(accepted, user);
    if (allAccepted && !party.empty()) canceled.accepted.push_back(std::move(party));
  }
  return canceled;
}

void TovekStore::cancelRankedMatch(std::string_view rankedMatchId, std::string_view reason,
                                   bool requeueAccepted) {
  const std::optional<RankedStore::Canceled> canceled = ranked_.cancelMatch(rankedMatchId, reason);
  if (!canceled || !requeueAccepted) return;
  // A requeued party gets a new ticket with a new queuedAt, so its earlier waiting time does not
  // carry over. A party with a member in another active match is skipped.
  for (const auto& party : canceled->accepted) {
    if (anyInActiveRankedMatch(party, rankedMatchId)) continue;
    ranked_.queueTicket(canceled->queueId, party);
  }
  // Runs once, after the loop, so that all requeued parties are in the queue when matches are
  // formed.
  tryCreateRankedMatch(canceled->queueId);
}

// True as soon as one of the users is on the roster of an active match other than the excepted
// one.
bool TovekStore::anyInActiveRankedMatch(const std::vector<std::string>& userIds,
                                        std::optional<std::string_view> exceptRankedMatchId) const {
  for (const auto& user : userIds) {
    for (const auto& key : ranked_.matchIdsOf(user)) {
      // With nullopt this is never equal, so no match is left out.
      if (key == exceptRankedMatchId) continue;
      const RankedMatch* match = ranked_.findMatch(key);
      if (match && match->onRoster(user) && isRankedMatchActive(*match)) return true;
    }
  }
  return false;
}

// Operations call this before they read ranked state, so that they see matches as the clock says
// they should be. A match moves at most one step per pass: an accept timeout cancels it, a faction
// timeout makes it ready to launch.
void TovekStore::cleanupRankedQueues() {
  const std::int64_t nowMs = nowMillis();
  // Only matches waiting for accepts or faction picks can time out. Matches formed while this
  // runs (by requeued players) are left to the next pass, as are changes made by it.
  for (const auto& rankedId : ranked_.openMatchIds()) {
    // Looked up afresh on each round, since canceling an earlier match in this loop may have
    // changed the tables.
    const RankedMatch* match = ranked_.findMatch(rankedId);
    if (!match) continue;
    if (match->status == "accepting" && millisOf(match->acceptExpiresAt, nowMs) <= nowMs) {
      cancelRankedMatch(rankedId, "accept_timeout", true);
    } else if (match->status == "faction_select" &&
               millisOf(match->factionSelectExpiresAt, nowMs) <= nowMs) {
      json::object selections;
      if (const json::object* s = match->factionSelections.if_object()) selections = *s;
      for (const auto& user : roster(*match)) {
        const json::value* picked = selections.if_contains(user);
        // Picks already made are kept; a missing, empty or non-text pick is replaced by a faction
        // the player has access to. Running out of time here therefore does not cancel the match.
        if (!picked || !picked->is_string() || picked->get_string().empty()) {
          selections[user] = firstAccessibleFactionId(user);
        }
      }
      // The record is fetched for editing after all selections are worked out, and `match` is not
      // used again from here on.
      RankedMatch* updated = ranked_.editMatch(rankedId);
      updated->factionSelections = std::move(selections);
      updated->status = "launch_ready";
    }
  }
}

// --- operations -------------------------------------------------------------------------------

json::object TovekStore::joinRankedQueue(std::string_view callerId, std::string_view queueId,
                                         const json::value* userIds) {
  std::vector<std::string> party;
  // A missing or null list means the caller queues alone; an empty list is refused below, because
  // it does not name the caller.
  if (userIds && !userIds->is_null()) {
    if (!userIds->is_array()) throw ServiceError("userIds must be a list of user ids.");
    for (const json::value& v : userIds->get_array()) {
      if (!v.is_string()) throw ServiceError("userIds must be a list of user ids.");
      // A user named twice is one player: a party cannot be filled by repeating a name.
      if (!fields::contains(party, v.get_string())) party.emplace_back(v.get_string());
    }
    if (!fields::contains(party, callerId)) {
      throw ServiceError("The party must include the player who joins the queue.");
    }
  } else {
    party.emplace_back(callerId);
  }
  if (!domain::isRankedQueueId(queueId)) throw ServiceError("Invalid ranked queue.");
  // Comes after the checks of the input's form and before the checks for tickets and matches: a
  // match whose time has run out would otherwise still block its players from joining.
  cleanupRankedQueues();

  if (domain::rankedPartyRequirement(queueId) == "solo") {
    // Repeated names were dropped above, so a list naming the caller twice has size 1 and is
    // accepted here.
    if (party.size() != 1) throw ServiceError("This ranked queue only accepts solo players.");
  } else {
    const int size = domain::rankedQueueSize(queueId);
    if (party.size() != static_cast<std::size_t>(size)) {
      throw ServiceError("This ranked queue requires exactly " + std::to_string(size) + " players.");
    }
  }
  // The checks cover the whole party before anything is queued, so one refused member leaves no
  // ticket behind for the others.
  for (const auto& user : party) {
    accounts_.require(user);
    accounts_.requireVerified(user);
    requireRankedAccess(user, queueId);
  }
  for (const auto& user : party) {
    if (ranked_.hasQueuedTicket(user)) {
      throw ServiceError("User already has an active ranked queue ticket.");
    }
  }
  if (anyInActiveRankedMatch(party, std::nullopt)) {
    throw ServiceError("User already has an active ranked match.");
  }

  records::Ticket ticket = ranked_.queueTicket(queueId, party);
  // The ticket must be stored before this call, which forms matches from queued tickets. The
  // caller gets the formed result if there is one, and otherwise the ticket as it was queued.
  if (auto formed = tryCreateRankedMatch(queueId)) return *formed;
  return records::toJsonObject(ticket);
}

json::object TovekStore::acceptRankedMatch(std::string_view rankedMatchId, std::string_view userId) {
  // Housekeeping first: an accept that arrives at or after the deadline finds the match canceled
  // and is refused.
  cleanupRankedQueues();
  return ranked_.accept(rankedMatchId, userId);
}

json::object RankedStore::accept(std::string_view rankedMatchId, std::string_view userId) {
  // Works on a copy, which reaches the table through putMatch only when this call adds a new
  // accept.
  RankedMatch match = requireMatch(rankedMatchId);
  requireOnRoster(match, userId);
  const std::string status = match.status;
  // The two later states are let through so that accepting again, for instance after a lost
  // answer, returns the match instead of an error.
  if (status != "accepting" && status != "faction_select" && status != "launch_ready") {
    throw ServiceError("Ranked match is not accepting.");
  }
  std::vector<std::string>& accepted = match.acceptedUserIds;
  if (!fields::contains(accepted, userId)) {
    accepted.emplace_back(userId);
    bool everyone = true;
    for (const auto& user : roster(match)) everyone &= fields::contains(accepted, user);
    // Only the accept that completes the roster moves the match on. In a later state the status
    // and the deadline stay as they are, so the pick window is not restarted.
    if (everyone && status == "accepting") {
      match.status = "faction_select";
      // Replaces the deadline set earlier: if the last player accepts 10 seconds after creation,
      // picking ends 130 seconds after creation, not 165.
      match.factionSelectExpiresAt = formatTimestamp(nowMillis() + kFactionTimeoutMs);
    }
    putMatch(rankedMatchId, match);
  }
  return records::rankedMatchView(match);
}

json::object TovekStore::selectRankedFaction(std::string_view rankedMatchId,
                                             std::string_view userId, const json::value* factionId) {
  if (!factionId || factionId->is_null() ||
      (factionId->is_string() && factionId->get_string().empty())) {
    throw ServiceError("factionId is required.");
  }
  cleanupRankedQueues();
  if (!domain::isFactionId(*factionId)) throw ServiceError("Invalid faction.");
  // get_string needs a text value, so the faction check above has to come first.
  const std::string faction(factionId->get_string());
  RankedMatch match = ranked_.requireMatch(rankedMatchId);
  requireOnRoster(match, userId);
  requireFactionAccess(userId, faction);

  json::object selections;
  if (const json::object* s = match.factionSelections.if_object()) selections = *s;
  // Picking again replaces the user's earlier choice; the others' picks are carried over.
  selections[userId] = faction;
  bool everyone = true;
  for (const auto& user : roster(match)) everyone &= selections.contains(user);
  match.factionSelections = std::move(selections);
  // A canceled match stays canceled: its accepted players are already queued again.
  if (everyone && match.status != "canceled") match.status = "launch_ready";
  ranked_.putMatch(rankedMatchId, match);
  return records::rankedMatchView(match);
}

json::object TovekStore::launchRankedMatch(std::string_view rankedMatchId, std::string_view userId) {
  cleanupRankedQueues();
  RankedMatch rankedMatch = ranked_.requireMatch(rankedMatchId);
  requireOnRoster(rankedMatch, userId);
  if (rankedMatch.status != "launch_ready") {
    throw ServiceError("Ranked match is not launch ready.");
  }
  // The first launch is shared: later calls, by any player on the roster, get the stored answer
  // instead of reserving a second match.
  if (const RankedLaunch* launch = ranked_.findLaunch(rankedMatchId)) {
    return records::rankedLaunchView(*launch);
  }
  // Points into the local copy of the match, so it must not be used after that copy is moved into
  // the table below.
  const json::object* selections = rankedMatch.factionSelections.if_object();
  json::array participants;
  // A player without an account record gets an empty name, and one without a pick a null faction;
  // neither stops the launch here.
  auto add = [&](const std::string& user, int team) {
    const records::User* user_record = accounts_.find(user);
    const json::value* faction = selections ? selections->if_contains(user) : nullptr;
    participants.emplace_back(json::object{{"userId", user},
                                           {"displayName", user_record ? user_record->displayName : std::string()},
                                           {"team", team},
                                           {"factionId", faction ? *faction : json::value(nullptr)}});
  };
  for (const auto& user : rankedMatch.teamA) add(user, 0);
  for (const auto& user : rankedMatch.teamB) add(user, 1);

  // Nothing of the ranked match is written until the reservation has succeeded: if it throws, no
  // matchId and no launch are stored by this method.
  json::object launch = reserveMatch(json::object{{"kind", "ranked"},
                                                  {"queueId", rankedMatch.queueId},
                                                  {"mapId", "ranked-tovek"},
                                                  {"participants", std::move(participants)}});
  // The status stays launch_ready, which is what lets a repeated call pass the check above and
  // reach the stored launch.
  rankedMatch.matchId = std::string(launch.at("match").at("id").as_string());
  ranked_.putMatch(rankedMatchId, std::move(rankedMatch));
  RankedLaunch stored;
  stored.match = launch.at("match");
  const json::array& tokens = launch.at("launchTokens").as_array();
  stored.launchTokens.assign(tokens.begin(), tokens.end());
  ranked_.putLaunch(rankedMatchId, std::move(stored));
  return launch;
}

json::object TovekStore::rankedLaunchForUser(std::string_view rankedMatchId, std::string_view userId) {
  cleanupRankedQueues();
  return ranked_.launchFor(rankedMatchId, userId);
}

// Answers with the match and the descriptor of this one user. The roster is checked before the
// launch is looked up, so an outsider does not learn whether the match has launched.
json::object RankedStore::launchFor(std::string_view rankedMatchId, std::string_view userId) const {
  const RankedMatch& rankedMatch = requireMatch(rankedMatchId);
  requireOnRoster(rankedMatch, userId);
  const RankedLaunch* launch = findLaunch(rankedMatchId);
  if (!launch) throw ServiceError("Ranked match has not launched yet.");
  const json::value* descriptor = launch->descriptorFor(userId);
  if (!descriptor) throw ServiceError("No launch token for this user.");
  return {{"match", launch->match}, {"launchToken", *descriptor}};
}

json::object TovekStore::leaveRankedQueue(std::string_view userId) {
  // The order matters: housekeeping may put the user's party back in the queue after an accept
  // timeout, and the cancel that follows removes that new ticket as well. Having no ticket is not
  // an error.
  cleanupRankedQueues();
  ranked_.cancelQueuedTickets(userId);
  return {{"ok", true}};
}

json::value TovekStore::rankedSession(std::string_view userId) {
  cleanupRankedQueues();
  // Points at a stored match; nothing in the loop or the answer below changes the tables.
  const RankedMatch* newest = nullptr;
  for (const auto& key : ranked_.matchIdsOf(userId)) {
    const RankedMatch* match = ranked_.findMatch(key);
    if (!match || !match->onRoster(userId) || !isRankedMatchActive(*match)) continue;
    if (!newest || match->createdAt >= newest->createdAt) newest = match;  // the later stored wins a tie
  }
  // An active match takes precedence over a queued ticket. The "launch" member is added only when
  // the match has launched and holds a descriptor for this user.
  if (newest) {
    json::object answer{{"match", records::rankedMatchView(*newest)}};
    if (const RankedLaunch* launch = ranked_.findLaunch(newest->id)) {
      if (const json::value* descriptor = launch->descriptorFor(userId)) {
        answer["launch"] = json::object{{"match", launch->match}, {"launchToken", *descriptor}};
      }
    }
    return answer;
  }
  if (auto ticket = ranked_.queuedTicketOf(userId)) {
    return json::object{{"ticket", records::toJsonObject(*ticket)}};
  }
  // Neither in a match nor queued: the answer is JSON null.
  return nullptr;
}

}  // namespace tovek::store
