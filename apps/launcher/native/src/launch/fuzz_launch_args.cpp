// libFuzzer target: launch argument records as the page sends them, decoded by the command table
// and turned into the game's argument lists and the masked log line (no process is started).
#include <boost/json.hpp>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "commands/commands.h"
#include "launch/launch_args.h"
#include "launch/multiplayer.h"
#include "launch/singleplayer.h"

namespace {

namespace json = boost::json;
using namespace tovek::launcher;

// The launch token must never be an argument of the logged list. (A token equal to another
// argument, or to the mask itself, cannot be told apart and is skipped.)
void check_masked(const std::vector<std::string>& args, const std::string& token) {
  if (token.empty() || token == "<redacted>") return;
  size_t passed = 0;
  for (const auto& arg : args) passed += arg == token;
  if (passed != 1) return;
  for (const auto& arg : redact_launch_args(args)) {
    if (arg == token) std::abort();
  }
  (void)join_args(args);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  boost::system::error_code ec;
  json::value value = json::parse(
      std::string_view(reinterpret_cast<const char*>(data), size), ec);
  if (ec) return 0;

  // Through the command table, as the bridge does before any command runs.
  for (const char* command : {"launch_tovek", "launch_singleplayer"}) {
    auto prepared =
        prepare_command(json::object{{"command", command}, {"args", {{"args", value}}}});
    if (!prepared && prepared.error().empty()) std::abort();
  }

  if (auto args = decode_launch_args(value)) {
    GameEndpoint endpoint = split_game_endpoint(args->server);
    check_masked(game_server_args(*args, endpoint.host, endpoint.port), args->authToken);
    check_masked(game_client_args(*args, endpoint.host, endpoint.port, endpoint.secure_relay),
                 args->authToken);
    (void)recent_launch_key(*args);
    (void)hero_survival_player_count(args->matchHeroTovekStarters);
    (void)normalize_hero_tovek_starter_list(args->matchHeroTovekStarters,
                                            args->heroTovekStarter);
  }
  if (auto args = decode_singleplayer_launch_args(value)) {
    (void)normalize_singleplayer_args(*args);
    check_masked(singleplayer_game_args(*args, "/tmp/game.log"), args->authToken);
  }
  return 0;
}
