// Finding the game executable, the game log files and the detached start, with the stand-in game.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "core/launcher_environment.h"
#include "launch/game_executable.h"
#include "launch/game_process.h"
#include "launch/singleplayer.h"
#include "launch_test_support.h"

using namespace tovek::launcher;
using namespace tovek::launcher::testing;

namespace {

// The parent process id of `pid` from /proc, or -1.
pid_t parent_of(pid_t pid) {
  const std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream rest(stat.substr(close + 2));
  char state = 0;
  pid_t ppid = -1;
  rest >> state >> ppid;
  return ppid;
}

}  // namespace

using ExecutableResolution = LaunchTest;

TEST_F(ExecutableResolution, OverrideThenInstalledGameThenDevelopmentBuilds) {
  const fs::path dev = root_ / "repo";
  const fs::path client = dev / "Tovek/Builds/LinuxClient/Tovek.x86_64";
  const fs::path server = dev / "Tovek/Builds/Server/Tovek.x86_64";

  ::unsetenv("TOVEK_GAME_EXECUTABLE");
  // Nothing anywhere: the client build location, so the message names it.
  EXPECT_EQ(resolve_tovek_executable(dev.string()), client.string());
  write_text(server, "x");
  EXPECT_EQ(resolve_tovek_executable(dev.string()), server.string());
  write_text(client, "x");
  EXPECT_EQ(resolve_tovek_executable(dev.string()), client.string());

  // An installed game (executable one folder down, marker present) comes before the builds.
  const fs::path installed = data_root() / "game" / "build" / "Tovek.x86_64";
  write_text(installed, "x");
  write_text(data_root() / "game" / ".tovek-version", "0.2.3\n");
  EXPECT_EQ(resolve_tovek_executable(dev.string()), installed.string());

  // The override wins even when empty or pointing nowhere.
  set_env("TOVEK_GAME_EXECUTABLE", "");
  EXPECT_EQ(resolve_tovek_executable(dev.string()), "");
  set_env("TOVEK_GAME_EXECUTABLE", (root_ / "nowhere").string());
  EXPECT_EQ(resolve_tovek_executable(dev.string()), (root_ / "nowhere").string());
  // A value that is not UTF-8 counts as unset.
  set_env("TOVEK_GAME_EXECUTABLE", "\xff\xfe");
  EXPECT_EQ(resolve_tovek_executable(dev.string()), installed.string());
}

TEST_F(ExecutableResolution, WorkingDirectoryIsTheParentOrDot) {
  EXPECT_EQ(game_working_directory("/opt/game/Tovek.x86_64"), "/opt/game");
  EXPECT_EQ(game_working_directory("game/Tovek.x86_64"), "game");
  EXPECT_EQ(game_working_directory("Tovek.x86_64"), ".");
}

using GameLogs = LaunchTest;

TEST_F(GameLogs, AppendCreateWithOpenPermissionsAndNameTheFailure) {
  const mode_t old_mask = ::umask(0);
  {
    auto fd = game_log_stdio("new.log");
    ::umask(old_mask);
    ASSERT_TRUE(fd) << fd.error();
    struct stat st {};
    ASSERT_EQ(::stat((logs() / "new.log").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0666u);
  }

  write_text(logs() / "old.log", "earlier\n");
  {
    auto fd = game_log_stdio("old.log");
    ASSERT_TRUE(fd) << fd.error();
    ASSERT_EQ(::write(fd->get(), "later\n", 6), 6);
  }
  EXPECT_EQ(read_text(logs() / "old.log"), "earlier\nlater\n");

  fs::create_directories(logs() / "taken.log");
  auto dir = game_log_stdio("taken.log");
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error(), "Could not open game log " + (logs() / "taken.log").string() +
                             ": Is a directory (os error 21)");

  // A regular file where the log directory should be: the log directory's own error text.
  fs::remove_all(logs());
  write_text(logs(), "not a directory");
  auto blocked = game_log_stdio("x.log");
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().rfind("Could not open game log", 0), std::string::npos);
  EXPECT_FALSE(blocked.error().empty());
}

using SpawnGame = LaunchTest;

TEST_F(SpawnGame, ExecFailuresAreReportedAsOsErrors) {
  auto out = game_log_stdio("spawn.stdout.log");
  auto err = game_log_stdio("spawn.stderr.log");
  ASSERT_TRUE(out && err);

  const fs::path not_executable = root_ / "plain" / "Tovek.x86_64";
  install_fake_game(not_executable, fs::perms::owner_read | fs::perms::owner_write);
  struct Case {
    std::string program;
    std::string cwd;
    std::string error;
  };
  const Case cases[] = {
      {not_executable.string(), root_.string(), "Permission denied (os error 13)"},
      {(root_ / "missing").string(), root_.string(), "No such file or directory (os error 2)"},
      {TOVEK_FAKE_GAME, (root_ / "no-such-dir").string(), "No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    auto pid = spawn_game(c.program, {"-x"}, c.cwd, *out, *err);
    ASSERT_FALSE(pid) << c.program;
    EXPECT_EQ(pid.error(), c.error) << c.program;
  }
}

TEST_F(SpawnGame, GameIsNotTheLaunchersChildAndOutlivesTheCall) {
  // A game that stays up: the launch must return at once and leave it running, re-parented away
  // from the launcher so it is reaped by the system and survives the launcher's exit.
  set_env("TOVEK_FAKE_GAME_SLEEP_MS", "60000");
  set_env("TOVEK_FAKE_GAME_MARK", "inherited");
  SinglePlayerLaunchArgs a{"", "", "1", "0", "Ada", "campaign", "13", ""};
  ASSERT_TRUE(launch_singleplayer(a));
  const auto records = wait_for_records(1);
  ASSERT_EQ(records.size(), 1u);
  const pid_t game = static_cast<pid_t>(records[0].at("pid").as_int64());
  EXPECT_EQ(::kill(game, 0), 0) << "the game should still be running";
  const pid_t parent = parent_of(game);
  EXPECT_GT(parent, 0);
  EXPECT_NE(parent, ::getpid());
  EXPECT_EQ(records[0].at("env").at("TOVEK_FAKE_GAME_MARK").as_string(), "inherited");
  EXPECT_NE(launcher_log().find("spawned Tovek single-player pid=" + std::to_string(game)),
            std::string::npos);
  ::kill(game, SIGKILL);
}

TEST_F(SpawnGame, GamesGetTheEnvironmentTheLauncherWasGivenWithoutItsOwnDefaults) {
  // A default the launcher adds for itself (and its web view) stays out of the game; a variable
  // that was already set from the outside keeps its value and reaches the game.
  set_env("TOVEK_FAKE_GAME_MARK", "from the outside");
  set_launcher_default("TOVEK_FAKE_GAME_MARK", "launcher default");
  ::unsetenv("TOVEK_TEST_LAUNCHER_ONLY");
  set_launcher_default("TOVEK_TEST_LAUNCHER_ONLY", "1");
  EXPECT_STREQ(std::getenv("TOVEK_FAKE_GAME_MARK"), "from the outside");
  EXPECT_STREQ(std::getenv("TOVEK_TEST_LAUNCHER_ONLY"), "1");

  const auto env = game_environment();
  auto has = [&](const std::string& entry) {
    return std::find(env.begin(), env.end(), entry) != env.end();
  };
  EXPECT_TRUE(has("TOVEK_FAKE_GAME_MARK=from the outside"));
  EXPECT_FALSE(has("TOVEK_TEST_LAUNCHER_ONLY=1"));

  SinglePlayerLaunchArgs a{"", "", "1", "0", "Ada", "campaign", "13", ""};
  ASSERT_TRUE(launch_singleplayer(a));
  const auto records = wait_for_records(1);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].at("env").at("TOVEK_FAKE_GAME_MARK").as_string(), "from the outside");
  ::unsetenv("TOVEK_TEST_LAUNCHER_ONLY");
}
