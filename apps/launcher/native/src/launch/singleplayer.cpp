/*
 * Starts a single-player game as one detached process. launch_singleplayer finds the executable
 * and the log directory, has singleplayer_game_args build the command line, and spawns the game
 * with its output appended to log files. Mode, factions and rounds are never refused: unusable
 * values are replaced or clamped by normalize_singleplayer_args, so errors come only from the
 * executable, the logs or the start itself. There is no check for recent launches, so a repeated
 * request starts another game.
 */
#include "launch/singleplayer.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>

#include "core/logs.h"
#include "install/layout.h"
#include "launch/game_executable.h"
#include "launch/game_process.h"

namespace tovek::launcher {

namespace {

// Trimmed text as a signed 32-bit decimal: an optional '+' or '-', then digits only.
std::optional<int32_t> read_int(const std::string& text) {
  std::string t = trim_ascii(text);
  std::size_t digits_from = (!t.empty() && (t[0] == '+' || t[0] == '-')) ? 1 : 0;
  // Covers both empty text (0 == 0) and a lone sign (1 == 1), which also makes t[0] below valid.
  if (t.size() == digits_from) return std::nullopt;
  for (std::size_t i = digits_from; i < t.size(); ++i) {
    if (t[i] < '0' || t[i] > '9') return std::nullopt;
  }
  // from_chars understands a leading '-' but not '+', so the plus has to go first.
  if (t[0] == '+') t.erase(0, 1);
  int32_t value = 0;
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
  // Digits beyond the 32-bit range end here as unreadable, so the caller uses its fallback instead
  // of clamping.
  if (ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
  return value;
}

// With 0, 99 and fallback 9: "150" gives 99, "-5" gives 0, and "abc" or "3000000000" gives 9.
int clamp_or(const std::string& text, int lo, int hi, int fallback) {
  const auto v = read_int(text);
  return v ? std::clamp<int>(*v, lo, hi) : fallback;
}

std::string lower_ascii(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

}  // namespace

std::string normalize_singleplayer_mode(const std::string& mode) {
  const std::string word = lower_ascii(trim_ascii(mode));
  if (word == "tutorial" || word == "training") return "tutorial";
  if (word == "assault") return "assault";
  if (word == "holdout" || word == "waves") return "holdout";
  // Unknown and blank modes land here, so the result is always one of four words.
  return "campaign";
}

SinglePlayerSettings normalize_singleplayer_args(const SinglePlayerLaunchArgs& a) {
  SinglePlayerSettings s;
  s.mode = normalize_singleplayer_mode(a.mode);
  const bool tutorial = s.mode == "tutorial";
  // The tutorial is built around one faction, whatever the player picked.
  s.player_faction = tutorial ? 2 : clamp_or(a.playerFaction, 0, 99, 9);
  s.enemy_faction = clamp_or(a.enemyFaction, 0, 99, 0);
  // The fallback is used only for unreadable text; a readable "0" becomes 1 and "200" becomes 99.
  s.rounds = clamp_or(a.rounds, 1, 99, tutorial ? 2 : 13);
  // The game always gets a player id, whereas the -matchId option is left out when the match id is
  // blank.
  s.player_id = trim_ascii(a.matchId).empty() ? "singleplayer" : a.matchId;
  return s;
}

std::vector<std::string> singleplayer_game_args(const SinglePlayerLaunchArgs& a,
                                                const std::string& game_log_path) {
  const SinglePlayerSettings s = normalize_singleplayer_args(a);
  // In the -factions pair the player comes first and the enemy second: unreadable factions outside
  // the tutorial give "9,0".
  std::vector<std::string> args = {
      "-singleplayer",
      "-singleplayerMode",
      s.mode,
      "-factions",
      std::to_string(s.player_faction) + "," + std::to_string(s.enemy_faction),
      "-enemyFaction",
      std::to_string(s.enemy_faction),
      "-singlePlayerRounds",
      std::to_string(s.rounds),
      "-playerID",
      s.player_id,
      "-displayName",
      a.displayName,
      "-logFile",
      game_log_path,
  };
  append_fullscreen_args(args);
  if (!trim_ascii(a.matchId).empty()) args.insert(args.end(), {"-matchId", a.matchId});
  // The token must directly follow this exact flag, because redact_launch_args finds it by that
  // position when the list is logged.
  if (!trim_ascii(a.authToken).empty()) args.insert(args.end(), {"-authToken", a.authToken});
  if (!trim_ascii(a.reportUrl).empty()) args.insert(args.end(), {"-reportUrl", a.reportUrl});
  return args;
}

Result<Unit> launch_singleplayer(const SinglePlayerLaunchArgs& a) {
  append_launcher_log("launch_singleplayer requested");
  const std::string executable = tovek_executable();
  if (!executable_metadata_readable(executable)) {
    const std::string message = executable_not_found_message(display_path(executable));
    append_launcher_log("launch_singleplayer failed: " + message);
    return Error{message};
  }
  const std::string cwd = game_working_directory(executable);
  // Needed before the arguments are built, since the game's own log path is one of them. That log
  // is separate from the two files that take standard output and error.
  auto logs = log_dir();
  if (!logs) return Error{logs.error()};
  const auto args =
      singleplayer_game_args(a, display_path(*logs + "/tovek-singleplayer-campaign.log"));

  append_launcher_log("spawning Tovek single-player executable=" + display_path(executable) +
                      " cwd=" + display_path(cwd) + " args=" + join_args(redact_launch_args(args)));
  auto out = game_log_stdio("tovek-singleplayer.stdout.log");
  if (!out) return Error{out.error()};
  auto err = game_log_stdio("tovek-singleplayer.stderr.log");
  if (!err) return Error{err.error()};
  auto pid = spawn_game(executable, args, cwd, *out, *err);
  if (!pid) {
    append_launcher_log("single-player spawn failed: " + pid.error());
    return Error{pid.error()};
  }
  // The process id is only logged; no handle to the game is kept.
  append_launcher_log("spawned Tovek single-player pid=" + std::to_string(*pid));
  return Unit{};
}

}  // namespace tovek::launcher
