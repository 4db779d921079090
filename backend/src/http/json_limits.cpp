/*
 * Walks a parsed JSON value with an explicit stack of pointers into it and stops at the first
 * double that is infinite or NaN.
 */
#include "http/json_limits.h"

#include <boost/json.hpp>
#include <cmath>
#include <vector>

namespace tovek::http {

bool holdsNonFiniteNumber(const boost::json::value& value) {
  // Iterative, so that the depth the parser admits costs no stack here.
  std::vector<const boost::json::value*> pending{&value};
  while (!pending.empty()) {
    const boost::json::value* v = pending.back();
    pending.pop_back();
    switch (v->kind()) {
      case boost::json::kind::double_:
        if (!std::isfinite(v->get_double())) return true;
        break;
      case boost::json::kind::array:
        for (const auto& item : v->get_array()) pending.push_back(&item);
        break;
      case boost::json::kind::object:
        for (const auto& member : v->get_object()) pending.push_back(&member.value());
        break;
      // Strings, booleans, null and both integer kinds cannot be non-finite, so they need no
      // check.
      default:
        break;
    }
  }
  return false;
}

}  // namespace tovek::http
