// Forming ranked matches from queued tickets: the duel/premade rule (only the oldest ticket is
// ever an anchor) and the solo team rule, with the window and team balance of
// domain/ranked_rules.h.
#include <algorithm>

#include <boost/json.hpp>

#include "domain/ranked_rules.h"
#include "store/match_fields.h"
#include "store/ranked_store.h"
#include "store/records/ranked.h"
#include "store/table.h"
#include "store/tovek_store.h"

namespace tovek::store {

namespace json = boost::json;
using records::Ticket;

namespace {

constexpr std::int64_t kAcceptTimeoutMs = 45'000;
constexpr std::int64_t kFactionTimeoutMs = 120'000;
constexpr std::size_t kSoloTeamTickets = 6;

using domain::rankedTicketsCanMatch;
using domain::ticketDistance;
using domain::ticketQueuedMillis;

}  // namespace

json::object RankedStore::createMatch(std::string_view queueId,
                                      const std::vector<const Ticket*>& teamATickets,
                                      const std::vector<const Ticket*>& teamBTickets) {
  const std::string rankedId = TovekStore::id("rmatch");
  const std::int64_t nowMs = nowMillis();
  auto users = [](const std::vector<const Ticket*>& list) {
    std::vector<std::string> out;
    for (const Ticket* t : list) out.insert(out.end(), t->userIds.begin(), t->userIds.end());
    return out;
  };
  records::RankedMatch match;
  match.id = rankedId;
  match.queueId = queueId;
  match.teamA = users(teamATickets);
  match.teamB = users(teamBTickets);
  match.factionSelections = json::object();
  match.status = "accepting";
  match.createdAt = formatTimestamp(nowMs);
  match.acceptExpiresAt = formatTimestamp(nowMs + kAcceptTimeoutMs);
  match.factionSelectExpiresAt = formatTimestamp(nowMs + kAcceptTimeoutMs + kFactionTimeoutMs);
  json::object answer = records::rankedMatchView(putMatch(rankedId, std::move(match)));
  Table<Ticket> tickets(tickets_);
  for (const auto* list : {&teamATickets, &teamBTickets}) {
    for (const Ticket* t : *list) {
      if (Ticket* stored = tickets.edit(t->id)) {
        stored->status = "matched";
        stored->matchedRankedMatchId = rankedId;
        stored->updatedAt = formatTimestamp(nowMs);
      }
    }
  }
  return answer;
}

namespace {

// The queued tickets of one queue as the rules read them, oldest first: `order` holds indexes
// into `tickets` and `facts` (one each, made after every ticket is in place: they point into
// the tickets).
struct Queue {
  std::vector<Ticket> tickets;
  std::vector<domain::TicketFacts> facts;
  std::vector<std::size_t> order;
  const domain::TicketFacts& at(std::size_t i) const { return facts[order[i]]; }
};

// Duel and premade rule: the oldest ticket against the closest ticket that can match it (the
// older one on a tie). Only the oldest ticket is ever an anchor.
std::optional<std::size_t> pairForOldest(const Queue& queue, std::int64_t nowMs) {
  if (queue.order.size() < 2) return std::nullopt;
  std::optional<std::size_t> best;
  for (std::size_t i = 1; i < queue.order.size(); ++i) {
    if (!rankedTicketsCanMatch(queue.at(0), queue.at(i), nowMs)) continue;
    if (!best || ticketDistance(queue.at(0), queue.at(i)) < ticketDistance(queue.at(0), queue.at(*best))) {
      best = i;
    }
  }
  return best;
}

// Solo team rule: the first anchor (in queue order) that gathers six tickets, itself included,
// from those it can match, nearest average first, then longest waiting. Answers indexes into
// the tickets.
std::optional<std::vector<std::size_t>> soloTeamSix(const Queue& queue, std::int64_t nowMs) {
  if (queue.order.size() < kSoloTeamTickets) return std::nullopt;
  for (std::size_t anchorAt = 0; anchorAt < queue.order.size(); ++anchorAt) {
    const domain::TicketFacts& anchor = queue.at(anchorAt);
    std::vector<std::size_t> candidates;
    for (std::size_t i : queue.order) {
      if (rankedTicketsCanMatch(anchor, queue.facts[i], nowMs)) candidates.push_back(i);
    }
    if (candidates.size() < kSoloTeamTickets) continue;
    std::stable_sort(candidates.begin(), candidates.end(), [&](std::size_t a, std::size_t b) {
      return ticketDistance(anchor, queue.facts[a]) < ticketDistance(anchor, queue.facts[b]);
    });
    candidates.resize(kSoloTeamTickets);
    return candidates;
  }
  return std::nullopt;
}

}  // namespace

std::optional<json::object> TovekStore::tryCreateRankedMatch(std::string_view queueId) {
  cleanupRankedQueues();
  return ranked_.formMatch(queueId);
}

std::optional<json::object> RankedStore::formMatch(std::string_view queueId) {
  const std::int64_t nowMs = nowMillis();
  Queue queue;
  ConstTable<Ticket> tickets(tickets_);
  for (const auto& key : queuedTickets_.keys(queueTag(queueId))) {
    const Ticket* t = tickets.find(key);
    if (t && t->queueId == queueId && t->status == "queued") {
      queue.tickets.push_back(normalizedTicket(*t));
    }
  }
  if (queue.tickets.empty()) return std::nullopt;
  queue.facts.reserve(queue.tickets.size());
  for (const Ticket& t : queue.tickets) {
    queue.facts.emplace_back(t.id, parseTimestamp(t.queuedAt), t.averageElo.toInt());
    queue.order.push_back(queue.order.size());
  }
  // Oldest first; the queue is already in time order within the store, so ties keep it.
  std::stable_sort(queue.order.begin(), queue.order.end(), [&](std::size_t a, std::size_t b) {
    return ticketQueuedMillis(queue.facts[a], nowMs) < ticketQueuedMillis(queue.facts[b], nowMs);
  });

  auto ticketsAt = [&](const std::vector<std::size_t>& indexes) {
    std::vector<const Ticket*> out;
    for (std::size_t i : indexes) out.push_back(&queue.tickets[i]);
    return out;
  };
  if (queueId == "ranked_3v3_solo") {
    auto six = soloTeamSix(queue, nowMs);
    if (!six) return std::nullopt;
    auto [teamA, teamB] = domain::balanceSoloTeamTickets(
        *six, [&](std::size_t i) -> const domain::TicketFacts& { return queue.facts[i]; });
    return createMatch(queueId, ticketsAt(teamA), ticketsAt(teamB));
  }
  auto opponent = pairForOldest(queue, nowMs);
  if (!opponent) return std::nullopt;
  return createMatch(queueId, {&queue.tickets[queue.order[0]]},
                     {&queue.tickets[queue.order[*opponent]]});
}

}  // namespace tovek::store
