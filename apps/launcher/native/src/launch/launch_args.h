// Argument records of the two game launches and the small rules they share: field defaults,
// hero starter normalisation, fullscreen switch and masking of secrets in logged argument lists.
//
// Every field travels from the user interface as a JSON string. Decoding fails on a missing field
// without default or on a value that is not a string (null included); unknown fields are ignored.
// The error text is only the reason ("missing field `mode`"); the command table wraps it with the
// command and key names.
#pragma once

#include <boost/json/value.hpp>
#include <string>
#include <vector>

#include "core/result.h"

namespace tovek::launcher {

// Multiplayer launch (launch_tovek).
struct LaunchArgs {
  std::string mode;  // "tovek" or "hero_survival"; anything else is refused by the launch
  std::string role;  // "host" starts a server then a client; anything else only a client
  std::string matchId;
  std::string authToken;  // secret: never logged
  std::string server;     // "host:port"
  std::string team;
  std::string faction;
  std::string matchFactions;
  std::string matchTeams;              // default ""
  std::string heroTovekStarter;        // default default_hero_tovek_starter()
  std::string matchHeroTovekStarters;  // default ""
  std::string displayName;
  std::string reportUrl;  // default ""
};

// Single-player launch (launch_singleplayer).
struct SinglePlayerLaunchArgs {
  std::string matchId;    // default ""
  std::string authToken;  // default ""; secret: never logged
  std::string playerFaction;
  std::string enemyFaction;
  std::string displayName;
  std::string mode;       // default default_singleplayer_mode()
  std::string rounds;     // default default_singleplayer_rounds()
  std::string reportUrl;  // default ""
};

std::string default_singleplayer_mode();    // "campaign"
std::string default_singleplayer_rounds();  // "13"
std::string default_hero_tovek_starter();   // "wand"

// Decoders for the `args` value of the two commands. Errors are reasons without command names.
Result<LaunchArgs> decode_launch_args(const boost::json::value& value);
Result<SinglePlayerLaunchArgs> decode_singleplayer_launch_args(const boost::json::value& value);

// Trims ASCII white space at both ends.
std::string trim_ascii(const std::string& text);

// "bow"; "sword" for sword/melee/dagger/swordsman; "wand" for everything else. Trims and ignores
// ASCII letter case.
std::string normalize_hero_tovek_starter(const std::string& text);

// Comma-separated list of normalised starters (blank pieces dropped, no spaces); the normalised
// fallback when no piece is left.
std::string normalize_hero_tovek_starter_list(const std::string& list, const std::string& fallback);

// Number of non-blank comma-separated pieces, at least 1.
unsigned hero_survival_player_count(const std::string& list);

// Appends "-screen-fullscreen" "1".
void append_fullscreen_args(std::vector<std::string>& args);

// Copy of args in which every element right after an element equal to "-authToken" is
// "<redacted>", judged on the unmasked list: "-authToken" "-authToken" "v" masks both of the last
// two, so no value placed before the flag can unmask the token.
std::vector<std::string> redact_launch_args(const std::vector<std::string>& args);

// Elements joined with single spaces (how argument lists appear in the launcher log).
std::string join_args(const std::vector<std::string>& args);

}  // namespace tovek::launcher
