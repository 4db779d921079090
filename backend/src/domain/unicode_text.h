// Text helpers that follow the service's text rules: lengths and cuts count UTF-16 code units,
// trimming and the whitespace class cover the Unicode white-space and line-terminator characters,
// and lower-casing is Unicode-aware. Input is UTF-8; malformed bytes decode as U+FFFD.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tovek::domain {

// The text as UTF-16 code units.
std::u16string toUtf16(std::string_view utf8);

// Length in UTF-16 code units.
std::size_t utf16Length(std::string_view utf8);

// The first `units` UTF-16 code units of the text. A surrogate pair that would be split by the
// cut is dropped whole, so the result is always valid UTF-8.
std::string utf16Prefix(std::string_view utf8, std::size_t units);

// True for the characters that count as white space (tabs, line breaks, spaces of every width,
// no-break spaces, line/paragraph separators and the byte-order mark).
bool isWhiteSpace(char32_t c);

// The text without leading and trailing white space.
std::string trimText(std::string_view utf8);

// The text in lower case (Unicode simple case mapping).
std::string lowerText(std::string_view utf8);

// Decodes one code point starting at `pos`, advancing `pos`.
char32_t decodeUtf8(std::string_view utf8, std::size_t& pos);

}  // namespace tovek::domain
