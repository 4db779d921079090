// The clock and the identifiers every record is made with (time_and_ids.cpp).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tovek::store {

// Milliseconds since the Unix epoch; settable so tests can move time.
using Clock = std::function<std::int64_t()>;
std::int64_t systemClockMillis();

// ISO-8601 UTC with milliseconds and a trailing Z, as in "2026-07-16T01:05:52.140Z".
std::string formatTimestamp(std::int64_t millis);
// Milliseconds of a date text (ISO-8601 forms); none when the text is no date.
std::optional<std::int64_t> parseTimestamp(std::string_view text);

// A random version-4 UUID in canonical lower-case form, from OpenSSL's secure generator.
std::string randomId();

}  // namespace tovek::store
