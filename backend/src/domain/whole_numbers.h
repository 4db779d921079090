// Turning client numbers into whole numbers without undefined behaviour: a double beyond the
// range of the integer type (1e308, 2^64) must not be cast as it is.
#pragma once

#include <cmath>
#include <cstdint>

namespace tovek::domain {

// The largest magnitude every whole number up to which a double holds exactly (2^53). Whole
// numbers the service works out from client numbers stay within it, so sums of a few of them
// neither overflow nor lose precision when written as JSON.
inline constexpr double kLargestExactWhole = 9007199254740992.0;

// `value` cut to [-2^53, 2^53] and then truncated toward zero; NaN gives 0.
inline std::int64_t saturatingWhole(double value) {
  if (std::isnan(value)) return 0;
  if (value >= kLargestExactWhole) return static_cast<std::int64_t>(kLargestExactWhole);
  if (value <= -kLargestExactWhole) return -static_cast<std::int64_t>(kLargestExactWhole);
  return static_cast<std::int64_t>(value);
}

// `value` cut into [low, high] (NaN gives low), as an int.
inline int clampedInt(double value, int low, int high) {
  if (std::isnan(value) || value <= low) return low;
  if (value >= high) return high;
  return static_cast<int>(value);
}

}  // namespace tovek::domain
