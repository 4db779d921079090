// The numbers of a stored rating entry as every view shows them (TovekStore::normalizeRating
// builds its answer from these): ratings rounded, counts rounded and at least 0. Lets the ladder
// index place users without building the whole normalised entry. Implemented in ratings.cpp.
#pragma once

#include <cstdint>
#include <string_view>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

namespace tovek::store {

struct RatingNumbers {
  std::int64_t elo = 0, adjustedElo = 0, wins = 0, losses = 0, abandons = 0;
};

RatingNumbers ratingNumbers(const boost::json::object& entry);
// Of the user's entry for `queueId` in a stored rating list (null: none stored), or of the
// default entry when there is none.
RatingNumbers ratingNumbersOf(const boost::json::value* stored, std::string_view queueId);

}  // namespace tovek::store
