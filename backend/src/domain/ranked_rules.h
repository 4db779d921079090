// Forming rules of the ranked queues over queued tickets (as stored: `id`, `queuedAt`,
// `averageElo`): the rating gap a ticket accepts, which two tickets may meet, and how six solo
// tickets split into two teams. Pure functions; the store applies them (ranked_forming.cpp).
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include <boost/json/object.hpp>

namespace tovek::domain {

// The rating gap a ticket accepts after waiting until `nowMs`: 100, widening by 100 every
// 30 s of waiting, at most 600.
std::int64_t rankedEloWindow(const boost::json::object& ticket, std::int64_t nowMs);
// Whether two tickets may meet: the same ticket, either has waited five minutes, or their
// averages are within the wider of their windows.
bool rankedTicketsCanMatch(const boost::json::object& left, const boost::json::object& right,
                           std::int64_t nowMs);
// Six tickets into two teams of three, strongest first, keeping the sums close.
std::pair<std::vector<boost::json::object>, std::vector<boost::json::object>>
balanceSoloTeamTickets(const std::vector<boost::json::object>& tickets);

// A ticket's `averageElo`, rounded (1000 when it has none).
std::int64_t ticketAverage(const boost::json::object& ticket);
// When the ticket was queued (`nowMs` when it holds no time).
std::int64_t ticketQueuedMillis(const boost::json::object& ticket, std::int64_t nowMs);
// How far apart two tickets' averages are.
std::int64_t ticketDistance(const boost::json::object& a, const boost::json::object& b);

}  // namespace tovek::domain
