// Records of a player's progress through the game: the onboarding flags.
#pragma once

#include <optional>

#include <boost/describe/class.hpp>
#include <boost/json/value.hpp>

#include "store/records/record.h"

namespace tovek::store::records {

// A flag as the onboarding record holds it: written as true or false, read as any value is
// (truthy), as the record has always been read.
using Flag = std::optional<boost::json::value>;

// The onboarding flags of one user, stored under the user id; made with both flags false when a
// user is created (or first read without one).
struct Onboarding : Record<Onboarding> {
  Flag tutorialCompleted;
  Flag tutorialDismissed;
};
BOOST_DESCRIBE_STRUCT(Onboarding, (), (tutorialCompleted, tutorialDismissed))

}  // namespace tovek::store::records
