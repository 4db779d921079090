// The `limit` query parameter of the read-only views and the display-name order they share.
#pragma once

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "domain/unicode_text.h"

namespace tovek::store::views {

// How many entries a view may answer: the default without a limit, else the number clamped to
// [low, high] and cut to its integer part. A text that reads as no number gives 0 (an empty list);
// an empty text reads as 0 and so gives `low`.
inline std::size_t limitCount(const std::optional<std::string>& text, double fallback, double low,
                              double high) {
  double value = fallback;
  if (text) {
    const std::string trimmed = domain::trimText(*text);
    if (trimmed.empty()) {
      value = 0;
    } else {
      char* end = nullptr;
      value = std::strtod(trimmed.c_str(), &end);
      if (end != trimmed.c_str() + trimmed.size() || std::isnan(value)) return 0;
    }
  }
  return static_cast<std::size_t>(std::floor(std::clamp(value, low, high)));
}

// Alphabetical order of display names: case-insensitive first, then by the exact text.
inline int compareNames(std::string_view a, std::string_view b) {
  const std::string la = domain::lowerText(a), lb = domain::lowerText(b);
  if (la != lb) return la < lb ? -1 : 1;
  if (a != b) return a < b ? -1 : 1;
  return 0;
}

}  // namespace tovek::store::views
