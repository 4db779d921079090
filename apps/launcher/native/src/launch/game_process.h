// Starting game processes: their log files and the detached start itself.
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

#include "core/result.h"

namespace tovek::launcher {

// An owned file descriptor, closed on destruction.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Opens log_dir()/name for appending (created 0666 before the umask when missing; existing
// content is kept), close-on-exec, for use as a child's standard output or error. Errors: the log
// directory's own error text, or "Could not open game log {path}: {OS error}".
Result<UniqueFd> game_log_stdio(const std::string& name);

// Starts `program` with `args` (argv[1..]) in `working_directory`, with `stdout_fd` and
// `stderr_fd` as standard output and error, the launcher's standard input, and the environment
// the launcher was given (game_environment(): without the launcher's own rendering defaults).
// A relative program path is taken relative to the launcher's current directory, not to the new
// working directory.
//
// The game is started through a short-lived intermediate child that exits at once, so the game is
// re-parented to init: it outlives the launcher, is reaped by the system when it exits, and the
// launcher never waits for it (only for the intermediate, which exits immediately). Failures of
// fork, chdir or exec are reported back through a close-on-exec pipe as the OS's error text.
// Returns the game's process id.
Result<pid_t> spawn_game(const std::string& program, const std::vector<std::string>& args,
                         const std::string& working_directory, const UniqueFd& stdout_fd,
                         const UniqueFd& stderr_fd);

}  // namespace tovek::launcher
