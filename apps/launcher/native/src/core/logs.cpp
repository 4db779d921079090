/*
 * Builds timestamped lines and appends them to two log files. Both paths meet in format_log_line
 * and append_line, but they find their folder differently: the startup log uses HOME alone, while
 * the launcher log goes through log_dir and data_root, which prefer XDG_DATA_HOME. The replaceable
 * clock is the only state kept between calls.
 */
#include "core/logs.h"

#include "core/relaunch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

namespace tovek::launcher {

namespace {

// An empty function in the slot means the system clock, which is why set_log_clock(nullptr)
// restores it.
MillisClock& clock_slot() {
  static MillisClock clock;
  return clock;
}

uint64_t system_millis() {
  timespec ts{};
  if (clock_gettime(CLOCK_REALTIME, &ts) != 0 || ts.tv_sec < 0) return 0;
  return static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1000000;
}

// mkdir -p with 0777 before the umask; returns 0 or the errno of the mkdir that failed (a
// regular file in the way gives EEXIST, as mkdir(2) reports it).
int make_dirs(const std::string& path) {
  // The search starts at index 1 so the leading slash is not taken for a folder: "/a/b" makes
  // "/a", then at npos the whole "/a/b".
  for (size_t pos = path.find('/', 1);; pos = path.find('/', pos + 1)) {
    std::string prefix = path.substr(0, pos);
    if (!prefix.empty() && ::mkdir(prefix.c_str(), 0777) != 0) {
      // Saved first because the stat below may overwrite errno. An existing directory, or a
      // symlink to one, counts as success.
      int err = errno;
      struct stat st{};
      if (err != EEXIST || ::stat(prefix.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return err;
    }
    if (pos == std::string::npos) return 0;
  }
}

void append_line(const std::string& path, const std::string& line) {
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return;
  const char* p = line.data();
  size_t left = line.size();
  // A short write continues from where it stopped. O_APPEND places every write at the current end
  // of file, so lockless writers do not overwrite each other.
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  ::close(fd);
}

}  // namespace

void set_log_clock(MillisClock clock) { clock_slot() = std::move(clock); }

uint64_t log_timestamp_millis() {
  auto& c = clock_slot();
  return c ? c() : system_millis();
}

std::string format_log_line(const std::string& message) {
  return "[" + std::to_string(log_timestamp_millis()) + "] " + message + "\n";
}

// The result of make_dirs is ignored, since the open in append_line then fails and drops the line.
// The message is not escaped here, unlike in append_launcher_log.
void startup_log(const std::string& message) {
  const char* home = std::getenv("HOME");
  if (!home) return;
  std::string dir = std::string(home) + "/.local/share/com.tovek.launcher/logs";
  make_dirs(dir);
  append_line(dir + "/tovek-launcher-startup.log", format_log_line(message));
}

Result<std::string> data_root() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  // An empty or relative XDG_DATA_HOME is ignored and HOME decides.
  if (xdg && *xdg && xdg[0] == '/') return std::string(xdg) + "/com.tovek.launcher";
  const char* home = std::getenv("HOME");
  if (home && *home) return std::string(home) + "/.local/share/com.tovek.launcher";
  return Error{"unknown path: neither XDG_DATA_HOME nor HOME is set"};
}

Result<std::string> log_dir() {
  auto root = data_root();
  if (!root) return Error{root.error()};
  std::string dir = *root + "/logs";
  if (int err = make_dirs(dir)) return Error{os_error_text(err)};
  return dir;
}

std::string escape_line_breaks(const std::string& text) {
  if (text.find_first_of("\r\n") == std::string::npos) return text;
  std::string out;
  out.reserve(text.size() + 8);
  for (char c : text) {
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else {
      out += c;
    }
  }
  return out;
}

void append_launcher_log(const std::string& message) {
  auto dir = log_dir();
  if (!dir) return;
  append_line(*dir + "/tovek-launcher.log", format_log_line(escape_line_breaks(message)));
}

Result<std::string> launcher_log_path() {
  auto dir = log_dir();
  if (!dir) return Error{dir.error()};
  return *dir + "/tovek-launcher.log";
}

}  // namespace tovek::launcher
