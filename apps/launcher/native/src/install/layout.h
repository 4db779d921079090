// Where the installed game lives and how its status is read.
//
// Layout below the data root: "game" (default install directory), "patches/<gameVersion>"
// (download cache), "game-staging" (extraction area, only during an installation). The install
// directory is TOVEK_GAME_DIR verbatim when that is set to valid UTF-8. Inside it: the executable
// "Tovek.x86_64" (directly or at most two folders down) and the marker ".tovek-version" holding
// the installed version without a line break. Nothing is cached: every call looks at the disk.
#pragma once

#include <boost/json/fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "core/result.h"

namespace tovek::launcher {

inline constexpr const char* kGameExecutableName = "Tovek.x86_64";
inline constexpr const char* kVersionMarkerName = ".tovek-version";

// The answer of installed_game and install_game_update: {"version", "executable"} in that order.
struct InstallResult {
  std::string version;
  std::string executable;  // rendered for display
};
boost::json::value to_json(const InstallResult& result);

// The install directory (never created). Error: the data root's error when TOVEK_GAME_DIR is
// unset and no data root can be resolved.
Result<std::string> game_install_dir();

// dir/Tovek.x86_64 when that path exists (any kind of entry), else find_executable_below(dir, 3).
std::optional<std::string> installed_executable_path(const std::string& dir);

// Depth-first search for a regular file (symlinks followed) named exactly "Tovek.x86_64", in the
// order the OS lists entries; unreadable directories and entries are skipped. Depth 0 finds
// nothing, so depth 3 covers dir and two levels of subfolders.
std::optional<std::string> find_executable_below(const std::string& dir, int depth);

// Error text, or nullopt (no usable installation, with the "treating game as not installed" log
// lines for a missing executable or marker), or the installed version and executable.
Result<std::optional<InstallResult>> installed_game_status();

// Paths rendered for display: invalid UTF-8 sequences become U+FFFD.
std::string display_path(const std::string& path);

namespace install_internal {

// "No such file or directory (os error 2)".
std::string io_error_text(int err);
std::string io_error_text(const std::error_code& ec);

// Surrounding ASCII white space removed.
std::string trim(std::string_view text);

// Reads a whole small text file as UTF-8. Error: the OS's text, or "stream did not contain valid
// UTF-8".
Result<std::string> read_utf8_file(const std::string& path);

bool is_valid_utf8(std::string_view text);

// write(2) until all of `data` is written (EINTR retried). Error: the OS's text.
Result<Unit> write_all(int fd, std::string_view data);
// Length of the valid UTF-8 sequence that starts at s[i], or 0 when none does.
std::size_t utf8_sequence_length(std::string_view s, std::size_t i);

}  // namespace install_internal

}  // namespace tovek::launcher
