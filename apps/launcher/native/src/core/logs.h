// Startup log and launcher log.
//
// Both logs take one line per call: "[" + milliseconds since the epoch + "] " + message + "\n",
// written by open-append-close (files 0666, folders 0777, both before the umask). Writers take no
// lock. Nothing here ever reports a failure except launcher_log_path().
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "core/result.h"

namespace tovek::launcher {

// Wall clock in milliseconds since the Unix epoch; 0 for any time before 1970. Tests may replace
// the clock used by the logs (nullptr restores the system clock). Not thread-safe to swap.
using MillisClock = std::function<uint64_t()>;
void set_log_clock(MillisClock clock);
uint64_t log_timestamp_millis();

// One formatted line, newline included.
std::string format_log_line(const std::string& message);

// $HOME/.local/share/com.tovek.launcher/logs/tovek-launcher-startup.log; silently does nothing
// when HOME is unset or anything fails.
void startup_log(const std::string& message);

// The application's data root: $XDG_DATA_HOME/com.tovek.launcher, else
// $HOME/.local/share/com.tovek.launcher. Error when neither variable gives a usable base.
Result<std::string> data_root();

// data_root() + "/logs", created recursively on every call. Errors carry the OS's text.
Result<std::string> log_dir();

// Appends one line to log_dir()/tovek-launcher.log. Never fails, never throws. Line breaks in
// the message (values from the page or a server, such as a display name, end up in it) are
// written as the two characters "\n" and "\r", so one call always makes exactly one line.
void append_launcher_log(const std::string& message);

// `text` with every line feed written as "\n" and every carriage return as "\r".
std::string escape_line_breaks(const std::string& text);

// The launcher log's path (creates the log directory, not the file).
Result<std::string> launcher_log_path();

}  // namespace tovek::launcher
