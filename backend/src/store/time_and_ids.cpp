// Identifier and time functions used by every record.
#include <openssl/rand.h>

#include <chrono>
#include <cstdio>
#include <stdexcept>

#include "store/tovek_store.h"

namespace tovek::store {

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date, and back (H. Hinnant's algorithms).
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // January and February count as months of the year before, so the leap day ends the shifted year
  // and month lengths follow one formula from March on.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // Moves day zero from 0000-03-01 to 1970-01-01. For 1970-01-01 itself the shifted year is 1969,
  // era 4, yoe 369, doy 306 and doe 135080, so 4 * 146097 + 135080 - 719468 is 0.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void civilFromDays(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Takes out the leap days gathered within the 400-year era before dividing by 365; without the
  // corrections the last days of a cycle would land in the next year.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2;
}

// Reads exactly `n` decimal digits at `pos`.
bool digits(std::string_view s, std::size_t& pos, std::size_t n, int& out) {
  // On failure `pos` stays where it was, but `out` may hold a partial value, so callers must test
  // the result first.
  if (pos + n > s.size()) return false;
  out = 0;
  for (std::size_t i = 0; i < n; ++i) {
    char c = s[pos + i];
    if (c < '0' || c > '9') return false;
    out = out * 10 + (c - '0');
  }
  pos += n;
  return true;
}

}  // namespace

// The clock the store falls back on when it is given none; counts Unix milliseconds.
std::int64_t systemClockMillis() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::string formatTimestamp(std::int64_t millis) {
  // Rounds down, also before 1970, so `rest` is not negative: -1 gives day -1 and rest 86399999,
  // written as 1969-12-31T23:59:59.999Z.
  std::int64_t days = millis >= 0 ? millis / 86400000 : -((-millis + 86399999) / 86400000);
  std::int64_t rest = millis - days * 86400000;
  std::int64_t y;
  unsigned m, d;
  civilFromDays(days, y, m, d);
  // The fixed 24-character layout below has room for four year digits and no sign.
  if (y < 0 || y > 9999) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02lld:%02lld:%02lld.%03lldZ",
                  static_cast<long long>(y), m, d, static_cast<long long>(rest / 3600000),
                  static_cast<long long>(rest / 60000 % 60),
                  static_cast<long long>(rest / 1000 % 60), static_cast<long long>(rest % 1000));
    return buf;
  }
  // The common case without printf: this runs for every stored timestamp and log line.
  std::string out(24, '0');
  auto put = [&out](std::size_t at, std::size_t width, std::uint64_t value) {
    // Fills from the last digit back, so short values keep leading zeros: 7 in width 3 becomes
    // 007.
    for (std::size_t i = width; i-- > 0; value /= 10) out[at + i] = static_cast<char>('0' + value % 10);
  };
  put(0, 4, static_cast<std::uint64_t>(y));
  out[4] = '-';
  put(5, 2, m);
  out[7] = '-';
  put(8, 2, d);
  out[10] = 'T';
  put(11, 2, static_cast<std::uint64_t>(rest / 3600000));
  out[13] = ':';
  put(14, 2, static_cast<std::uint64_t>(rest / 60000 % 60));
  out[16] = ':';
  put(17, 2, static_cast<std::uint64_t>(rest / 1000 % 60));
  out[19] = '.';
  put(20, 3, static_cast<std::uint64_t>(rest % 1000));
  out[23] = 'Z';
  return out;
}

// Returns UTC milliseconds, or nothing when the text does not fit the pattern. Time, seconds,
// fraction and zone may be left out: a bare date means midnight, and a missing zone means UTC.
std::optional<std::int64_t> parseTimestamp(std::string_view s) {
  std::size_t pos = 0;
  int year, month, day, hour = 0, minute = 0, second = 0, millis = 0;
  if (!digits(s, pos, 4, year) || pos >= s.size() || s[pos++] != '-') return std::nullopt;
  if (!digits(s, pos, 2, month) || pos >= s.size() || s[pos++] != '-') return std::nullopt;
  if (!digits(s, pos, 2, day)) return std::nullopt;
  if (month < 1 || month > 12 || day < 1 || day > 31) return std::nullopt;
  std::int64_t offset_minutes = 0;
  if (pos < s.size()) {
    if (s[pos] != 'T' && s[pos] != 't' && s[pos] != ' ') return std::nullopt;
    ++pos;
    if (!digits(s, pos, 2, hour) || pos >= s.size() || s[pos++] != ':') return std::nullopt;
    if (!digits(s, pos, 2, minute)) return std::nullopt;
    if (pos < s.size() && s[pos] == ':') {
      ++pos;
      if (!digits(s, pos, 2, second)) return std::nullopt;
      if (pos < s.size() && s[pos] == '.') {
        ++pos;
        std::size_t start = pos;
        int scale = 100;
        while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
          // Digits past the third meet a scale of 0 and are cut off, not rounded: .5 gives 500 and
          // .1239 gives 123.
          millis += (s[pos] - '0') * scale;
          scale /= 10;
          ++pos;
        }
        if (pos == start) return std::nullopt;
      }
    }
    if (pos < s.size()) {
      char z = s[pos];
      if (z == 'Z' || z == 'z') {
        ++pos;
      } else if (z == '+' || z == '-') {
        ++pos;
        int oh, om;
        if (!digits(s, pos, 2, oh)) return std::nullopt;
        if (pos < s.size() && s[pos] == ':') ++pos;
        if (!digits(s, pos, 2, om)) return std::nullopt;
        offset_minutes = (z == '+' ? 1 : -1) * (oh * 60 + om);
      }
    }
    if (pos != s.size()) return std::nullopt;
    if (hour > 24 || minute > 59 || second > 59) return std::nullopt;
  }
  std::int64_t days = daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
  // The offset is subtracted because it says how far local time is ahead of UTC: 12:00+02:00
  // becomes 10:00 UTC.
  return days * 86400000 + hour * 3600000LL + minute * 60000LL + second * 1000LL + millis -
         offset_minutes * 60000;
}

// Builds a random version 4 UUID in lower-case hex. It throws when the random source fails, so no
// id is made from an unfilled buffer.
std::string randomId() {
  unsigned char b[16];
  if (RAND_bytes(b, sizeof b) != 1) throw std::runtime_error("The secure random source failed.");
  // Fixes the version digit to 4 and, on the next line, the top two variant bits to 10, which
  // leaves 122 random bits.
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kHex[b[i] >> 4]);
    out.push_back(kHex[b[i] & 0x0f]);
  }
  return out;
}

std::string TovekStore::id(std::string_view prefix) {
  std::string out(prefix);
  out.push_back('_');
  out += store::randomId();
  return out;
}

}  // namespace tovek::store
