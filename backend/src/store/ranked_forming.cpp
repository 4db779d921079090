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

namespace {

constexpr std::int64_t kAcceptTimeoutMs = 45'000;
constexpr std::int64_t kFactionTimeoutMs = 120'000;
constexpr std::size_t kSoloTeamTickets = 6;

using domain::rankedTicketsCanMatch;
using domain::ticketDistance;
using domain::ticketQueuedMillis;

}  // namespace

json::object RankedStore::createMatch(std::string_view queueId,
                                      const std::vector<json::object>& teamATickets,
                                      const std::vector<json::object>& teamBTickets) {
  const std::string rankedId = TovekStore::id("rmatch");
  const std::int64_t nowMs = nowMillis();
  auto users = [](const std::vector<json::object>& list) {
    std::vector<std::string> out;
    for (const auto& t : list) {
      for (auto& u : fields::textList(t, "userIds")) out.push_back(std::move(u));
    }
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
  for (const auto* list : {&teamATickets, &teamBTickets}) {
    for (const auto& t : *list) {
      if (json::value* stored = tickets_.edit(fields::text(t, "id")); stored && stored->is_object()) {
        stored->get_object()["status"] = "matched";
        stored->get_object()["matchedRankedMatchId"] = rankedId;
        stored->get_object()["updatedAt"] = formatTimestamp(nowMs);
      }
    }
  }
  return answer;
}

namespace {

// Duel and premade rule: the oldest ticket against the closest ticket that can match it (the
// older one on a tie). Only the oldest ticket is ever an anchor.
std::optional<std::size_t> pairForOldest(const std::vector<json::object>& queue,
                                         std::int64_t nowMs) {
  if (queue.size() < 2) return std::nullopt;
  std::optional<std::size_t> best;
  for (std::size_t i = 1; i < queue.size(); ++i) {
    if (!rankedTicketsCanMatch(queue[0], queue[i], nowMs)) continue;
    if (!best || ticketDistance(queue[0], queue[i]) < ticketDistance(queue[0], queue[*best])) {
      best = i;
    }
  }
  return best;
}

// Solo team rule: the first anchor (in queue order) that gathers six tickets, itself included,
// from those it can match, nearest average first, then longest waiting.
std::optional<std::vector<json::object>> soloTeamSix(const std::vector<json::object>& queue,
                                                     std::int64_t nowMs) {
  if (queue.size() < kSoloTeamTickets) return std::nullopt;
  for (const auto& anchor : queue) {
    std::vector<const json::object*> candidates;
    for (const auto& t : queue) {
      if (rankedTicketsCanMatch(anchor, t, nowMs)) candidates.push_back(&t);
    }
    if (candidates.size() < kSoloTeamTickets) continue;
    std::stable_sort(candidates.begin(), candidates.end(),
                     [&](const json::object* a, const json::object* b) {
                       return ticketDistance(anchor, *a) < ticketDistance(anchor, *b);
                     });
    std::vector<json::object> six;
    for (std::size_t i = 0; i < kSoloTeamTickets; ++i) six.push_back(*candidates[i]);
    return six;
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
  std::vector<json::object> queue;
  for (const auto& key : queuedTickets_.keys(queueTag(queueId))) {
    const json::value* stored = tickets_.find(key);
    const auto* t = stored ? stored->if_object() : nullptr;
    if (t && fields::text(*t, "queueId") == queueId && fields::text(*t, "status") == "queued") {
      queue.push_back(normalizeTicket(*t));
    }
  }
  // Oldest first; the queue is already in time order within the store, so ties keep it.
  std::stable_sort(queue.begin(), queue.end(), [&](const json::object& a, const json::object& b) {
    return ticketQueuedMillis(a, nowMs) < ticketQueuedMillis(b, nowMs);
  });
  if (queue.empty()) return std::nullopt;

  if (queueId == "ranked_3v3_solo") {
    auto six = soloTeamSix(queue, nowMs);
    if (!six) return std::nullopt;
    auto [teamA, teamB] = domain::balanceSoloTeamTickets(*six);
    return createMatch(queueId, teamA, teamB);
  }
  auto opponent = pairForOldest(queue, nowMs);
  if (!opponent) return std::nullopt;
  return createMatch(queueId, {queue[0]}, {queue[*opponent]});
}

}  // namespace tovek::store
