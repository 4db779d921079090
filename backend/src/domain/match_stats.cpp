#include "domain/match_stats.h"

#include <cmath>

#include "domain/whole_numbers.h"

namespace tovek::domain {

double winRate(std::int64_t wins, std::int64_t games) {
  if (games <= 0) return 0;
  // Tenths of a percent, the nearest whole one with halves up, as every rounding of the views.
  const double tenths = static_cast<double>(wins) / static_cast<double>(games) * 1000;
  double whole = std::floor(tenths);
  if (tenths - whole >= 0.5) whole += 1;
  return static_cast<double>(saturatingWhole(whole)) / 10;
}

}  // namespace tovek::domain
