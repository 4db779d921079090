/*
 * Turns numbers, strings and whole boost::json values into JSON text appended to a caller's
 * string. The member functions place a comma through separate() before they write and set comma_
 * afterwards, so the next value at that level gets its own. The static appenders know nothing of
 * comma_: appendValue walks a value recursively and places the commas inside arrays and objects
 * itself, which is why jsonText can use it without a writer.
 */
#include "store/json_writer.h"

#include <boost/json.hpp>
#include <boost/json/detail/format.hpp>

namespace tovek::store {

namespace json = boost::json;

namespace {

// 0: kept as it is; otherwise the letter after the backslash ('u': \u00xx).
constexpr char kEscape[256] = {
    'u', 'u', 'u', 'u', 'u', 'u', 'u', 'u', 'b', 't', 'n', 'u', 'f', 'r', 'u', 'u',
    'u', 'u', 'u', 'u', 'u', 'u', 'u', 'u', 'u', 'u', 'u', 'u', 'u', 'u', 'u', 'u',
    0,   0,   '"', 0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,
    0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,
    0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,
    0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   '\\', 0,  0,   0,
};

constexpr std::size_t kMaxNumberChars = json::detail::max_number_chars;

template <typename Format>
void appendNumber(std::string& out, Format format) {
  // Grows the string by the longest number the formatter can write, lets it write in place, then
  // cuts back to what was used. With 5 characters present and -42 to write, the formatter starts
  // at offset 5, returns 3, and the string ends at 8. The pointer is taken after the resize
  // because growing may move the buffer.
  const std::size_t at = out.size();
  out.resize(at + kMaxNumberChars + 1);
  const unsigned n = format(out.data() + at);
  out.resize(at + n);
}

}  // namespace

// Copies stretches of plain bytes in one append and stops only at bytes that need an escape. The
// text must not point into `out`, since appending can move that buffer.
void JsonWriter::appendString(std::string& out, std::string_view text) {
  out.push_back('"');
  const char* p = text.data();
  const char* const end = p + text.size();
  while (p != end) {
    const char* run = p;
    while (p != end && kEscape[static_cast<unsigned char>(*p)] == 0) ++p;
    out.append(run, static_cast<std::size_t>(p - run));
    if (p == end) break;
    // The unsigned cast keeps bytes from 0x80 up from becoming negative table indexes where char
    // is signed.
    const auto c = static_cast<unsigned char>(*p++);
    const char letter = kEscape[c];
    out.push_back('\\');
    if (letter != 'u') {
      out.push_back(letter);
    } else {
      static constexpr char kHex[] = "0123456789abcdef";
      out.append("u00", 3);
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  out.push_back('"');
}

void JsonWriter::number(std::int64_t n) {
  separate();
  appendNumber(out_, [n](char* d) { return json::detail::format_int64(d, n); });
  comma_ = true;
}

void JsonWriter::number(std::uint64_t n) {
  separate();
  appendNumber(out_, [n](char* d) { return json::detail::format_uint64(d, n); });
  comma_ = true;
}

void JsonWriter::number(double d) {
  separate();
  appendNumber(out_, [d](char* dest) { return json::detail::format_double(dest, d); });
  comma_ = true;
}

void JsonWriter::value(const json::value& v) {
  separate();
  // appendValue leaves comma_ alone, so it is set by hand once the whole value is out.
  appendValue(out_, v);
  comma_ = true;
}

void JsonWriter::appendValue(std::string& out, const json::value& v) {
  switch (v.kind()) {
    case json::kind::null:
      out.append("null");
      return;
    case json::kind::bool_:
      out.append(v.get_bool() ? "true" : "false");
      return;
    case json::kind::int64: {
      const std::int64_t n = v.get_int64();
      appendNumber(out, [n](char* d) { return json::detail::format_int64(d, n); });
      return;
    }
    case json::kind::uint64: {
      const std::uint64_t n = v.get_uint64();
      appendNumber(out, [n](char* d) { return json::detail::format_uint64(d, n); });
      return;
    }
    case json::kind::double_: {
      const double n = v.get_double();
      appendNumber(out, [n](char* d) { return json::detail::format_double(d, n); });
      return;
    }
    case json::kind::string:
      appendString(out, v.get_string());
      return;
    case json::kind::array: {
      out.push_back('[');
      bool first = true;
      for (const json::value& item : v.get_array()) {
        if (!first) out.push_back(',');
        first = false;
        appendValue(out, item);
      }
      out.push_back(']');
      return;
    }
    case json::kind::object: {
      out.push_back('{');
      bool first = true;
      for (const auto& member : v.get_object()) {
        if (!first) out.push_back(',');
        first = false;
        appendString(out, member.key());
        out.push_back(':');
        appendValue(out, member.value());
      }
      out.push_back('}');
      return;
    }
  }
}

std::string jsonText(const json::value& v) {
  std::string out;
  JsonWriter::appendValue(out, v);
  return out;
}

}  // namespace tovek::store
