#include "domain/ranked_rules.h"

#include <algorithm>
#include <cstdlib>

#include <boost/json.hpp>

#include "store/match_fields.h"
#include "store/tovek_store.h"  // parseTimestamp

namespace tovek::domain {

namespace json = boost::json;
namespace fields = store::fields;

namespace {

constexpr std::int64_t kWindowStart = 100;
constexpr std::int64_t kWindowStep = 100;
constexpr std::int64_t kWindowStepMs = 30'000;
constexpr std::int64_t kWindowCap = 600;
constexpr std::int64_t kAnyMatchMs = 300'000;

std::int64_t waited(const json::object& ticket, std::int64_t nowMs) {
  return std::max<std::int64_t>(0, nowMs - ticketQueuedMillis(ticket, nowMs));
}

}  // namespace

std::int64_t ticketQueuedMillis(const json::object& ticket, std::int64_t nowMs) {
  return store::parseTimestamp(fields::text(ticket, "queuedAt")).value_or(nowMs);
}

std::int64_t ticketAverage(const json::object& ticket) {
  return fields::roundHalfUp(fields::number(ticket, "averageElo").value_or(1000));
}

std::int64_t ticketDistance(const json::object& a, const json::object& b) {
  return std::llabs(ticketAverage(a) - ticketAverage(b));
}

std::int64_t rankedEloWindow(const json::object& ticket, std::int64_t nowMs) {
  return std::min(kWindowCap, kWindowStart + kWindowStep * (waited(ticket, nowMs) / kWindowStepMs));
}

bool rankedTicketsCanMatch(const json::object& left, const json::object& right,
                           std::int64_t nowMs) {
  if (&left == &right || fields::text(left, "id") == fields::text(right, "id")) return true;
  if (waited(left, nowMs) >= kAnyMatchMs || waited(right, nowMs) >= kAnyMatchMs) return true;
  return ticketDistance(left, right) <=
         std::max(rankedEloWindow(left, nowMs), rankedEloWindow(right, nowMs));
}

std::pair<std::vector<json::object>, std::vector<json::object>> balanceSoloTeamTickets(
    const std::vector<json::object>& tickets) {
  std::vector<const json::object*> order;
  for (const auto& t : tickets) order.push_back(&t);
  std::stable_sort(order.begin(), order.end(), [](const json::object* a, const json::object* b) {
    return ticketAverage(*a) > ticketAverage(*b);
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
    (toA ? sumA : sumB) += ticketAverage(*t);
    (toA ? teamA : teamB).push_back(*t);
  }
  return {std::move(teamA), std::move(teamB)};
}

}  // namespace tovek::domain
