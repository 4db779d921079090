// Reservations: a match with the released game version, and single-player ones.
#include <boost/json.hpp>

#include "domain/catalogue.h"
#include "domain/errors.h"
#include "domain/factions.h"
#include "domain/lobby_rules.h"
#include "store/account_records.h"
#include "store/table.h"
#include "store/tovek_store.h"
#include "store/records/accounts.h"

namespace tovek::store {

namespace json = boost::json;

// Hands the reservation to the match store with the `gameVersion` of the release; a release that
// has none passes an empty string, so the descriptors still get a value.
json::object TovekStore::reserveMatch(const json::object& input) {
  const json::value* gameVersion = release_.if_contains("gameVersion");
  return matches_.reserveMatch(input, gameVersion ? *gameVersion : json::value(""));
}

json::object TovekStore::reserveSinglePlayerMatch(std::string_view userId, const json::object& input) {
  const records::User* user = accounts_.find(userId);
  if (!user) throw ServiceError(ErrorCode::NotFound, "Unknown user.");
  // Comes before the input is read, so without a secret the caller gets this refusal and not one
  // about a faction.
  matches_.requireLaunchTokenSecret();

  const json::value* modeValue = input.if_contains("mode");
  // A `mode` that is absent or no string reaches the normalizer as no value, so both get the same
  // result.
  const std::string mode(domain::normalizeSinglePlayerMode(
      modeValue && modeValue->is_string() ? std::optional<std::string_view>(modeValue->get_string())
                                          : std::nullopt));
  std::string playerFaction = domain::factionIdFromInput(input.if_contains("playerFactionId"))
                                  .value_or(std::string());
  // Only a choice that gave no faction id falls back to one the user can access; a given one is
  // kept and tested below.
  if (playerFaction.empty()) playerFaction = firstAccessibleFactionId(userId);
  const std::string enemyFaction =
      domain::factionIdFromInput(input.if_contains("enemyFactionId")).value_or("undead");
  // The Bootcamp lesson is played with its own fixed faction (the game overrides the choice), and it
  // is the first thing a newcomer is sent to, before owning anything: it needs no access.
  if (mode != "tutorial") requireFactionAccess(userId, playerFaction);
  else if (!domain::isFactionId(playerFaction)) throw ServiceError("Invalid faction.");

  // The order matters: the host of a match is its first participant, and only the host's launch
  // token authorises status updates, so the player must precede the AI. The AI's id derives from
  // the player's: for user `u1` it is `singleplayer-ai-u1`.
  json::array participants{
      json::object{{"userId", userId},
                   {"displayName", user->displayName},
                   {"team", 0},
                   {"factionId", playerFaction}},
      json::object{{"userId", "singleplayer-ai-" + std::string(userId)},
                   {"displayName", "AI " + domain::factionName(enemyFaction)},
                   {"team", 1},
                   {"factionId", enemyFaction}},
  };
  // Of the input, only the mode and the two factions get this far; map and endpoint are set here.
  return reserveMatch(json::object{{"kind", "singleplayer"},
                                   {"singlePlayerMode", mode},
                                   {"mapId", domain::singlePlayerMapId(mode)},
                                   {"serverEndpoint", MatchStore::kDefaultServerEndpoint},
                                   {"participants", std::move(participants)}});
}

}  // namespace tovek::store
