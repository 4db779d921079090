// Ranked queues, single-player modes and hero starters shared by the service, the interface and
// the game. Pure functions over constant tables.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace tovek::domain {

// In this order; it is also the order of a user's rating entries.
inline constexpr std::array<std::string_view, 4> rankedQueueIds = {
    "ranked_1v1_solo", "ranked_3v3_solo", "ranked_3v3_team", "hero_survival_coop"};

inline constexpr std::array<std::string_view, 5> singlePlayerModes = {
    "campaign", "tutorial", "assault", "holdout", "hero_survival"};

inline constexpr std::array<std::string_view, 4> heroTovekStarters = {"wand", "bow", "sword",
                                                                      "dagger"};

bool isRankedQueueId(std::string_view value);
bool isSinglePlayerMode(std::string_view value);
bool isHeroTovekStarter(std::string_view value);

// 4 for hero_survival_coop, 1 for ranked_1v1_solo, 3 for any other string.
int rankedQueueSize(std::string_view queueId);
// "full_team" for ranked_3v3_team, "solo" for any other string.
std::string_view rankedPartyRequirement(std::string_view queueId);
// Known modes map to themselves; anything else, absent included, to "campaign".
std::string_view normalizeSinglePlayerMode(std::optional<std::string_view> mode);
// bow, wand and sword stay; dagger becomes sword; anything else, absent included, becomes wand.
std::string_view normalizeHeroTovekStarter(std::optional<std::string_view> value);
// "hero-survival" for hero_survival, otherwise "singleplayer-{mode}".
std::string singlePlayerMapId(std::string_view mode);

}  // namespace tovek::domain
