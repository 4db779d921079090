/*
 * Starts the processes of a multiplayer match: for a host a game server first, unless something
 * already accepts connections at its address, then a game client for every role. The endpoint text
 * is split once, and the resulting address and port feed the probe, the server's arguments and the
 * client's, so that all of them agree. Before the client starts, its key is claimed in a
 * process-wide map; a key claimed within the window ends the launch quietly as a success, and a
 * failed start gives the key back. The map and the replaceable clock have separate locks, always
 * taken in the order map, then clock.
 */
#include "launch/multiplayer.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>

#include "core/logs.h"
#include "install/layout.h"
#include "launch/game_executable.h"
#include "launch/game_process.h"

namespace tovek::launcher {

namespace {

// `lock` guards `started`, which maps a launch key to the moment its claim was let through.
struct RecentLaunches {
  std::mutex lock;
  std::map<std::string, std::chrono::system_clock::time_point> started;
};

// RECENT_TOVEK_CLIENT_LAUNCHES: process-wide, created empty on first use, never persisted.
RecentLaunches& recent_tovek_client_launches() {
  static RecentLaunches map;
  return map;
}

// Separate from the map's lock because launch_now() runs while claim_client_launch holds that one,
// and std::mutex cannot be locked twice by the same thread.
std::mutex& clock_lock() {
  static std::mutex m;
  return m;
}

LaunchClock& clock_slot() {
  static LaunchClock clock;
  return clock;
}

// The installed clock is called with clock_lock() held, so it must not call set_launch_clock
// itself: that would deadlock.
std::chrono::system_clock::time_point launch_now() {
  std::lock_guard<std::mutex> guard(clock_lock());
  return clock_slot() ? clock_slot()() : std::chrono::system_clock::now();
}

// Drops entries that are 8 seconds old or more, and entries in the future (the clock went back);
// then lets `key` through unless it is still present. Returns true when the caller may start.
// The time is read under the lock: read before it, a caller that read the clock first but got the
// lock second would see the entry of the one before it as in the future and drop it.
bool claim_client_launch(const std::string& key) {
  auto& recent = recent_tovek_client_launches();
  std::lock_guard<std::mutex> guard(recent.lock);
  const auto now = launch_now();
  // The window is half open. An entry made at second 100 still blocks at 107.9 and is dropped at
  // 108, when its age equals the window. Sweeping the whole map on each claim also keeps it from
  // growing with old keys.
  std::erase_if(recent.started, [&](const auto& entry) {
    return entry.second > now || now - entry.second >= kRecentClientLaunchWindow;
  });
  // A refused claim leaves the stored time alone, so repeated clicks do not extend the window.
  if (recent.started.contains(key)) return false;
  // Recorded under the same lock as the check and before anything is started, so of two
  // simultaneous calls with the same key only one gets through.
  recent.started.emplace(key, now);
  return true;
}

void release_client_launch(const std::string& key) {
  auto& recent = recent_tovek_client_launches();
  std::lock_guard<std::mutex> guard(recent.lock);
  recent.started.erase(key);
}

// Accepts "0" to "65535" as plain digits. The limit of five characters comes before the
// conversion, so std::stoul sees at most 99999 and cannot throw for range.
bool numeric_port(const std::string& port) {
  if (port.empty() || port.size() > 5) return false;
  for (char c : port) {
    if (c < '0' || c > '9') return false;
  }
  return std::stoul(port) <= 65535;
}

// The socket is non-blocking, so connect normally returns at once with EINPROGRESS and poll
// supplies the time limit that a blocking connect would not have.
bool connect_with_timeout(const addrinfo& ai, std::chrono::milliseconds timeout) {
  const int fd = ::socket(ai.ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // Takes ownership of fd, which is closed on each return below; the raw number is only borrowed
  // from here on.
  UniqueFd sock(fd);
  if (::connect(fd, ai.ai_addr, ai.ai_addrlen) == 0) return true;
  if (errno != EINPROGRESS) return false;
  pollfd p{fd, POLLOUT, 0};
  int rc;
  // A signal that interrupts poll is not a failed connection, so the wait is started again.
  do {
    rc = ::poll(&p, 1, static_cast<int>(timeout.count()));
  } while (rc < 0 && errno == EINTR);
  if (rc <= 0) return false;
  // Writable only means that the attempt has ended. A refused connection also wakes poll, and
  // SO_ERROR tells the two apart: 0 is connected, anything else is the reason for failure.
  int err = 0;
  socklen_t len = sizeof err;
  return ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
}

}  // namespace

// Splitting at the last ':' keeps a bracketed IPv6 address whole: "[::1]:443" gives host "[::1]",
// port "443" and secure_relay true. The default port is used only when there is no ':' at all;
// "host:" yields an empty port.
GameEndpoint split_game_endpoint(const std::string& server) {
  const auto colon = server.rfind(':');
  if (colon == std::string::npos) return {server, kDefaultGamePort, false};
  GameEndpoint e{server.substr(0, colon), server.substr(colon + 1), false};
  e.secure_relay = e.port == "443";
  return e;
}

// Port 0 lets the kernel choose. The socket closes on return so that the game server can bind the
// port, which also means the number is not reserved in the meantime.
std::string free_local_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return kDefaultGamePort;
  UniqueFd sock(fd);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = 0;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return kDefaultGamePort;
  socklen_t len = sizeof addr;
  // bind does not write the chosen port back into addr, so it has to be read here; it arrives in
  // network byte order.
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return kDefaultGamePort;
  return std::to_string(ntohs(addr.sin_port));
}

bool endpoint_accepts_connections(const std::string& host, const std::string& port,
                                  std::chrono::milliseconds timeout) {
  if (!numeric_port(port)) return false;
  std::string name = host;
  // getaddrinfo wants a bare IPv6 address, so the brackets kept by split_game_endpoint come off:
  // "[::1]" becomes "::1".
  if (name.size() >= 2 && name.front() == '[' && name.back() == ']') {
    name = name.substr(1, name.size() - 2);
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* list = nullptr;
  if (::getaddrinfo(name.c_str(), port.c_str(), &hints, &list) != 0 || !list) return false;
  bool listening = false;
  // The timeout applies to each address, so a name with two silent addresses takes up to 300 ms at
  // the host probe's 150 ms, plus the time for name resolution.
  for (const addrinfo* ai = list; ai && !listening; ai = ai->ai_next) {
    listening = connect_with_timeout(*ai, timeout);
  }
  ::freeaddrinfo(list);
  return listening;
}

// Each value is an element of its own right after its flag. An empty matchTeams is still passed as
// an empty element; leaving it out would make "-matchId" the element after "-teams".
std::vector<std::string> game_server_args(const LaunchArgs& a, const std::string& address,
                                          const std::string& port) {
  std::vector<std::string> args = {
      "-server",    "-address",  address,     "-port",         port,
      "-transport", "simpleweb", "-factions", a.matchFactions, "-teams",
      a.matchTeams, "-matchId",  a.matchId,   "-authToken",    a.authToken};
  // The player count comes from the faction list, not from the starter list: matchFactions "1,4"
  // gives "-minimumPlayers" "2". With no usable match starters, the single heroTovekStarter is
  // used.
  if (a.mode == "hero_survival") {
    args.insert(args.end(),
                {"-singleplayer", "-singleplayerMode", "hero_survival", "-singlePlayerRounds", "10",
                 "-minimumPlayers", std::to_string(hero_survival_player_count(a.matchFactions)),
                 "-enemyFaction", "0", "-heroTovekStarters",
                 normalize_hero_tovek_starter_list(a.matchHeroTovekStarters, a.heroTovekStarter)});
  }
  // Trimming only decides whether the flag is passed; the URL itself goes out as received.
  if (!trim_ascii(a.reportUrl).empty()) args.insert(args.end(), {"-reportUrl", a.reportUrl});
  args.insert(args.end(), {"-batchmode", "-nographics"});
  return args;
}

std::vector<std::string> game_client_args(const LaunchArgs& a, const std::string& address,
                                          const std::string& port, bool secure_relay_client) {
  std::vector<std::string> args = {
      "-client",   "-address",  address,   "-port",        port,          "-transport",
      "simpleweb", "-playerID", a.matchId, "-displayName", a.displayName, "-authToken",
      a.authToken, "-team",     a.team,    "-faction",     a.faction};
  if (a.mode == "hero_survival") {
    args.insert(args.end(),
                {"-singleplayer", "-singleplayerMode", "hero_survival", "-heroTovekStarter",
                 normalize_hero_tovek_starter(a.heroTovekStarter)});
  }
  if (secure_relay_client) args.emplace_back("-wss");
  append_fullscreen_args(args);
  return args;
}

// launch_tovek writes this key to the log, so authToken must stay out of it. Launches that differ
// only in an unlisted field, such as faction or server, share a key.
std::string recent_launch_key(const LaunchArgs& a) {
  return a.matchId + ":" + a.role + ":" + a.team + ":" + a.displayName;
}

void set_launch_clock(LaunchClock clock) {
  std::lock_guard<std::mutex> guard(clock_lock());
  clock_slot() = std::move(clock);
}

void clear_recent_tovek_client_launches() {
  auto& recent = recent_tovek_client_launches();
  std::lock_guard<std::mutex> guard(recent.lock);
  recent.started.clear();
}

Result<Unit> launch_tovek(const LaunchArgs& a) {
  append_launcher_log("launch_tovek requested");
  auto fail = [](const std::string& message) -> Result<Unit> {
    append_launcher_log("launch_tovek failed: " + message);
    return Error{message};
  };

  // Compared exactly, without trimming or ignoring case. This check and the one for the executable
  // come before any process is started or key claimed.
  if (a.mode != "tovek" && a.mode != "hero_survival") {
    return fail("Unsupported launch mode: " + a.mode);
  }
  const std::string executable = tovek_executable();
  if (!executable_metadata_readable(executable)) {
    return fail(executable_not_found_message(display_path(executable)));
  }

  const bool host = a.role == "host";
  const GameEndpoint endpoint = split_game_endpoint(a.server);
  std::string client_address = endpoint.host;
  std::string client_port = endpoint.port;
  // A host behind the secure relay runs its server on this machine: server and local client meet
  // on a free loopback port, and the relay (not this client) speaks the secure transport.
  const bool relayed_host = host && endpoint.secure_relay;
  if (relayed_host) {
    client_address = "127.0.0.1";
    client_port = free_local_port();
  }
  const std::string cwd = game_working_directory(executable);

  append_launcher_log("resolved game executable=" + display_path(executable) +
                      " cwd=" + display_path(cwd) + " role=" + a.role + " endpoint=" + a.server +
                      " team=" + a.team + " faction=" + a.faction +
                      " displayName=" + a.displayName);

  if (host) {
    // For a relayed host these are the loopback address and the free port; for any other host, the
    // endpoint as given. The same pair goes into the server's arguments, so the probe looks
    // exactly where the server would listen.
    const std::string& probe_address = relayed_host ? client_address : endpoint.host;
    const std::string& probe_port = relayed_host ? client_port : endpoint.port;
    if (endpoint_accepts_connections(probe_address, probe_port, kHostProbeTimeout)) {
      append_launcher_log("Tovek host already listening on " + probe_address + ":" + probe_port +
                          "; skipping duplicate host spawn");
    } else {
      const auto server_args = game_server_args(a, probe_address, probe_port);
      append_launcher_log("spawning Tovek host args=" + join_args(redact_launch_args(server_args)));
      // The launcher's descriptors close at the end of this block; the started game holds its own
      // copies.
      auto out = game_log_stdio("tovek-game-host.stdout.log");
      if (!out) return Error{out.error()};
      auto err = game_log_stdio("tovek-game-host.stderr.log");
      if (!err) return Error{err.error()};
      auto pid = spawn_game(executable, server_args, cwd, *out, *err);
      if (!pid) {
        append_launcher_log("host spawn failed: " + pid.error());
        return Error{pid.error()};
      }
      append_launcher_log("spawned Tovek host pid=" + std::to_string(*pid));
    }
  }

  const auto client_args =
      game_client_args(a, client_address, client_port, endpoint.secure_relay && !host);
  const std::string key = recent_launch_key(a);
  // Only the client is guarded by the key; the host step above relies on its probe instead. A
  // duplicate returns success, so the player sees no error.
  if (!claim_client_launch(key)) {
    append_launcher_log("skipping duplicate Tovek client spawn for recent launch key=" + key);
    return Unit{};
  }
  append_launcher_log("spawning Tovek client args=" + join_args(redact_launch_args(client_args)));
  // Every failure from here on releases the key: nothing was started, so a retry must not be
  // taken for a duplicate.
  auto out = game_log_stdio("tovek-game-client.stdout.log");
  if (!out) {
    release_client_launch(key);
    return Error{out.error()};
  }
  auto err = game_log_stdio("tovek-game-client.stderr.log");
  if (!err) {
    release_client_launch(key);
    return Error{err.error()};
  }
  auto pid = spawn_game(executable, client_args, cwd, *out, *err);
  if (!pid) {
    release_client_launch(key);
    append_launcher_log("client spawn failed: " + pid.error());
    return Error{pid.error()};
  }
  // The key stays claimed after a successful start. The guard goes by time alone, so the same
  // launch is skipped within the window even if this client has already exited.
  append_launcher_log("spawned Tovek client pid=" + std::to_string(*pid));
  return Unit{};
}

}  // namespace tovek::launcher
