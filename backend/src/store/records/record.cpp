/*
 * Converts numbers between their JSON form and C++ integers or doubles, and appends strings and
 * numbers to a JSON text. A number keeps the kind it was read as until it is written, so 5 and 5.0
 * stay distinct. Plain strings and signed integers are written by hand; the rest goes through
 * Boost.JSON.
 */
#include "store/records/record.h"

#include <cmath>
#include <limits>

#include <boost/json/string_view.hpp>

namespace tovek::store::records {

namespace json = boost::json;

std::int64_t Number::toInt() const {
  switch (kind_) {
    case Kind::Int:
      return i_;
    case Kind::Uint:
      return u_ > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                 ? std::numeric_limits<std::int64_t>::max()
                 : static_cast<std::int64_t>(u_);
    case Kind::Double:
      if (!std::isfinite(d_)) return 0;
      // Casting a double beyond the int64 range is undefined, so values from 9.2e18, just under
      // the limit of about 9.223e18, already saturate.
      if (d_ >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
      if (d_ <= -9.2e18) return std::numeric_limits<std::int64_t>::min();
      return static_cast<std::int64_t>(d_);
  }
  return 0;
}

double Number::toDouble() const {
  switch (kind_) {
    case Kind::Int:
      return static_cast<double>(i_);
    case Kind::Uint:
      return static_cast<double>(u_);
    case Kind::Double:
      return d_;
  }
  return 0;
}

json::value Number::toJson() const {
  switch (kind_) {
    case Kind::Int:
      return json::value(i_);
    case Kind::Uint:
      return json::value(u_);
    case Kind::Double:
      return json::value(d_);
  }
  return nullptr;
}

std::optional<Number> Number::of(const json::value& v) {
  Number n;
  switch (v.kind()) {
    case json::kind::int64:
      return Number(v.get_int64());
    // Set through the fields, as no constructor takes an unsigned value.
    case json::kind::uint64:
      n.kind_ = Kind::Uint;
      n.u_ = v.get_uint64();
      return n;
    case json::kind::double_:
      return Number(v.get_double());
    default:
      return std::nullopt;
  }
}

void appendJsonString(std::string& out, std::string_view text) {
  // Plain text (the usual case) needs no escape: written as is.
  bool plain = true;
  for (unsigned char c : text) {
    // Non-ASCII bytes are 0x80 and up, so such text takes the serializer path too.
    if (c < 0x20 || c == '"' || c == '\\' || c >= 0x7f) {
      plain = false;
      break;
    }
  }
  if (plain) {
    out += '"';
    out += text;
    out += '"';
    return;
  }
  out += json::serialize(json::string_view(text.data(), text.size()));
}

void appendJsonInt(std::string& out, std::int64_t n) {
  char buf[24];
  char* end = buf + sizeof buf;
  char* p = end;
  // Negating as unsigned also covers the lowest int64, whose magnitude has no signed form.
  std::uint64_t u = n < 0 ? 0 - static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n);
  // Digits come out last first, filling the buffer from its end; 0 still gets one pass and gives
  // "0".
  do {
    *--p = static_cast<char>('0' + u % 10);
    u /= 10;
  } while (u != 0);
  if (n < 0) *--p = '-';
  out.append(p, end);
}

void appendJsonNumber(std::string& out, const Number& n) {
  if (n.kind() == Number::Kind::Int) {
    appendJsonInt(out, n.toInt());
    return;
  }
  out += json::serialize(n.toJson());
}


}  // namespace tovek::store::records
