// The rules of one rating entry (a user's standing in one ranked queue): the fresh entry, how a
// stored entry reads (numbers rounded, counts at least 0, tier from the adjusted rating while it
// says "Unranked"), the tiers, the expected score of the rating updates and a player's
// performance score in a match report. Pure functions; the stored lists of entries are the
// ranked store's (store/ranked_store.h).
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "domain/progression_tables.h"
#include "store/match_fields.h"

namespace tovek::domain {

inline constexpr std::int64_t kDefaultElo = 1000;

// A fresh entry of `queueId` ("Unranked", 1000, no games).
boost::json::object defaultRating(std::string_view queueId);
// Completes a stored entry (numbers rounded, counts at least 0, tier from the adjusted rating
// while it says "Unranked", `mmr` = `elo`); members not named here stay.
boost::json::object normalizeRating(const boost::json::value& entry, std::string_view queueId);
std::string tierForElo(double elo);
double eloExpectedScore(double playerElo, double opponentElo);
// At least 1; from the player's `totals` (missing numbers count as 0).
double performanceScore(const boost::json::object& player);

// The numbers of an entry as every view shows them (normalizeRating builds its answer from
// these): ratings rounded, counts rounded and at least 0.
struct RatingNumbers {
  std::int64_t elo = 0, adjustedElo = 0, wins = 0, losses = 0, abandons = 0;
};
RatingNumbers ratingNumbers(const boost::json::object& entry);
// The same of an entry whose members `member(name)` gives (null when absent), for readers that
// do not hold the entry as an object.
template <class Member>
RatingNumbers ratingNumbersFrom(Member&& member);
// The same of an entry whose numbers `numberOf(name)` gives as readNumber reads them (none when
// absent or no number).
template <class NumberOf>
RatingNumbers ratingNumbersOfNumbers(NumberOf&& numberOf) {
  using store::fields::roundHalfUp;
  const auto elo = numberOf("elo");
  const auto mmr = numberOf("mmr");
  RatingNumbers n;
  n.elo = roundHalfUp(elo ? *elo : mmr ? *mmr : kDefaultElo);
  n.adjustedElo = roundHalfUp(numberOf("adjustedElo").value_or(static_cast<double>(n.elo)));
  auto count = [&](std::string_view name) {
    return std::max<std::int64_t>(0, roundHalfUp(numberOf(name).value_or(0)));
  };
  n.wins = count("wins");
  n.losses = count("losses");
  n.abandons = count("abandons");
  return n;
}

template <class Member>
RatingNumbers ratingNumbersFrom(Member&& member) {
  return ratingNumbersOfNumbers([&](std::string_view name) { return readNumber(member(name)); });
}

}  // namespace tovek::domain
