/*
 * Runs the launcher's logging against a temporary home folder and compares the resulting files
 * byte by byte or by key phrases. The log functions find their folder through the environment, so
 * a `ScopedEnv` has to exist before they are called. The log clock and the umask are process-wide
 * as well; tests that replace them put them back at the end. Commands go through the same prepare
 * and work steps by way of `call`. Crashes are provoked in child processes, and the parent then
 * reads what they left in the startup log.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <boost/json.hpp>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "commands/commands.h"
#include "core/logs.h"
#include "core/panic.h"

using namespace tovek::launcher;
namespace fs = std::filesystem;

namespace {

// A missing file reads as empty text, so a log that was never written shows up as a failed
// comparison.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A temporary HOME (and optionally XDG_DATA_HOME); restores the environment afterwards.
class ScopedEnv {
 public:
  ScopedEnv() {
    std::string pattern = (fs::temp_directory_path() / "tovek-logs-XXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
    // Both variables are saved before either is changed. The `home` folder itself is not created,
    // so the code under test has to make the whole path.
    save("HOME");
    save("XDG_DATA_HOME");
    ::setenv("HOME", (root_ / "home").c_str(), 1);
    ::unsetenv("XDG_DATA_HOME");
  }
  ~ScopedEnv() {
    for (auto& [name, value] : saved_) {
      if (value) ::setenv(name.c_str(), value->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
    fs::remove_all(root_);
  }
  const fs::path& root() const { return root_; }
  fs::path home() const { return root_ / "home"; }
  // Holds while `XDG_DATA_HOME` is unset, as the constructor leaves it.
  fs::path default_logs() const { return home() / ".local/share/com.tovek.launcher/logs"; }

 private:
  void save(const std::string& name) {
    const char* v = std::getenv(name.c_str());
    saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
  }
  fs::path root_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// The prefix tells which stage failed: `decode error` for preparing the command, `error` for
// running it. Success is returned as JSON text, which is why expected strings carry quotes.
std::string call(const std::string& command) {
  auto prepared = prepare_command(boost::json::object{{"command", command}});
  if (!prepared) return "decode error: " + prepared.error();
  auto result = prepared->work(CommandContext{});
  if (!result) return "error: " + result.error();
  return boost::json::serialize(*result);
}

}  // namespace

TEST(Logs, LineFormatAndPreEpochClock) {
  set_log_clock([] { return uint64_t{1752627952140}; });
  // The formatter keeps line breaks inside the message as they are; turning them into visible
  // escapes happens in `append_launcher_log`, as the next test shows.
  EXPECT_EQ(format_log_line("a\nb"), "[1752627952140] a\nb\n");
  set_log_clock([] { return uint64_t{0}; });
  EXPECT_EQ(format_log_line("x"), "[0] x\n");
  set_log_clock(nullptr);
}

TEST(Logs, StartupAndLauncherLogsFollowHomeAndXdgDataHome) {
  ScopedEnv env;
  // With a zero umask the permission checks below see the exact mode the files and folders are
  // created with, whatever the user's own setting is.
  mode_t old_umask = ::umask(0);
  set_log_clock([] { return uint64_t{42}; });

  startup_log("process starting");
  append_launcher_log("first");
  append_launcher_log("second\nline\r\nthird");
  EXPECT_EQ(read_file(env.default_logs() / "tovek-launcher-startup.log"), "[42] process starting\n");
  // The line breaks of the third message are stored as backslash sequences, so one call stays one
  // line in the file.
  EXPECT_EQ(read_file(env.default_logs() / "tovek-launcher.log"), "[42] first\n[42] second\\nline\\r\\nthird\n");
  // Created 0666 / 0777 before the umask (umask 0 here).
  EXPECT_EQ(fs::status(env.default_logs() / "tovek-launcher.log").permissions() & fs::perms::all,
            fs::perms(0666));
  EXPECT_EQ(fs::status(env.default_logs()).permissions() & fs::perms::all, fs::perms(0777));

  // With XDG_DATA_HOME the launcher log moves, the startup log stays below HOME.
  ::setenv("XDG_DATA_HOME", (env.root() / "xdg").c_str(), 1);
  startup_log("again");
  append_launcher_log("xdg line");
  fs::path xdg_logs = env.root() / "xdg/com.tovek.launcher/logs";
  EXPECT_EQ(read_file(xdg_logs / "tovek-launcher.log"), "[42] xdg line\n");
  // The second startup line lands behind the first, which shows that the file is appended to and
  // that its place did not change.
  EXPECT_EQ(read_file(env.default_logs() / "tovek-launcher-startup.log"),
            "[42] process starting\n[42] again\n");
  EXPECT_EQ(call("launcher_log_path"), "\"" + (xdg_logs / "tovek-launcher.log").string() + "\"");

  set_log_clock(nullptr);
  ::umask(old_umask);
}

TEST(Logs, LauncherLogPathCreatesTheFolderButNotTheFile) {
  ScopedEnv env;
  EXPECT_EQ(call("launcher_log_path"),
            "\"" + (env.default_logs() / "tovek-launcher.log").string() + "\"");
  EXPECT_TRUE(fs::is_directory(env.default_logs()));
  // Asking for the path must not leave an empty log behind.
  EXPECT_FALSE(fs::exists(env.default_logs() / "tovek-launcher.log"));
}

TEST(Logs, FailuresAreSilentExceptLauncherLogPath) {
  {
    SCOPED_TRACE("HOME unset");
    ScopedEnv env;
    ::unsetenv("HOME");
    startup_log("nowhere");  // must not crash or write anywhere
    EXPECT_FALSE(fs::exists(env.home()));
  }
  {
    SCOPED_TRACE("a file named logs is in the way");
    ScopedEnv env;
    // Only the parent is created, which leaves the name `logs` free for the plain file that blocks
    // the folder.
    fs::create_directories(env.default_logs().parent_path());
    std::ofstream(env.default_logs()) << "not a folder";
    append_launcher_log("lost");
    startup_log("lost too");
    // Both writes were dropped without touching the file in the way.
    EXPECT_EQ(read_file(env.default_logs()), "not a folder");
    EXPECT_EQ(call("launcher_log_path"), "error: File exists (os error 17)");
    // A command that does not need the log folder still works in this state.
    EXPECT_EQ(call("launcher_version"), "\"0.2.3\"");
  }
}

// The failure handler writes "panic: ..." to the startup log and nothing to standard error.
TEST(LogsPanicDeathTest, UncaughtExceptionAndFatalSignalAreRecorded) {
  // "fast" (fork) style: the child must see this test's temporary HOME.
  GTEST_FLAG_SET(death_test_style, "fast");
  ScopedEnv env;
  fs::path startup = env.default_logs() / "tovek-launcher-startup.log";

  // An exception that leaves a thread function ends in `std::terminate`, so this reaches the
  // handler without `main` being involved. The pattern `^$` demands empty standard error, and 101
  // is the exit code expected from the handler.
  EXPECT_EXIT(
      {
        install_panic_handler();
        std::thread([] {
          throw std::runtime_error("error while running Tovek launcher: no display");
        }).join();
      },
      testing::ExitedWithCode(101), "^$");
  std::string log = read_file(startup);
  EXPECT_NE(log.find("] panic: "), std::string::npos) << log;
  EXPECT_NE(log.find("\nerror while running Tovek launcher: no display\n"), std::string::npos)
      << log;

  EXPECT_EXIT(
      {
        install_panic_handler();
        ::raise(SIGSEGV);
      },
      testing::KilledBySignal(SIGSEGV), "^$");
  // The file still holds the first panic, so the check looks for the signal's name and not just
  // for `panic:`. The child must also die from the signal itself, not from a normal exit.
  log = read_file(startup);
  EXPECT_NE(log.find("] panic: fatal signal SIGSEGV"), std::string::npos) << log;

  // No handler is installed in this child: `panic` has to write the log and exit with 101 by
  // itself.
  EXPECT_EXIT(panic("shell failed"), testing::ExitedWithCode(101), "^$");
  log = read_file(startup);
  // The entry names the source file of the `panic` call, so renaming this test file means changing
  // the expected text.
  EXPECT_NE(log.find("logs_test.cpp:"), std::string::npos) << log;
  EXPECT_NE(log.find(":\nshell failed\n"), std::string::npos) << log;
}
