/*
 * Formats events as single-line JSON objects and writes them to standard error. line() takes the
 * shared opening from openLine, then adds the fields and the closing brace. Serialising escapes
 * line breaks inside values, so an event cannot spill onto a second line.
 */
#include "log.h"

#include <unistd.h>

#include <cerrno>
#include <mutex>

#include <boost/json.hpp>

#include "store/tovek_store.h"

namespace tovek::log {

namespace {

std::mutex& writeLock() {
  static std::mutex m;
  return m;
}

std::string_view levelName(Level level) {
  switch (level) {
    case Level::Info:
      return "info";
    case Level::Warn:
      return "warn";
    case Level::Error:
      return "error";
  }
  return "info";
}

}  // namespace

void openLine(std::string& out, Level level, std::string_view event) {
  out += "{\"time\":\"";
  out += store::formatTimestamp(store::systemClockMillis());
  out += "\",\"level\":\"";
  out += levelName(level);
  out += "\",\"event\":";
  out += boost::json::serialize(boost::json::string_view(event.data(), event.size()));
}

std::string line(Level level, std::string_view event, const boost::json::object& fields) {
  std::string out;
  openLine(out, level, event);
  for (const auto& field : fields) {
    // The opening already holds these three, so a caller's field of the same name is dropped to
    // avoid a duplicate key.
    if (field.key() == "time" || field.key() == "level" || field.key() == "event") continue;
    out += ',';
    out += boost::json::serialize(field.key());
    out += ':';
    out += boost::json::serialize(field.value());
  }
  out += "}\n";
  return out;
}

void writeLines(std::string_view lines) {
  std::lock_guard lock(writeLock());
  std::size_t done = 0;
  while (done < lines.size()) {
    ssize_t n = ::write(STDERR_FILENO, lines.data() + done, lines.size() - done);
    // An interrupted write is retried from the same offset; any other failure drops the rest
    // silently.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace tovek::log
