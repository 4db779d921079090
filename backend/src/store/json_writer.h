// Writes JSON text straight into a string, for the views that answer text instead of building a
// value first. The text is what boost::json::serialize gives for the same value: strings escape
// `"`, `\` and control characters only (\b \t \n \f \r, else \u00xx with lower-case hex digits)
// and keep every other byte as it is; numbers are written by Boost.JSON's own formatters.
//
// Commas are placed by the writer: a value written in an array or after a key gets one when
// something came before it at its level.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <boost/json/value.hpp>

namespace tovek::store {

class JsonWriter {
 public:
  explicit JsonWriter(std::string& out) : out_(out) {}

  void beginObject() {
    separate();
    out_.push_back('{');
    comma_ = false;
  }
  void endObject() {
    out_.push_back('}');
    comma_ = true;
  }
  void beginArray() {
    separate();
    out_.push_back('[');
    comma_ = false;
  }
  void endArray() {
    out_.push_back(']');
    comma_ = true;
  }
  // A member's key; the next value written is its value.
  void key(std::string_view name) {
    separate();
    appendString(out_, name);
    out_.push_back(':');
    comma_ = false;
  }

  void string(std::string_view text) {
    separate();
    appendString(out_, text);
    comma_ = true;
  }
  void number(std::int64_t n);
  void number(std::uint64_t n);
  void number(double d);
  void number(int n) { number(static_cast<std::int64_t>(n)); }
  void boolean(bool b) {
    separate();
    out_.append(b ? "true" : "false");
    comma_ = true;
  }
  void null() {
    separate();
    out_.append("null");
    comma_ = true;
  }
  // Any value, as serialize(value).
  void value(const boost::json::value& v);
  // A whole value already written as JSON text.
  void text(std::string_view json) {
    separate();
    out_.append(json);
    comma_ = true;
  }
  // Text appended as it is, with no separator: the pieces of a value written in parts (an
  // opening fragment such as `{"id":"x","progress":`, then its value, then `}`). After it the
  // writer takes a value as following nothing.
  void piece(std::string_view json) {
    out_.append(json);
    comma_ = false;
  }
  // Tells the writer that a value was appended to the string by other means.
  void wroteValue() { comma_ = true; }

  std::string& out() { return out_; }

  // `"text"`, escaped as above.
  static void appendString(std::string& out, std::string_view text);
  static void appendValue(std::string& out, const boost::json::value& v);

 private:
  void separate() {
    if (comma_) out_.push_back(',');
  }

  std::string& out_;
  bool comma_ = false;
};

// The text of one value (serialize(value), through the writer).
std::string jsonText(const boost::json::value& v);

}  // namespace tovek::store
