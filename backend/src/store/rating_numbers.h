// The numbers of stored rating lists as every view shows them (domain/ratings.h): of one queue's
// entry, or of every queue's in one pass over a list's text. Lets the ladder index place users
// without building the whole normalised entries. Implemented in ratings.cpp.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "domain/catalogue.h"
#include "domain/ratings.h"
#include "store/records/ranked.h"

namespace tovek::store {

using domain::RatingNumbers;
using domain::ratingNumbers;

// Of the user's entry for `queueId` in a stored rating list (null: none stored), or of the
// default entry when there is none.
RatingNumbers ratingNumbersOf(const boost::json::value* stored, std::string_view queueId);

// The numbers of every ranked queue (in domain::rankedQueueIds order), each as ratingNumbersOf
// gives it, of a stored rating list given as its JSON text: read in one pass over the text,
// without building the document (the ladder index reads every user's packed list so on a
// rebuild). Text that is no JSON throws std::logic_error, as reading the packed record does.
using QueueRatingNumbers = std::array<RatingNumbers, domain::rankedQueueIds.size()>;
QueueRatingNumbers ratingNumbersOfText(std::string_view text);
// The same of a stored list given as its document (null: none stored).
QueueRatingNumbers ratingNumbersOfList(const boost::json::value* stored);
// The same of a stored list kept as its record, and of one entry of such a list (as
// domain::ratingNumbers reads the JSON it stands for).
QueueRatingNumbers ratingNumbersOfList(const records::RatingList& stored);
RatingNumbers ratingNumbersOf(const records::RatingEntry& entry);

}  // namespace tovek::store
