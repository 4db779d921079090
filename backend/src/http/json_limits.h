// Checks on the JSON a client sends, made once at the edge before any handler reads it: every
// number the store may keep must be one a later start can read back.
#pragma once

#include <boost/json/value.hpp>

namespace tovek::http {

// The refusal of a body holding a number that is no finite double ("1e309" parses as infinity,
// which no JSON text can hold: a stored state holding it could never be read again).
inline constexpr const char* kNumberOutOfRange = "Invalid JSON body: a number is out of range.";

// True when `value` holds a number, at any depth, that is not finite.
bool holdsNonFiniteNumber(const boost::json::value& value);

}  // namespace tovek::http
