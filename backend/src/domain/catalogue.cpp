/*
 * Checks strings by exact, case-sensitive comparison against the constant tables of the header and
 * maps unknown ones to a fixed fallback, with no state kept between calls.
 */
#include "domain/catalogue.h"

#include <algorithm>
#include <string>

namespace tovek::domain {

namespace {

template <typename List>
bool contains(const List& list, std::string_view value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

}  // namespace

bool isRankedQueueId(std::string_view value) { return contains(rankedQueueIds, value); }
bool isSinglePlayerMode(std::string_view value) { return contains(singlePlayerModes, value); }
bool isHeroTovekStarter(std::string_view value) { return contains(heroTovekStarters, value); }

int rankedQueueSize(std::string_view queueId) {
  if (queueId == "hero_survival_coop") return 4;
  if (queueId == "ranked_1v1_solo") return 1;
  return 3;
}

std::string_view rankedPartyRequirement(std::string_view queueId) {
  return queueId == "ranked_3v3_team" ? "full_team" : "solo";
}

std::string_view normalizeSinglePlayerMode(std::optional<std::string_view> mode) {
  // An explicit "campaign" skips the lookup and ends at the same text as the fallback below.
  if (mode && *mode != "campaign" && isSinglePlayerMode(*mode)) {
    // Returns the table's own view rather than the caller's, so the result stays valid after the
    // caller's text is gone. The search cannot miss, because the condition above has already found
    // the value.
    return *std::find(singlePlayerModes.begin(), singlePlayerModes.end(), *mode);
  }
  return "campaign";
}

std::string_view normalizeHeroTovekStarter(std::optional<std::string_view> value) {
  if (!value) return "wand";
  if (*value == "bow") return "bow";
  if (*value == "sword" || *value == "dagger") return "sword";
  return "wand";
}

std::string singlePlayerMapId(std::string_view mode) {
  if (mode == "hero_survival") return "hero-survival";
  return "singleplayer-" + std::string(mode);
}

}  // namespace tovek::domain
