// launch_singleplayer with the stand-in game.
#include "commands/commands.h"
#include "launch/singleplayer.h"
#include "launch_test_support.h"

using namespace tovek::launcher;
using namespace tovek::launcher::testing;
using Args = std::vector<std::string>;

using LaunchSinglePlayer = LaunchTest;

TEST_F(LaunchSinglePlayer, GameReceivesTheListAndTheTokenWhileTheLogMasksIt) {
  write_text(logs() / "tovek-singleplayer.stdout.log", "earlier run\n");
  // The fields go by position: match id, token, player faction, enemy faction, display name, mode,
  // rounds and report URL. The capital in "Campaign" is deliberate, as the game must get
  // "campaign".
  SinglePlayerLaunchArgs a{"match_9", "tok.sp-secret", "12", "0",
                           "Ada",     "Campaign",      "13", "https://api.example.test/api"};
  ASSERT_TRUE(launch_singleplayer(a));

  const auto records = wait_for_records(1);
  ASSERT_EQ(records.size(), 1u);
  // The game writes this log itself, through -logFile. Its name carries the lowercased mode, and
  // it is separate from the stdout and stderr files the launcher opens.
  const std::string game_log = (logs() / "tovek-singleplayer-campaign.log").string();
  // The two factions are joined as player,enemy, so "12" and "0" give "12,0", and the enemy is
  // passed again on its own. The match id appears twice, as -playerID and as -matchId. The match,
  // token and report pairs come after -screen-fullscreen.
  const Args expected = {"-singleplayer",
                         "-singleplayerMode",
                         "campaign",
                         "-factions",
                         "12,0",
                         "-enemyFaction",
                         "0",
                         "-singlePlayerRounds",
                         "13",
                         "-playerID",
                         "match_9",
                         "-displayName",
                         "Ada",
                         "-logFile",
                         game_log,
                         "-screen-fullscreen",
                         "1",
                         "-matchId",
                         "match_9",
                         "-authToken",
                         "tok.sp-secret",
                         "-reportUrl",
                         "https://api.example.test/api"};
  EXPECT_EQ(strings(records[0].at("args")), expected);

  const std::string log = launcher_log();
  EXPECT_EQ(log.find("sp-secret"), std::string::npos) << log;
  EXPECT_NE(log.find("] launch_singleplayer requested\n"), std::string::npos);
  EXPECT_NE(log.find("] spawning Tovek single-player executable=" + std::string(TOVEK_FAKE_GAME) +
                     " cwd=" + fs::path(TOVEK_FAKE_GAME).parent_path().string() +
                     " args=-singleplayer -singleplayerMode campaign -factions 12,0 -enemyFaction "
                     "0 -singlePlayerRounds 13 -playerID match_9 -displayName Ada -logFile " +
                     game_log +
                     " -screen-fullscreen 1 -matchId match_9 -authToken <redacted> -reportUrl "
                     "https://api.example.test/api\n"),
            std::string::npos)
      << log;
  const std::string pid = std::to_string(records[0].at("pid").as_int64());
  EXPECT_NE(log.find("] spawned Tovek single-player pid=" + pid + "\n"), std::string::npos);

  const std::string out =
      wait_for_text(logs() / "tovek-singleplayer.stdout.log", "fake game stdout pid=" + pid);
  EXPECT_EQ(out.rfind("earlier run\n", 0), 0u);
  wait_for_text(logs() / "tovek-singleplayer.stderr.log", "fake game stderr pid=" + pid);
}

TEST_F(LaunchSinglePlayer, OfflineGameHasNoMatchOrTokenPairs) {
  // An offline tutorial: match id, token and report URL are empty, and "x" is not a number of
  // rounds.
  SinglePlayerLaunchArgs a{"", "", "4", "1", "Ada", "tutorial", "x", ""};
  ASSERT_TRUE(launch_singleplayer(a));
  const auto records = wait_for_records(1);
  ASSERT_EQ(records.size(), 1u);
  const Args args = strings(records[0].at("args"));
  // In this launch player faction "4" arrives as 2, so the pair is "2,1", and the rounds come out
  // as 2. The empty match id gives the player id "singleplayer".
  EXPECT_EQ(Args(args.begin(), args.begin() + 11),
            (Args{"-singleplayer", "-singleplayerMode", "tutorial", "-factions", "2,1",
                  "-enemyFaction", "1", "-singlePlayerRounds", "2", "-playerID", "singleplayer"}));
  // The online pairs would follow -screen-fullscreen, so a list that ends with it contains none of
  // them.
  EXPECT_EQ(Args(args.end() - 2, args.end()), (Args{"-screen-fullscreen", "1"}));
  EXPECT_EQ(launcher_log().find("<redacted>"), std::string::npos);
}

TEST_F(LaunchSinglePlayer, FailuresStartNothing) {
  // Missing executable.
  const std::string missing = (root_ / "missing" / "Tovek.x86_64").string();
  set_env("TOVEK_GAME_EXECUTABLE", missing);
  SinglePlayerLaunchArgs a{"", "", "4", "1", "Ada", "campaign", "13", ""};
  auto r = launch_singleplayer(a);
  ASSERT_FALSE(r);
  const std::string message = "Tovek game executable not found at " + missing +
                              ". Build the Unity client or set TOVEK_GAME_EXECUTABLE.";
  EXPECT_EQ(r.error(), message);
  EXPECT_NE(launcher_log().find("] launch_singleplayer failed: " + message + "\n"),
            std::string::npos);

  // A process log file that cannot be opened.
  set_env("TOVEK_GAME_EXECUTABLE", TOVEK_FAKE_GAME);
  // A directory in place of the stderr log cannot be opened for writing, which gives error 21. The
  // executable is valid by now, so the log file is the only thing that can fail.
  fs::create_directories(logs() / "tovek-singleplayer.stderr.log");
  auto blocked = launch_singleplayer(a);
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error(), "Could not open game log " +
                                 (logs() / "tovek-singleplayer.stderr.log").string() +
                                 ": Is a directory (os error 21)");
  // The game's output files must be open before it starts, so a failed open leaves no started game
  // behind.
  EXPECT_EQ(launcher_log().find("spawned Tovek single-player"), std::string::npos);

  // The log directory itself is unusable: its own error, and still nothing is started.
  fs::remove_all(logs());
  // The launcher's own log lives in this directory too, so this case can be judged only by the
  // returned error and the missing record.
  write_text(logs(), "in the way");
  auto no_dir = launch_singleplayer(a);
  ASSERT_FALSE(no_dir);
  EXPECT_FALSE(no_dir.error().empty());
  // No game has written a record after any of the three attempts, which shows from the game's side
  // that none was started.
  EXPECT_FALSE(fs::exists(record_path()));
}

TEST_F(LaunchSinglePlayer, CommandRowRequiresTheArgsRecord) {
  const CommandSpec* row = find_command("launch_singleplayer");
  ASSERT_NE(row, nullptr);
  // `enemyFaction` is the number 2 where text is expected. Decoding does not convert it, and the
  // error has to name the field.
  auto r = row->prepare(boost::json::parse(R"({"args":{"playerFaction":"1","enemyFaction":2,
      "displayName":"Ada"}})")
                            .as_object());
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("`enemyFaction`"), std::string::npos) << r.error();
  // The launch logs its request first, so without a log file it cannot have been reached.
  EXPECT_FALSE(fs::exists(logs() / "tovek-launcher.log"));
}
