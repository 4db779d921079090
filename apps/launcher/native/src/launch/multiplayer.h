// Multiplayer launch: the game server on the host's machine and the player's game client.
//
// launch_tovek returns once the processes are started (or found unnecessary); it never waits for
// them and keeps no handle. The only state kept between calls is the recent client launch map
// (RECENT_TOVEK_CLIENT_LAUNCHES), which skips a client launch whose key
// "{matchId}:{role}:{team}:{displayName}" was let through less than 8 seconds ago.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "core/result.h"
#include "launch/launch_args.h"

namespace tovek::launcher {

inline constexpr const char* kDefaultGamePort = "7777";
inline constexpr std::chrono::seconds kRecentClientLaunchWindow{8};
inline constexpr std::chrono::milliseconds kHostProbeTimeout{150};

// "host:port" split at the last ':' (no ':': whole text and "7777"). The port stays text; a
// secure relay is an endpoint with a ':' whose port is exactly "443".
struct GameEndpoint {
  std::string host;
  std::string port;
  bool secure_relay = false;
};
GameEndpoint split_game_endpoint(const std::string& server);

// Binds 127.0.0.1:0, reads the chosen port and closes the listener; "7777" on any failure.
std::string free_local_port();

// Resolves host:port and tries a TCP connection to each address in turn with `timeout` each.
// True at the first connection that succeeds (closed at once). Failed resolution: false.
bool endpoint_accepts_connections(const std::string& host, const std::string& port,
                                  std::chrono::milliseconds timeout);

// The argument lists handed to the game (without the program name).
std::vector<std::string> game_server_args(const LaunchArgs& args, const std::string& address,
                                          const std::string& port);
std::vector<std::string> game_client_args(const LaunchArgs& args, const std::string& address,
                                          const std::string& port, bool secure_relay_client);

std::string recent_launch_key(const LaunchArgs& args);

// Wall clock used by the recent launch map; nullptr restores the system clock. Tests only.
using LaunchClock = std::function<std::chrono::system_clock::time_point()>;
void set_launch_clock(LaunchClock clock);

// Empties the recent launch map. Tests only.
void clear_recent_tovek_client_launches();

// The launch_tovek command. Errors are the texts shown to the player.
Result<Unit> launch_tovek(const LaunchArgs& args);

}  // namespace tovek::launcher
