// The service's log: one JSON object per line on standard error (which the unit sends to the
// journal), each with `time`, `level` ("info", "warn" or "error"), `event` (a dotted name such as
// "http.request" or "store.commit_failed") and the event's own fields. Callers pass only what may
// be shown: never a secret, a token, a password, a body or a query.
//
// Threading: every function may be called from any thread; lines are never interleaved.
#pragma once

#include <string>
#include <string_view>

#include <boost/json/object.hpp>

namespace tovek::log {

enum class Level { Info, Warn, Error };

// The line of one event, with its newline.
std::string line(Level level, std::string_view event, const boost::json::object& fields = {});
// Appends the line's opening ({"time":...,"level":...,"event":...) without the closing brace,
// for callers that write their own fields after it (the access log, per request).
void openLine(std::string& out, Level level, std::string_view event);

// Writes whole lines (one or many) to standard error in one piece. A log that cannot be written
// never stops the service.
void writeLines(std::string_view lines);

inline void info(std::string_view event, const boost::json::object& fields = {}) {
  writeLines(line(Level::Info, event, fields));
}
inline void warn(std::string_view event, const boost::json::object& fields = {}) {
  writeLines(line(Level::Warn, event, fields));
}
inline void error(std::string_view event, const boost::json::object& fields = {}) {
  writeLines(line(Level::Error, event, fields));
}

}  // namespace tovek::log
