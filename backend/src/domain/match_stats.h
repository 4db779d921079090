// Figures the match views work out from counts of games.
#pragma once

#include <cstdint>

namespace tovek::domain {

// Percentage of games won with one decimal (halves rounded up); 0 without games.
double winRate(std::int64_t wins, std::int64_t games);

}  // namespace tovek::domain
