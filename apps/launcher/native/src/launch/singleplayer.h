// Single-player launch: one fullscreen game process against a computer opponent.
//
// Every value is tolerant: unreadable indexes and round counts fall back to defaults and an
// unknown mode becomes the campaign. There is no duplicate-launch guard here.
#pragma once

#include <string>
#include <vector>

#include "core/result.h"
#include "launch/launch_args.h"

namespace tovek::launcher {

// The values the game receives, after normalisation.
struct SinglePlayerSettings {
  int player_faction = 9;
  int enemy_faction = 0;
  std::string mode;  // "campaign", "tutorial", "assault" or "holdout"
  int rounds = 13;
  std::string player_id;  // matchId as received, or "singleplayer" when blank
};

// "campaign" for blank or unknown words; "tutorial" for tutorial/training; "holdout" for
// holdout/waves; "assault" stays. Trimmed, ASCII case ignored.
std::string normalize_singleplayer_mode(const std::string& mode);

SinglePlayerSettings normalize_singleplayer_args(const SinglePlayerLaunchArgs& args);

// The game's argument list; `game_log_path` is the full path passed with "-logFile".
std::vector<std::string> singleplayer_game_args(const SinglePlayerLaunchArgs& args,
                                                const std::string& game_log_path);

// The launch_singleplayer command. Errors are the texts shown to the player.
Result<Unit> launch_singleplayer(const SinglePlayerLaunchArgs& args);

}  // namespace tovek::launcher
