/*
 * Walks UTF-8 one code point at a time, so that lengths, cuts, trimming and lower-casing agree on
 * where a character ends. The loops rest on decodeUtf8, which moves the position on by at least
 * one byte even for malformed input, so they finish. Cutting and trimming copy the original bytes
 * by position, while lowerText encodes its result anew.
 */
#include "domain/unicode_text.h"

#include <locale.h>
#include <wctype.h>

namespace tovek::domain {

namespace {

// Picks one to four bytes by the size of `c`: U+00E9 takes the two-byte form, 0xC0 | 0x03 = 0xC3,
// then 0x80 | 0x29 = 0xA9.
void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// A process-wide UTF-8 character-type locale for towlower_l; never freed.
locale_t utf8Locale() {
  // Set once, on first use, even with several threads; it stays null if newlocale fails, which
  // lowerText checks for.
  static locale_t loc = [] {
    locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    return l;
  }();
  return loc;
}

}  // namespace

// `pos` must lie inside `s`: the lead byte is read without a bounds check.
char32_t decodeUtf8(std::string_view s, std::size_t& pos) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char b0 = byte(pos);
  int extra = 0;
  char32_t c = 0;
  if (b0 < 0x80) {
    ++pos;
    return b0;
  } else if ((b0 & 0xE0) == 0xC0) {
    extra = 1;
    c = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    extra = 2;
    c = b0 & 0x0F;
  } else if ((b0 & 0xF8) == 0xF0) {
    extra = 3;
    c = b0 & 0x07;
  } else {
    ++pos;
    return 0xFFFD;
  }
  // A sequence cut off by the end of the text consumes only its lead byte, so decoding resumes at
  // the very next byte and a valid character there is not lost.
  if (pos + extra >= s.size()) {
    ++pos;
    return 0xFFFD;
  }
  for (int i = 1; i <= extra; ++i) {
    unsigned char b = byte(pos + i);
    if ((b & 0xC0) != 0x80) {
      ++pos;
      return 0xFFFD;
    }
    c = (c << 6) | (b & 0x3F);
  }
  pos += extra + 1;
  return c > 0x10FFFF ? 0xFFFD : c;
}

std::u16string toUtf16(std::string_view utf8) {
  std::u16string out;
  out.reserve(utf8.size());
  for (std::size_t pos = 0; pos < utf8.size();) {
    char32_t c = decodeUtf8(utf8, pos);
    if (c >= 0x10000) {
      // U+1F600 less 0x10000 is 0xF600: the upper bits 0x3D give 0xD83D, the low ten bits 0x200
      // give 0xDE00.
      c -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
  }
  return out;
}

std::size_t utf16Length(std::string_view utf8) {
  std::size_t n = 0;
  for (std::size_t pos = 0; pos < utf8.size();) n += decodeUtf8(utf8, pos) >= 0x10000 ? 2 : 1;
  return n;
}

std::string utf16Prefix(std::string_view utf8, std::size_t units) {
  std::size_t n = 0;
  std::size_t pos = 0;
  while (pos < utf8.size()) {
    std::size_t next = pos;
    // Decodes through a copy of the position, so `pos` stays before a character that does not fit:
    // with `units` 2, "a" followed by U+1F600 yields just "a".
    char32_t c = decodeUtf8(utf8, next);
    std::size_t width = c >= 0x10000 ? 2 : 1;
    if (n + width > units) break;
    n += width;
    pos = next;
  }
  return std::string(utf8.substr(0, pos));
}

bool isWhiteSpace(char32_t c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
    case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F:
    case 0x205F: case 0x3000: case 0xFEFF:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::string trimText(std::string_view utf8) {
  // `begin` at the text's size means that only white space was seen so far; blank text leaves it
  // there with `end` at 0, which gives the empty result.
  std::size_t begin = utf8.size();
  std::size_t end = 0;
  for (std::size_t pos = 0; pos < utf8.size();) {
    std::size_t start = pos;
    char32_t c = decodeUtf8(utf8, pos);
    if (!isWhiteSpace(c)) {
      if (begin == utf8.size()) begin = start;
      end = pos;
    }
  }
  if (begin >= end) return {};
  return std::string(utf8.substr(begin, end - begin));
}

std::string lowerText(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  locale_t loc = utf8Locale();
  for (std::size_t pos = 0; pos < utf8.size();) {
    unsigned char b = static_cast<unsigned char>(utf8[pos]);
    if (b < 0x80) {
      out.push_back(b >= 'A' && b <= 'Z' ? static_cast<char>(b + 32) : static_cast<char>(b));
      ++pos;
      continue;
    }
    char32_t c = decodeUtf8(utf8, pos);
    // Without the locale, characters past ASCII keep their case; malformed bytes come out as an
    // encoded U+FFFD either way.
    if (loc != static_cast<locale_t>(0)) c = static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), loc));
    appendUtf8(out, c);
  }
  return out;
}

}  // namespace tovek::domain
