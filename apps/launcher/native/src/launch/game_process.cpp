/*
 * Opens game log files and starts the game as a process detached from the launcher. spawn_game
 * forks an intermediate child, which forks the game and exits at once, so the launcher has no game
 * process to reap later. Both children report through one close-on-exec pipe: the intermediate
 * sends the game's pid, the game sends an errno if it fails before or at exec. The launcher reads
 * until the pipe closes and returns the pid or an error.
 */
#include "launch/game_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "core/launcher_environment.h"
#include "core/logs.h"
#include "core/relaunch.h"
#include "install/layout.h"

namespace tovek::launcher {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

Result<UniqueFd> game_log_stdio(const std::string& name) {
  auto dir = log_dir();
  if (!dir) return Error{dir.error()};
  const std::string path = *dir + "/" + name;
  // O_APPEND puts each write at the current end of the file, so earlier log content is kept and
  // several writers do not overwrite each other.
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0)
    return Error{"Could not open game log " + display_path(path) + ": " + os_error_text(errno)};
  return UniqueFd(fd);
}

namespace {

// One report from the children to the launcher; small enough to be written atomically.
struct ChildReport {
  int32_t kind;
  int32_t value;
};
enum : int32_t { kGamePid = 1, kForkFailed = 2, kChdirFailed = 3, kExecFailed = 4 };

// Only async-signal-safe calls from here on: these run in forked children of a multithreaded
// process.
void report(int fd, int32_t kind, int32_t value) {
  const ChildReport r{kind, value};
  while (::write(fd, &r, sizeof r) < 0 && errno == EINTR) {
  }
}

bool install_stdio(int fd, int target) {
  // dup2 onto the same descriptor does nothing and would leave close-on-exec set, so the game
  // would start without that stream. The flag is cleared by hand instead.
  if (fd == target) {
    const int flags = ::fcntl(fd, F_GETFD);
    return flags >= 0 && ::fcntl(fd, F_SETFD, flags & ~FD_CLOEXEC) == 0;
  }
  return ::dup2(fd, target) == target;
}

[[noreturn]] void run_game(int report_fd, const char* program, char* const* argv,
                           char* const* envp, const char* cwd, int out_fd, int err_fd) {
  // A blocked signal mask and ignored signals survive exec, so both are reset here to keep the
  // launcher's settings from reaching the game.
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigaction(SIGPIPE, &dfl, nullptr);

  if (!install_stdio(out_fd, STDOUT_FILENO) || !install_stdio(err_fd, STDERR_FILENO)) {
    report(report_fd, kExecFailed, errno);
    _exit(127);
  }
  if (::chdir(cwd) != 0) {
    report(report_fd, kChdirFailed, errno);
    _exit(127);
  }
  ::execve(program, argv, envp);
  report(report_fd, kExecFailed, errno);
  _exit(127);
}

}  // namespace

Result<pid_t> spawn_game(const std::string& program, const std::vector<std::string>& args,
                         const std::string& working_directory, const UniqueFd& stdout_fd,
                         const UniqueFd& stderr_fd) {
  // Everything the children need is prepared here: they may not allocate.
  std::string exec_path = program;
  // The child changes directory before execve, so a relative path must be anchored to the
  // launcher's directory now: "build/game" started from "/opt" becomes "/opt/build/game". argv[0]
  // keeps the path as given.
  if (!program.empty() && program.front() != '/') {
    char cwd[4096];
    if (::getcwd(cwd, sizeof cwd)) exec_path = std::string(cwd) + "/" + program;
  }
  std::vector<std::string> argv_store;
  argv_store.reserve(args.size() + 1);
  argv_store.push_back(program);
  argv_store.insert(argv_store.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_store) argv.push_back(a.data());
  argv.push_back(nullptr);
  // envp holds pointers into these strings, as argv does into argv_store, so neither store may
  // change or go away before the forks.
  std::vector<std::string> env_store = game_environment();
  std::vector<char*> envp;
  for (auto& e : env_store) envp.push_back(e.data());
  envp.push_back(nullptr);

  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return Error{os_error_text(errno)};
  UniqueFd read_end(fds[0]);
  UniqueFd write_end(fds[1]);

  const pid_t middle = ::fork();
  if (middle < 0) return Error{os_error_text(errno)};
  if (middle == 0) {
    const pid_t game = ::fork();
    if (game < 0) {
      report(write_end.get(), kForkFailed, errno);
      _exit(1);
    }
    if (game == 0) {
      run_game(write_end.get(), exec_path.c_str(), argv.data(), envp.data(),
               working_directory.c_str(), stdout_fd.get(), stderr_fd.get());
    }
    report(write_end.get(), kGamePid, game);
    _exit(0);
  }

  // The launcher's own write end has to go, or the read loop below would never see the end of the
  // pipe. Waiting before reading cannot deadlock, as the two small reports at most fit in the
  // pipe's buffer.
  write_end = UniqueFd();
  int status = 0;
  while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
  }

  // Read until every write end is closed: the intermediate has exited and the game has either
  // exec'd (closing its close-on-exec copy) or reported why it could not.
  pid_t game_pid = -1;
  int failure = 0;
  ChildReport r{};
  for (;;) {
    const ssize_t n = ::read(read_end.get(), &r, sizeof r);
    if (n < 0 && errno == EINTR) continue;
    if (n != static_cast<ssize_t>(sizeof r)) break;
    // The two children run independently, so the pid and a failure can arrive in either order. A
    // failure wins even when a pid was received.
    if (r.kind == kGamePid) {
      game_pid = r.value;
    } else if (failure == 0) {
      failure = r.value != 0 ? r.value : EIO;
    }
  }
  if (failure != 0) return Error{os_error_text(failure)};
  if (game_pid <= 0) return Error{os_error_text(ECHILD)};
  return game_pid;
}

}  // namespace tovek::launcher
