// Forming ranked matches from queued tickets: the widening rating window, the duel/premade rule
// (only the oldest ticket is ever an anchor), the solo team rule and its team balance.
#include <algorithm>
#include <cstdlib>

#include <boost/json.hpp>

#include "store/match_fields.h"
#include "store/records/ranked.h"
#include "store/store_indexes.h"
#include "store/table.h"
#include "store/tovek_store.h"

namespace tovek::store {

namespace json = boost::json;

namespace {

constexpr std::int64_t kWindowStart = 100;
constexpr std::int64_t kWindowStep = 100;
constexpr std::int64_t kWindowStepMs = 30'000;
constexpr std::int64_t kWindowCap = 600;
constexpr std::int64_t kAnyMatchMs = 300'000;
constexpr std::int64_t kAcceptTimeoutMs = 45'000;
constexpr std::int64_t kFactionTimeoutMs = 120'000;
constexpr std::size_t kSoloTeamTickets = 6;

std::int64_t queuedMillis(const json::object& ticket, std::int64_t nowMs) {
  return parseTimestamp(fields::text(ticket, "queuedAt")).value_or(nowMs);
}

std::int64_t waited(const json::object& ticket, std::int64_t nowMs) {
  return std::max<std::int64_t>(0, nowMs - queuedMillis(ticket, nowMs));
}

std::int64_t average(const json::object& ticket) {
  return fields::roundHalfUp(fields::number(ticket, "averageElo").value_or(1000));
}

std::int64_t distance(const json::object& a, const json::object& b) {
  return std::llabs(average(a) - average(b));
}

}  // namespace

std::int64_t TovekStore::rankedEloWindow(const json::object& ticket, std::int64_t nowMs) {
  return std::min(kWindowCap, kWindowStart + kWindowStep * (waited(ticket, nowMs) / kWindowStepMs));
}

bool TovekStore::rankedTicketsCanMatch(const json::object& left, const json::object& right,
                                       std::int64_t nowMs) {
  if (&left == &right || fields::text(left, "id") == fields::text(right, "id")) return true;
  if (waited(left, nowMs) >= kAnyMatchMs || waited(right, nowMs) >= kAnyMatchMs) return true;
  return distance(left, right) <=
         std::max(rankedEloWindow(left, nowMs), rankedEloWindow(right, nowMs));
}

std::pair<std::vector<json::object>, std::vector<json::object>> TovekStore::balanceSoloTeamTickets(
    const std::vector<json::object>& tickets) {
  std::vector<const json::object*> order;
  for (const auto& t : tickets) order.push_back(&t);
  std::stable_sort(order.begin(), order.end(), [](const json::object* a, const json::object* b) {
    return average(*a) > average(*b);
  });
  std::vector<json::object> teamA, teamB;
  std::int64_t sumA = 0, sumB = 0;
  const std::size_t half = tickets.size() / 2;
  for (const json::object* t : order) {
    bool toA;
    if (teamA.size() >= half) {
      toA = false;
    } else if (teamB.size() >= half) {
      toA = true;
    } else {
      toA = sumA <= sumB;
    }
    (toA ? sumA : sumB) += average(*t);
    (toA ? teamA : teamB).push_back(*t);
  }
  return {std::move(teamA), std::move(teamB)};
}

json::object TovekStore::createRankedMatch(std::string_view queueId,
                                           const std::vector<json::object>& teamATickets,
                                           const std::vector<json::object>& teamBTickets) {
  const std::string rankedId = id("rmatch");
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
  json::object answer =
      records::rankedMatchView(Table<records::RankedMatch>(rankedMatches).put(rankedId, std::move(match)));
  for (const auto* list : {&teamATickets, &teamBTickets}) {
    for (const auto& t : *list) {
      if (json::value* stored = tickets.edit(fields::text(t, "id")); stored && stored->is_object()) {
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
    if (!TovekStore::rankedTicketsCanMatch(queue[0], queue[i], nowMs)) continue;
    if (!best || distance(queue[0], queue[i]) < distance(queue[0], queue[*best])) best = i;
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
      if (TovekStore::rankedTicketsCanMatch(anchor, t, nowMs)) candidates.push_back(&t);
    }
    if (candidates.size() < kSoloTeamTickets) continue;
    std::stable_sort(candidates.begin(), candidates.end(),
                     [&](const json::object* a, const json::object* b) {
                       return distance(anchor, *a) < distance(anchor, *b);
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
  const std::int64_t nowMs = nowMillis();
  std::vector<json::object> queue;
  for (const auto& key : indexes().queuedTickets.keys(StoreIndexes::queueTag(queueId))) {
    const json::value* stored = tickets.find(key);
    const auto* t = stored ? stored->if_object() : nullptr;
    if (t && fields::text(*t, "queueId") == queueId && fields::text(*t, "status") == "queued") {
      queue.push_back(normalizeRankedTicket(*t));
    }
  }
  // Oldest first; the queue is already in time order within the store, so ties keep it.
  std::stable_sort(queue.begin(), queue.end(), [&](const json::object& a, const json::object& b) {
    return queuedMillis(a, nowMs) < queuedMillis(b, nowMs);
  });
  if (queue.empty()) return std::nullopt;

  if (queueId == "ranked_3v3_solo") {
    auto six = soloTeamSix(queue, nowMs);
    if (!six) return std::nullopt;
    auto [teamA, teamB] = balanceSoloTeamTickets(*six);
    return createRankedMatch(queueId, teamA, teamB);
  }
  auto opponent = pairForOldest(queue, nowMs);
  if (!opponent) return std::nullopt;
  return createRankedMatch(queueId, {queue[0]}, {queue[*opponent]});
}

}  // namespace tovek::store
