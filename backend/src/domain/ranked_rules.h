// Forming rules of the ranked queues over queued tickets (what they read of a ticket as stored:
// `id`, `queuedAt`, `averageElo`): the rating gap a ticket accepts, which two tickets may meet,
// and how six solo tickets split into two teams. Pure functions; the store applies them
// (ranked_forming.cpp).
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/json/object.hpp>

namespace tovek::domain {

// What the rules read of a ticket. A view: it points into the ticket it was read from.
struct TicketFacts {
  std::string_view id;
  std::optional<std::int64_t> queuedMs;  // none when it holds no time
  std::int64_t average = 1000;           // `averageElo`, rounded (1000 when it has none)

  TicketFacts() = default;
  TicketFacts(std::string_view id, std::optional<std::int64_t> queuedMs, std::int64_t average)
      : id(id), queuedMs(queuedMs), average(average) {}
  // Of a ticket as a JSON document.
  TicketFacts(const boost::json::object& ticket);  // NOLINT: a stored ticket reads as its facts
};

// The rating gap a ticket accepts after waiting until `nowMs`: 100, widening by 100 every
// 30 s of waiting, at most 600.
std::int64_t rankedEloWindow(const TicketFacts& ticket, std::int64_t nowMs);
// Whether two tickets may meet: the same ticket, either has waited five minutes, or their
// averages are within the wider of their windows.
bool rankedTicketsCanMatch(const TicketFacts& left, const TicketFacts& right, std::int64_t nowMs);

// When the ticket was queued (`nowMs` when it holds no time).
inline std::int64_t ticketQueuedMillis(const TicketFacts& ticket, std::int64_t nowMs) {
  return ticket.queuedMs.value_or(nowMs);
}
// How far apart two tickets' averages are.
std::int64_t ticketDistance(const TicketFacts& a, const TicketFacts& b);

// Six tickets into two teams of three, strongest first (by `facts(ticket).average`; ties in the
// given order), each going to the team with the smaller sum so far while both have room.
template <class T, class Facts>
std::pair<std::vector<T>, std::vector<T>> balanceSoloTeamTickets(const std::vector<T>& tickets,
                                                                 Facts&& facts) {
  std::vector<std::pair<std::int64_t, const T*>> order;
  order.reserve(tickets.size());
  for (const auto& t : tickets) order.emplace_back(TicketFacts(facts(t)).average, &t);
  std::stable_sort(order.begin(), order.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<T> teamA, teamB;
  std::int64_t sumA = 0, sumB = 0;
  const std::size_t half = tickets.size() / 2;
  for (const auto& [average, t] : order) {
    bool toA;
    if (teamA.size() >= half) {
      toA = false;
    } else if (teamB.size() >= half) {
      toA = true;
    } else {
      toA = sumA <= sumB;
    }
    (toA ? sumA : sumB) += average;
    (toA ? teamA : teamB).push_back(*t);
  }
  return {std::move(teamA), std::move(teamB)};
}
// The same of tickets as JSON documents.
inline std::pair<std::vector<boost::json::object>, std::vector<boost::json::object>>
balanceSoloTeamTickets(const std::vector<boost::json::object>& tickets) {
  return balanceSoloTeamTickets(tickets, [](const boost::json::object& t) { return TicketFacts(t); });
}

}  // namespace tovek::domain
