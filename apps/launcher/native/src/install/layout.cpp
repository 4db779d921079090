/*
 * Locates the installed game and reads its version, with the text, UTF-8 and file helpers needed
 * for that. installed_game_status drives the lookup: game_install_dir picks the folder,
 * installed_executable_path searches it, then the version marker is read and trimmed. A missing
 * executable or marker gives an empty optional, while an unresolved folder or unreadable marker
 * gives an Error. Paths keep their raw bytes for file access and pass through display_path for log
 * lines and for the returned result.
 */
#include "install/layout.h"

#include <fcntl.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "core/logs.h"

namespace tovek::launcher {

namespace fs = std::filesystem;
using namespace install_internal;

namespace install_internal {

std::string io_error_text(int err) {
  return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
}

std::string io_error_text(const std::error_code& ec) {
  // On Linux the values of both categories are errno numbers, so strerror fits them. Other
  // categories number their errors differently and must supply their own message.
  if (ec.category() == std::generic_category() || ec.category() == std::system_category())
    return io_error_text(ec.value());
  return ec.message();
}

std::string trim(std::string_view text) {
  const char* ws = " \t\n\r\f\v";
  auto b = text.find_first_not_of(ws);
  // Blank text leaves here. Past this point at least one other character exists, so the search for
  // the last one succeeds too.
  if (b == std::string_view::npos) return {};
  auto e = text.find_last_not_of(ws);
  return std::string(text.substr(b, e - b + 1));
}

// Length of the valid UTF-8 sequence starting at s[i], or 0 when it is not valid.
std::size_t utf8_sequence_length(std::string_view s, std::size_t i) {
  // char may be signed, which would make a byte such as 0xC3 negative and break the range checks
  // below.
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = byte(i);
  if (c < 0x80) return 1;
  std::size_t len;
  // lo and hi bound the second byte only; later bytes use the full 0x80 to 0xBF. The narrowed
  // limits reject overlong forms (after E0 and F0), surrogates (after ED) and values above
  // U+10FFFF (after F4). ED A0 80, which would be U+D800, fails because A0 is above 9F.
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  // Must come before the reads of the following bytes. A sequence cut off by the end of the text
  // counts as invalid.
  if (i + len > s.size()) return 0;
  if (byte(i + 1) < lo || byte(i + 1) > hi) return 0;
  for (std::size_t k = 2; k < len; ++k)
    if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
  return len;
}

Result<Unit> write_all(int fd, std::string_view data) {
  const char* p = data.data();
  std::size_t left = data.size();
  // write may accept only part of the data, so each round continues after the bytes already taken.
  // Empty data makes no call.
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error{io_error_text(errno)};
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return Unit{};
}

bool is_valid_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    std::size_t n = utf8_sequence_length(text, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

Result<std::string> read_utf8_file(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Error{io_error_text(errno)};
  std::string text;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved before close, which may overwrite errno.
      int err = errno;
      ::close(fd);
      return Error{io_error_text(err)};
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  // Checked on the joined text because a multi-byte character may be split between two reads.
  if (!is_valid_utf8(text)) return Error{"stream did not contain valid UTF-8"};
  return text;
}

}  // namespace install_internal

std::string display_path(const std::string& path) {
  std::string out;
  out.reserve(path.size());
  for (std::size_t i = 0; i < path.size();) {
    std::size_t n = install_internal::utf8_sequence_length(path, i);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      // Skips a single byte, so the scan resumes at the next possible start. A text ending in the
      // cut-off sequence E2 82 yields two replacement characters.
      ++i;
    } else {
      out.append(path, i, n);
      i += n;
    }
  }
  return out;
}

boost::json::value to_json(const InstallResult& result) {
  boost::json::object o;
  o["version"] = result.version;
  o["executable"] = result.executable;
  return o;
}

Result<std::string> game_install_dir() {
  const char* custom = std::getenv("TOVEK_GAME_DIR");
  if (custom && is_valid_utf8(custom)) return std::string(custom);
  auto root = data_root();
  if (!root) return Error{root.error()};
  return *root + "/game";
}

std::optional<std::string> find_executable_below(const std::string& dir, int depth) {
  // The limit also ends walks through symlink loops, since directories reached by links are
  // entered as well.
  if (depth <= 0) return std::nullopt;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return std::nullopt;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return std::nullopt;
    const fs::path& p = it->path();
    std::error_code sec;
    fs::file_status st = fs::status(p, sec);  // follows symlinks
    // sec is separate from ec so that one unreadable entry is skipped without ending the walk.
    if (sec) continue;
    if (fs::is_regular_file(st) && p.filename().native() == kGameExecutableName) return p.string();
    if (fs::is_directory(st)) {
      if (auto found = find_executable_below(p.string(), depth - 1)) return found;
    }
  }
  return std::nullopt;
}

std::optional<std::string> installed_executable_path(const std::string& dir) {
  fs::path expected = fs::path(dir) / kGameExecutableName;
  std::error_code ec;
  // Tried first so that a copy in a subfolder cannot win over the one directly in dir.
  if (fs::exists(expected, ec)) return expected.string();
  return find_executable_below(dir, 3);
}

Result<std::optional<InstallResult>> installed_game_status() {
  auto dir = game_install_dir();
  if (!dir) return Error{dir.error()};
  auto exe = installed_executable_path(*dir);
  // Checked before the marker, so when both are missing only the executable is logged.
  if (!exe) {
    append_launcher_log("installed_game: executable missing below " + display_path(*dir) +
                        "; treating game as not installed");
    return std::optional<InstallResult>{};
  }
  std::string marker = (fs::path(*dir) / kVersionMarkerName).string();
  std::error_code ec;
  if (!fs::exists(marker, ec)) {
    append_launcher_log("installed_game: version marker missing at " + display_path(marker) +
                        "; treating game as not installed");
    return std::optional<InstallResult>{};
  }
  auto text = read_utf8_file(marker);
  // Unlike a missing marker, one that exists but cannot be read or is not UTF-8 is reported as an
  // error.
  if (!text) return Error{text.error()};
  std::string version = trim(*text);
  if (version.empty()) return std::optional<InstallResult>{};
  return std::optional<InstallResult>{InstallResult{version, display_path(*exe)}};
}

}  // namespace tovek::launcher
