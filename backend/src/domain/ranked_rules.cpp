/*
 * Decides whether two queued tickets may meet, from their rating distance and how long each has
 * waited. TicketFacts takes the needed values from the ticket's JSON once, and the waiting time
 * then sets the allowed distance.
 */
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

std::int64_t waited(const TicketFacts& ticket, std::int64_t nowMs) {
  return std::max<std::int64_t>(0, nowMs - ticketQueuedMillis(ticket, nowMs));
}

std::string_view textOf(const json::object& o, std::string_view name) {
  const json::value* v = o.if_contains(name);
  return v && v->is_string() ? std::string_view(v->get_string()) : std::string_view();
}

}  // namespace

// A ticket without a readable average rating counts as 1000.
TicketFacts::TicketFacts(const json::object& ticket)
    : id(textOf(ticket, "id")),
      queuedMs(store::parseTimestamp(textOf(ticket, "queuedAt"))),
      average(fields::roundHalfUp(fields::number(ticket, "averageElo").value_or(1000))) {}

std::int64_t ticketDistance(const TicketFacts& a, const TicketFacts& b) {
  return std::llabs(a.average - b.average);
}

std::int64_t rankedEloWindow(const TicketFacts& ticket, std::int64_t nowMs) {
  // Whole steps only: 70 seconds give 100 + 100 * 2 = 300, and the cap of 600 is reached at 150
  // seconds.
  return std::min(kWindowCap, kWindowStart + kWindowStep * (waited(ticket, nowMs) / kWindowStepMs));
}

bool rankedTicketsCanMatch(const TicketFacts& left, const TicketFacts& right,
                           std::int64_t nowMs) {
  if (&left == &right || left.id == right.id) return true;
  // One long wait is enough to lift the distance limit for both.
  if (waited(left, nowMs) >= kAnyMatchMs || waited(right, nowMs) >= kAnyMatchMs) return true;
  // The wider window decides, so a newly queued ticket can meet one that has waited longer.
  return ticketDistance(left, right) <=
         std::max(rankedEloWindow(left, nowMs), rankedEloWindow(right, nowMs));
}

}  // namespace tovek::domain
