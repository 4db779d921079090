// launch_tovek with the stand-in game: argument lists, host probe, duplicate guard, failures.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "commands/commands.h"
#include "launch/game_executable.h"
#include "launch_test_support.h"

using namespace tovek::launcher;
using namespace tovek::launcher::testing;
using Args = std::vector<std::string>;

namespace {

LaunchArgs client_args(std::string server) {
  LaunchArgs a;
  a.mode = "tovek";
  a.role = "client";
  a.matchId = "match_1";
  a.authToken = "tok.secret-value";
  a.server = std::move(server);
  a.team = "2";
  a.faction = "ironclad";
  a.matchFactions = "9,2";
  a.matchTeams = "1,2";
  a.heroTovekStarter = "wand";
  a.displayName = "Ada Lovelace";
  a.reportUrl = "https://api.example.test/api";
  return a;
}

// A loopback listener kept open for the test's lifetime.
struct Listener {
  int fd = -1;
  // Stays 0 if bind, listen or getsockname fails, so a test that needs a live listener checks it
  // first.
  int port = 0;
  Listener() {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // The zeroed address asks for port 0, which lets the kernel pick a free one. Only getsockname
    // tells which it was, so it has to come after bind.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) == 0 && ::listen(fd, 4) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
      port = ntohs(addr.sin_port);
    }
  }
  ~Listener() { ::close(fd); }
};

// A loopback port nothing listens on (bound once, then released).
std::string unused_port() {
  // The port is turned into text while the socket is still open. The destructor then closes it on
  // return, so a later probe of that port finds no listener.
  Listener l;
  return std::to_string(l.port);
}

// Finds the game whose first argument is the given role flag, since server and client are separate
// processes and may write their records in either order. The result points into `records`, so that
// vector must outlive it; null means no such game was recorded.
const boost::json::object* find_role(const std::vector<boost::json::object>& records,
                                     const std::string& first_arg) {
  for (const auto& r : records) {
    if (!r.at("args").as_array().empty() && r.at("args").as_array()[0].as_string() == first_arg) {
      return &r;
    }
  }
  return nullptr;
}

}  // namespace

using LaunchTovek = LaunchTest;

TEST_F(LaunchTovek, ClientGetsItsArgumentListAndTheTokenWhileTheLogMasksIt) {
  set_env("TOVEK_FAKE_GAME_MARK", "from-launcher");
  // Text from an earlier run, put there so the end of the test can tell appending from truncating.
  write_text(logs() / "tovek-game-client.stdout.log", "earlier run\n");
  ASSERT_TRUE(launch_tovek(client_args("10.0.0.5:7777")));

  const auto records = wait_for_records(1);
  ASSERT_EQ(records.size(), 1u);
  // The whole list is compared, so order counts as well as content. The match id travels as
  // -playerID here, and the match factions, match teams and hero starter set in client_args must
  // not show up for a client in this mode.
  const Args expected = {
      "-client",      "-address",   "10.0.0.5",           "-port",   "7777",
      "-transport",   "simpleweb",  "-playerID",          "match_1", "-displayName",
      "Ada Lovelace", "-authToken", "tok.secret-value",   "-team",   "2",
      "-faction",     "ironclad",   "-screen-fullscreen", "1"};
  EXPECT_EQ(strings(records[0].at("args")), expected);
  EXPECT_EQ(records[0].at("program").as_string(), TOVEK_FAKE_GAME);
  // The game's own working directory is compared with symlinks resolved, while the log line
  // checked below carries the folder as it was derived from the executable path.
  EXPECT_EQ(fs::path(std::string(records[0].at("cwd").as_string())),
            fs::canonical(fs::path(TOVEK_FAKE_GAME).parent_path()));
  EXPECT_EQ(records[0].at("env").at("TOVEK_FAKE_GAME_MARK").as_string(), "from-launcher");

  const std::string log = launcher_log();
  // Searches for a part of the token rather than all of it, so a token logged with its front cut
  // off fails the test too.
  EXPECT_EQ(log.find("secret-value"), std::string::npos) << log;
  EXPECT_NE(log.find("] launch_tovek requested\n"), std::string::npos);
  EXPECT_NE(log.find("] resolved game executable=" + std::string(TOVEK_FAKE_GAME) +
                     " cwd=" + fs::path(TOVEK_FAKE_GAME).parent_path().string() +
                     " role=client endpoint=10.0.0.5:7777 team=2 faction=ironclad"
                     " displayName=Ada Lovelace\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("] spawning Tovek client args=-client -address 10.0.0.5 -port 7777 -transport "
                     "simpleweb -playerID match_1 -displayName Ada Lovelace -authToken <redacted> "
                     "-team 2 -faction ironclad -screen-fullscreen 1\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("] spawned Tovek client pid=" +
                     std::to_string(records[0].at("pid").as_int64()) + "\n"),
            std::string::npos);

  // The game's output lands after what earlier launches left there.
  const std::string pid = std::to_string(records[0].at("pid").as_int64());
  // The game writes this on its own time after the launch has returned, so the text is waited for.
  // The pid ties it to this run.
  const std::string out =
      wait_for_text(logs() / "tovek-game-client.stdout.log", "fake game stdout pid=" + pid);
  // rfind with position 0 can match only at the very start, which makes it a "starts with" test:
  // the earlier text must still come first.
  EXPECT_EQ(out.rfind("earlier run\n", 0), 0u) << out;
  wait_for_text(logs() / "tovek-game-client.stderr.log", "fake game stderr pid=" + pid);
}

TEST_F(LaunchTovek, EndpointsWithoutPortAndBehindTheSecureRelay) {
  struct Case {
    const char* server;
    Args address_and_port;
    bool wss;
  };
  // An endpoint without a port gets 7777. Port 443 marks the secure relay and adds -wss.
  const Case cases[] = {{"10.0.0.5", {"10.0.0.5", "7777"}, false},
                        {"relay.example.test:443", {"relay.example.test", "443"}, true}};
  std::size_t launched = 0;
  for (const auto& c : cases) {
    auto a = client_args(c.server);
    // The duplicate key holds the match id but not the server, so with one shared id the second
    // case would be skipped as a repeat of the first.
    a.matchId = std::string("match_") + c.server;  // a fresh duplicate key per case
    ASSERT_TRUE(launch_tovek(a));
    // Records pile up over the cases, so the expected count grows by one each time and the newest
    // record is the last.
    const auto records = wait_for_records(++launched);
    ASSERT_EQ(records.size(), launched);
    const Args args = strings(records.back().at("args"));
    EXPECT_EQ(Args(args.begin() + 2, args.begin() + 5),
              (Args{c.address_and_port[0], "-port", c.address_and_port[1]}));
    // -wss belongs right before -screen-fullscreen. Without it, the third element from the end is
    // the faction's value, so one slice proves both presence and absence.
    const Args tail(args.end() - 3, args.end());
    EXPECT_EQ(tail, c.wss ? (Args{"-wss", "-screen-fullscreen", "1"})
                          : (Args{"ironclad", "-screen-fullscreen", "1"}))
        << c.server;
  }
}

TEST_F(LaunchTovek, HostStartsServerThenClient) {
  // Nothing listens on this port, so the probe finds no running server and the host role has to
  // start one.
  const std::string port = unused_port();
  auto a = client_args("127.0.0.1:" + port);
  a.role = "host";
  ASSERT_TRUE(launch_tovek(a));

  const auto records = wait_for_records(2);
  const auto* server = find_role(records, "-server");
  const auto* client = find_role(records, "-client");
  ASSERT_TRUE(server && client);
  // Unlike the client, the server gets the match's factions and teams, the match id under -matchId
  // and the report URL. It ends in the flags for running without a window, where the client ends
  // in -screen-fullscreen.
  EXPECT_EQ(strings(server->at("args")),
            (Args{"-server", "-address", "127.0.0.1", "-port", port, "-transport", "simpleweb",
                  "-factions", "9,2", "-teams", "1,2", "-matchId", "match_1", "-authToken",
                  "tok.secret-value", "-reportUrl", "https://api.example.test/api", "-batchmode",
                  "-nographics"}));
  // The host's own client must join the server just started, so it needs the same loopback address
  // and port.
  const Args client_list = strings(client->at("args"));
  EXPECT_EQ(Args(client_list.begin(), client_list.begin() + 5),
            (Args{"-client", "-address", "127.0.0.1", "-port", port}));
  EXPECT_EQ(client_list.back(), "1");
  EXPECT_EQ(std::count(client_list.begin(), client_list.end(), "-wss"), 0);

  const std::string log = launcher_log();
  EXPECT_NE(log.find("] spawning Tovek host args=-server -address 127.0.0.1 -port " + port +
                     " -transport simpleweb -factions 9,2 -teams 1,2 -matchId match_1 -authToken "
                     "<redacted> -reportUrl https://api.example.test/api -batchmode -nographics\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("] spawned Tovek host pid=" + std::to_string(server->at("pid").as_int64())),
            std::string::npos);
  EXPECT_EQ(log.find("secret-value"), std::string::npos);
  wait_for_text(logs() / "tovek-game-host.stdout.log",
                "fake game stdout pid=" + std::to_string(server->at("pid").as_int64()));
}

TEST_F(LaunchTovek, RelayHostRunsServerAndClientOnAFreeLoopbackPort) {
  auto a = client_args("relay.example.test:443");
  a.role = "host";
  ASSERT_TRUE(launch_tovek(a));
  const auto records = wait_for_records(2);
  const auto* server = find_role(records, "-server");
  const auto* client = find_role(records, "-client");
  ASSERT_TRUE(server && client);
  const Args s = strings(server->at("args"));
  const Args c = strings(client->at("args"));
  EXPECT_EQ(s[2], "127.0.0.1");
  EXPECT_EQ(c[2], "127.0.0.1");
  // Index 4 is the port in both lists. The number differs from run to run, so the test asks only
  // that both games share it, that it is not the relay's 443 and that it is above zero.
  EXPECT_EQ(s[4], c[4]);
  EXPECT_NE(s[4], "443");
  EXPECT_GT(std::stoi(s[4]), 0);
  // The client talks to the local server directly, so the relay's -wss must not leak into its
  // list.
  EXPECT_EQ(std::count(c.begin(), c.end(), "-wss"), 0);
  EXPECT_NE(launcher_log().find(" role=host endpoint=relay.example.test:443 "), std::string::npos);
}

TEST_F(LaunchTovek, HeroSurvivalHostAndClient) {
  auto a = client_args("127.0.0.1:" + unused_port());
  a.role = "host";
  a.mode = "hero_survival";
  // Spaces and capitals are there on purpose: " Dagger " has to reach both games as "sword".
  a.heroTovekStarter = " Dagger ";
  // With no list of starters for the match, the server's -heroTovekStarters falls back to the
  // single starter above.
  a.matchHeroTovekStarters = "";
  a.reportUrl = "   ";  // blank: no report pair
  ASSERT_TRUE(launch_tovek(a));
  const auto records = wait_for_records(2);
  const auto* server = find_role(records, "-server");
  const auto* client = find_role(records, "-client");
  ASSERT_TRUE(server && client);
  const Args s = strings(server->at("args"));
  // The first 15 elements run from -server to the token's value, as in the plain host list. The
  // blank report URL adds no pair, so -singleplayer follows at index 15.
  EXPECT_EQ(Args(s.begin() + 15, s.end()),
            (Args{"-singleplayer", "-singleplayerMode", "hero_survival", "-singlePlayerRounds",
                  "10", "-minimumPlayers", "2", "-enemyFaction", "0", "-heroTovekStarters", "sword",
                  "-batchmode", "-nographics"}));
  const Args c = strings(client->at("args"));
  // The client's common part is two elements longer, from -client to the faction's value at index
  // 16, so the mode's own arguments begin at 17.
  EXPECT_EQ(Args(c.begin() + 17, c.end()),
            (Args{"-singleplayer", "-singleplayerMode", "hero_survival", "-heroTovekStarter",
                  "sword", "-screen-fullscreen", "1"}));
}

TEST_F(LaunchTovek, HostSkipsTheServerWhenTheEndpointAlreadyListens) {
  // Must stay in scope until the launch has returned: once it closes, the probe would find the
  // port free and a server would be started.
  Listener running_server;
  ASSERT_GT(running_server.port, 0);
  const std::string port = std::to_string(running_server.port);
  auto a = client_args("127.0.0.1:" + port);
  a.role = "host";
  ASSERT_TRUE(launch_tovek(a));
  const auto records = wait_for_records(1);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].at("args").as_array()[0].as_string(), "-client");
  const std::string log = launcher_log();
  EXPECT_NE(log.find("] Tovek host already listening on 127.0.0.1:" + port +
                     "; skipping duplicate host spawn\n"),
            std::string::npos)
      << log;
  // The launcher logs this text when it starts a host, so its absence shows that no start was
  // tried, whatever the timing of a second record.
  EXPECT_EQ(log.find("spawning Tovek host"), std::string::npos);
}

TEST_F(LaunchTovek, RepeatedClientLaunchesWithinEightSecondsStartOneClient) {
  auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000));
  // The lambda holds `now` by reference, so changing the variable moves the launcher's clock and
  // the test never has to sleep.
  set_launch_clock([&now] { return now; });
  const auto a = client_args("10.0.0.5:7777");
  // The key joins match id, role, team and display name. A change in any of them makes a different
  // launch.
  const std::string key = "match_1:client:2:Ada Lovelace";

  ASSERT_TRUE(launch_tovek(a));
  // At 7999 ms the first launch is still inside the window, which is open at its end: 8000 ms is
  // already outside.
  now += std::chrono::milliseconds(7999);
  ASSERT_TRUE(launch_tovek(a));  // skipped, still a success
  EXPECT_EQ(count_of(launcher_log(),
                     "] skipping duplicate Tovek client spawn for recent launch key=" + key + "\n"),
            1u);
  EXPECT_EQ(count_of(launcher_log(), "spawned Tovek client pid="), 1u);

  // This also shows that a skipped launch does not renew the entry. Had the one at 7999 ms done
  // so, the entry would be 1 ms old here and this launch would be skipped as well.
  now += std::chrono::milliseconds(1);  // 8 seconds after the first: let through again
  ASSERT_TRUE(launch_tovek(a));
  EXPECT_EQ(count_of(launcher_log(), "spawned Tovek client pid="), 2u);

  // The last start was recorded at 8 s and the clock now reads 22 s before the first launch. An
  // entry from the future must not block launches until the clock catches up.
  now -= std::chrono::seconds(30);  // the clock went back: the future entry no longer counts
  ASSERT_TRUE(launch_tovek(a));
  EXPECT_EQ(count_of(launcher_log(), "spawned Tovek client pid="), 3u);

  auto other_team = a;  // a different key is never a duplicate
  other_team.team = "1";
  ASSERT_TRUE(launch_tovek(other_team));
  EXPECT_EQ(count_of(launcher_log(), "spawned Tovek client pid="), 4u);
  EXPECT_EQ(wait_for_records(4).size(), 4u);
}

TEST_F(LaunchTovek, FailedClientStartCanBeRetriedAtOnce) {
  const fs::path game = root_ / "game-build" / "Tovek.x86_64";
  // Readable and writable but not executable: the file is found, and only the exec itself fails,
  // with error 13.
  install_fake_game(game, fs::perms::owner_read | fs::perms::owner_write);
  set_env("TOVEK_GAME_EXECUTABLE", game.string());
  const auto a = client_args("10.0.0.5:7777");

  auto failed = launch_tovek(a);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Permission denied (os error 13)");
  EXPECT_NE(launcher_log().find("] client spawn failed: Permission denied (os error 13)\n"),
            std::string::npos);

  // A client log file that cannot be opened is a failed start too: the retry is not a duplicate.
  fs::permissions(game, fs::perms::owner_all);
  // The first attempt may have left a regular file here, and create_directories fails where one
  // exists. The directory then makes opening the log for writing fail.
  fs::remove(logs() / "tovek-game-client.stderr.log");
  fs::create_directories(logs() / "tovek-game-client.stderr.log");
  auto blocked = launch_tovek(a);
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().rfind("Could not open game log ", 0), 0u) << blocked.error();

  fs::remove(logs() / "tovek-game-client.stderr.log");
  // All three attempts use one key and follow each other at once, so this start succeeds only if
  // neither failure left an entry behind for the duplicate guard.
  ASSERT_TRUE(launch_tovek(a));
  const auto records = wait_for_records(1);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].at("cwd").as_string(), game.parent_path().string());
  EXPECT_EQ(count_of(launcher_log(), "skipping duplicate"), 0u);
}

TEST_F(LaunchTovek, ConcurrentLaunchesWithOneKeyStartOneClient) {
  const auto a = client_args("10.0.0.5:7777");
  std::vector<std::thread> callers;
  for (int i = 0; i < 4; ++i) {
    // Each caller must get a success, including those whose launch is skipped.
    callers.emplace_back([&a] { EXPECT_TRUE(launch_tovek(a)); });
  }
  // All callers are joined before the log is read, so the counts below are final.
  for (auto& t : callers) t.join();
  const std::string log = launcher_log();
  // One start and three skips account for all four callers. That holds only if looking up the key
  // and claiming it are one step; otherwise two threads could both find it free.
  EXPECT_EQ(count_of(log, "spawned Tovek client pid="), 1u) << log;
  EXPECT_EQ(count_of(log, "skipping duplicate Tovek client spawn"), 3u) << log;
  EXPECT_EQ(wait_for_records(1).size(), 1u);
}

TEST_F(LaunchTovek, FailedServerStartStartsNoClient) {
  const fs::path game = root_ / "game-build" / "Tovek.x86_64";
  install_fake_game(game, fs::perms::owner_read | fs::perms::owner_write);
  set_env("TOVEK_GAME_EXECUTABLE", game.string());
  // The port must be unused, or the launcher would skip the server and this failure would never
  // come up.
  auto a = client_args("127.0.0.1:" + unused_port());
  a.role = "host";
  auto r = launch_tovek(a);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Permission denied (os error 13)");
  const std::string log = launcher_log();
  EXPECT_NE(log.find("] host spawn failed: Permission denied (os error 13)\n"), std::string::npos);
  // The server goes first and its failure ends the launch, so the client's start is not even
  // announced in the log.
  EXPECT_EQ(log.find("spawning Tovek client"), std::string::npos);
}

TEST_F(LaunchTovek, RefusedModeAndMissingExecutable) {
  auto a = client_args("10.0.0.5:7777");
  // Modes are compared with case: "tovek" is accepted and "Tovek" is not. The message repeats the
  // value as given.
  a.mode = "Tovek";
  auto refused = launch_tovek(a);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Unsupported launch mode: Tovek");
  EXPECT_NE(launcher_log().find("] launch_tovek failed: Unsupported launch mode: Tovek\n"),
            std::string::npos);

  // The override names a missing file: the installed game is not consulted.
  install_fake_game(data_root() / "game" / "Tovek.x86_64", fs::perms::owner_all);
  // Together with the marker this is a complete installed game, so the failure below can only come
  // from the override taking precedence.
  write_text(data_root() / "game" / ".tovek-version", "0.2.3");
  const std::string missing = (root_ / "missing" / "Tovek.x86_64").string();
  set_env("TOVEK_GAME_EXECUTABLE", missing);
  a.mode = "tovek";
  auto not_found = launch_tovek(a);
  ASSERT_FALSE(not_found);
  const std::string message = "Tovek game executable not found at " + missing +
                              ". Build the Unity client or set TOVEK_GAME_EXECUTABLE.";
  EXPECT_EQ(not_found.error(), message);
  EXPECT_NE(launcher_log().find("] launch_tovek failed: " + message + "\n"), std::string::npos);

  // No override, no installed game: the development client build location.
  ::unsetenv("TOVEK_GAME_EXECUTABLE");
  // The installed game has to go as well, or it would be found now that the override is unset.
  fs::remove_all(data_root() / "game");
  auto dev = launch_tovek(a);
  ASSERT_FALSE(dev);
  EXPECT_EQ(
      dev.error(),
      "Tovek game executable not found at " +
          (fs::path(development_build_root()) / "Tovek/Builds/LinuxClient/Tovek.x86_64").string() +
          ". Build the Unity client or set TOVEK_GAME_EXECUTABLE.");
  // Covers all three attempts above: each one ended before any start was announced.
  EXPECT_EQ(launcher_log().find("spawning"), std::string::npos);
}

TEST_F(LaunchTovek, InstalledGameIsStartedFromItsFolder) {
  ::unsetenv("TOVEK_GAME_EXECUTABLE");
  // The executable sits one folder below the install root, and the game must run from that inner
  // folder, not from the root.
  const fs::path game = data_root() / "game" / "Tovek-linux" / "Tovek.x86_64";
  install_fake_game(game, fs::perms::owner_all);
  write_text(data_root() / "game" / ".tovek-version", "0.2.3\n");
  ASSERT_TRUE(launch_tovek(client_args("10.0.0.5:7777")));
  const auto records = wait_for_records(1);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].at("program").as_string(), game.string());
  EXPECT_EQ(records[0].at("cwd").as_string(), game.parent_path().string());
}

TEST_F(LaunchTovek, CommandRowDecodesArgsBeforeAnythingIsLogged) {
  const CommandSpec* row = find_command("launch_tovek");
  ASSERT_NE(row, nullptr);
  EXPECT_FALSE(row->asynchronous);
  // prepare only decodes the arguments and hands back a callable. The launch itself happens when
  // that is called, so a decoding error can start nothing.
  auto no_key = row->prepare(boost::json::object{});
  ASSERT_FALSE(no_key);
  auto no_mode = row->prepare(
      boost::json::parse(
          R"({"args":{"role":"client","matchId":"m","authToken":"t","server":"s","team":"1",
          "faction":"f","matchFactions":"1","displayName":"d"}})")
          .as_object());
  ASSERT_FALSE(no_mode);
  EXPECT_EQ(no_mode.error(),
            "invalid args `args` for command `launch_tovek`: missing field `mode`");
  // launch_tovek logs its request, so a missing log file shows that neither failed decode reached
  // it.
  EXPECT_FALSE(fs::exists(logs() / "tovek-launcher.log"));

  // matchTeams, the hero starters and reportUrl are left out here, and decoding still succeeds:
  // they are optional, while `mode` is not.
  auto ok =
      row->prepare(boost::json::parse(
                       R"({"args":{"mode":"tovek","role":"client","matchId":"m","authToken":"t",
          "server":"10.0.0.5:7777","team":"1","faction":"f","matchFactions":"1",
          "displayName":"d"}})")
                       .as_object());
  ASSERT_TRUE(ok) << ok.error();
  auto result = (*ok)(CommandContext{});
  ASSERT_TRUE(result) << result.error();
  // The command has nothing to return, so success is a JSON null.
  EXPECT_TRUE(result->is_null());
  EXPECT_EQ(wait_for_records(1).size(), 1u);
}
