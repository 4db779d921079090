// Small readers over match, ticket and report records shared by the ranked, report, rating and
// ladder operations. Records come from clients and old snapshots, so every reader tolerates a
// missing member or one of the wrong type.
#pragma once

#include <boost/json.hpp>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/progression_tables.h"
#include "domain/whole_numbers.h"

namespace tovek::store::fields {

namespace json = boost::json;

// Nearest integer, halves toward positive infinity (2.5 -> 3, -2.5 -> -2). Rating arithmetic
// depends on this exact rule.
// Values past 2^53 (and infinities) saturate there instead of overflowing the cast.
inline std::int64_t roundHalfUp(double value) {
  double whole = std::floor(value);
  if (value - whole >= 0.5) whole += 1;
  return domain::saturatingWhole(whole);
}

inline std::string text(const json::object& o, std::string_view name) {
  const json::value* v = o.if_contains(name);
  return v && v->is_string() ? std::string(v->get_string()) : std::string();
}

inline std::optional<double> number(const json::object& o, std::string_view name) {
  return domain::readNumber(o.if_contains(name));
}

// A JSON number (not text) equal to `wanted`.
inline bool numberIs(const json::value* v, double wanted) {
  return v && v->is_number() && v->to_number<double>() == wanted;
}

inline const json::object* object(const json::object& o, std::string_view name) {
  const json::value* v = o.if_contains(name);
  return v && v->is_object() ? &v->get_object() : nullptr;
}

inline const json::array& array(const json::object& o, std::string_view name) {
  static const json::array kNone;
  const json::value* v = o.if_contains(name);
  return v && v->is_array() ? v->get_array() : kNone;
}

inline std::vector<std::string> textList(const json::object& o, std::string_view name) {
  std::vector<std::string> out;
  for (const json::value& v : array(o, name)) {
    if (v.is_string()) out.emplace_back(v.get_string());
  }
  return out;
}

inline json::array toArray(const std::vector<std::string>& list) {
  json::array out;
  for (const auto& s : list) out.emplace_back(s);
  return out;
}

inline bool contains(const std::vector<std::string>& list, std::string_view item) {
  for (const auto& s : list) {
    if (s == item) return true;
  }
  return false;
}

// The participant records of a match (objects only, in order).
inline std::vector<const json::object*> participants(const json::object& match) {
  std::vector<const json::object*> out;
  for (const json::value& p : array(match, "participants")) {
    if (p.is_object()) out.push_back(&p.get_object());
  }
  return out;
}

// `completedAt` when non-empty, else `createdAt`: ISO texts that sort in time order.
inline std::string completedOrCreated(const json::object& match) {
  std::string when = text(match, "completedAt");
  return when.empty() ? text(match, "createdAt") : when;
}

}  // namespace tovek::store::fields
