// The game catalogue: playable factions, ranked queues, single-player modes and hero starters.
// Compiled-in constant data plus pure lookup rules; nothing here is stored or changes at run time.
// Faction indexes are a contract with the game build (they travel to the game as scene indexes).
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/fwd.hpp>

namespace tovek::domain {

struct GameFaction {
  std::string_view id;
  int index;
  std::string_view name;
  std::string_view description;
  std::string_view status;  // "live" or "unity-built"; gates nothing
  bool launchable;
};

// Every faction in ascending `index` order (index 7 is a retired slot and belongs to no faction).
// This order is the order of every faction list the service returns.
std::span<const GameFaction> gameFactions();
// The launchable rows, in table order: the pool of the free rotation.
std::vector<const GameFaction*> launchableGameFactions();

inline constexpr std::string_view defaultFactionId = "tidescale";
inline constexpr int factionSoftPrice = 1000;

const GameFaction* findFaction(std::string_view id);
bool isFactionId(std::string_view value);
bool isFactionId(const boost::json::value& value);  // false for anything but a known id string
bool isLaunchableFactionId(std::string_view value);
bool isLaunchableFactionId(const boost::json::value& value);
inline bool isFactionId(const char* value) { return isFactionId(std::string_view(value)); }
inline bool isLaunchableFactionId(const char* value) {
  return isLaunchableFactionId(std::string_view(value));
}
// Throws ServiceError "Invalid faction: {id}" for an id no row has.
int factionIndex(std::string_view id);
// The row's name, or `id` itself when no row has it.
std::string factionName(std::string_view id);
inline std::string factionLabel(std::string_view id) { return factionName(id); }
// Client-supplied faction: a known id gives itself; otherwise a string or number read as an
// index selects that row. Absent, null, "" and unreadable values or unknown indexes give none.
std::optional<std::string> factionIdFromInput(const boost::json::value* value);
std::string factionCashSku(std::string_view id);
// Repeats removed (first kept, order kept) and non-faction strings dropped.
std::vector<std::string> uniqueFactionIds(const std::vector<std::string>& list);
// Same rule over a JSON list; anything that is not a string is dropped too.
boost::json::array uniqueFactionIds(const boost::json::array& list);

}  // namespace tovek::domain
