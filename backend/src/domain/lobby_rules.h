// Seat, capacity and start rules of custom lobbies, and the game server address rule. Pure
// functions over a lobby record (store/records/lobbies.h).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "store/records/lobbies.h"

namespace tovek::domain {

inline constexpr std::string_view kLobbyModeTovek = "tovek";
inline constexpr std::string_view kLobbyModeHeroSurvival = "hero_survival";

// A JSON value read as a number the lenient way: numbers as they are, text that holds a
// decimal number (surrounding white space allowed); none for blank text, null, booleans,
// absent values and everything else.
std::optional<double> numberFromJson(const boost::json::value* value);

// Nearest integer, halves toward positive infinity (2.5 -> 3, -2.5 -> -2).
long long roundHalfUp(double value);

using store::records::Lobby;

bool isHeroSurvivalLobby(const Lobby& lobby);
// Players per team as a number (the stored `size` may be text); 0 when unreadable.
int lobbySize(const Lobby& lobby);

// "ffa" with maxPlayers 2 gives "duel"; ffa, teams, duel, adventure and squad stay; anything
// else gives "adventure".
std::string normalizeHeroSurvivalMode(const boost::json::value* mode,
                                      const boost::json::value* maxPlayers);
// Seat limit of a Hero Survival lobby, 1 to 6 (2 to 6 outside adventure and squad).
int normalizeHeroSurvivalMaxPlayers(const boost::json::value* value, int size,
                                    std::string_view mode);

int lobbyCapacity(const Lobby& lobby);

struct LobbySeat {
  int team = 0;
  int slot = 0;
};
// Team game seating: the emptier team first (team 0 on a tie), lowest free slot below `size`.
// Throws ServiceError "Lobby is full." when both teams are full.
LobbySeat nextLobbySlot(const Lobby& lobby);
// The seat of the next joiner under the lobby's mode (team games use nextLobbySlot).
LobbySeat nextHeroSurvivalSlot(const Lobby& lobby);
LobbySeat nextSeat(const Lobby& lobby);

// Every reason the lobby cannot start, in a fixed order; empty when it can.
std::vector<std::string> validateLobbyStart(const Lobby& lobby);
// The same of a lobby given as its stored JSON.
std::vector<std::string> validateLobbyStart(const boost::json::object& lobby);

// The address unchanged when it ends in ":" and digits, else the address + ":7777".
std::string normalizeServerEndpoint(std::string_view address);

}  // namespace tovek::domain
