// Records of custom lobbies (Hero Survival rooms are lobbies too) and of their launches.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/describe/class.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "store/records/record.h"

namespace tovek::store::records {

// Whether a required member `name` of `record` holds a stored value: false only when the record
// was read without it (a record made here has every member).
template <class R>
bool hasStored(const R& record, std::string_view name) {
  if (record.layout.missing == 0) return true;
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> out;
    boost::mp11::mp_for_each<detail::Members<R>>([&](auto d) { out.emplace_back(d.name); });
    return out;
  }();
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return !((record.layout.missing >> i) & 1u);
  }
  return true;
}

// A seat of a lobby, in the order the lobby code writes a new member.
struct LobbyMember : RecordPart {
  std::string userId;
  boost::json::value displayName;  // copied from the user record as it stands there
  Number team;
  Number slot;
  std::string factionId;
  std::string heroTovekStarter;
  bool ready = false;
  bool isHost = false;
};
BOOST_DESCRIBE_STRUCT(LobbyMember, (),
                      (userId, displayName, team, slot, factionId, heroTovekStarter, ready, isHost))

// A custom lobby, stored under its id. Members in the order creation writes them; a lobby ends
// with `status` "completed" and `updatedAt` (with `closedAt` first when an operator closed it).
struct Lobby : Record<Lobby> {
  std::string id;
  std::string mode;                          // domain::kLobbyModeTovek or kLobbyModeHeroSurvival
  std::optional<std::string> heroSurvivalMode;  // Hero Survival only
  std::optional<Number> maxPlayers;             // Hero Survival only
  std::string hostUserId;
  std::string name;
  boost::json::value size;  // as the creator gave it: a number, or text holding one
  std::string mapId;
  std::string privacy;      // "public", "friends" or "private"
  std::string status;       // "forming", "launched" or "completed"
  std::string createdAt;
  std::vector<LobbyMember> members;
  std::optional<std::string> closedAt;
  std::optional<std::string> updatedAt;

  const LobbyMember* member(std::string_view user) const {
    for (const LobbyMember& m : members) {
      if (m.userId == user) return &m;
    }
    return nullptr;
  }
  bool hasMember(std::string_view user) const { return member(user) != nullptr; }
};
BOOST_DESCRIBE_STRUCT(Lobby, (), (id, mode, heroSurvivalMode, maxPlayers, hostUserId, name, size,
                                  mapId, privacy, status, createdAt, members, closedAt, updatedAt))

// The launch of a started lobby, stored under the lobby's id: a copy of its match as reserved and
// the launch token descriptor of each participant.
struct LobbyLaunch : Record<LobbyLaunch> {
  boost::json::value match;
  std::vector<boost::json::value> launchTokens;
};
BOOST_DESCRIBE_STRUCT(LobbyLaunch, (), (match, launchTokens))

}  // namespace tovek::store::records

namespace tovek::store {

// The answer of a lobby (its list entry, GET /lobbies/{id}, and the answers of the lobby actions):
// id, mode, heroSurvivalMode, maxPlayers, hostUserId, name, size, mapId, privacy, status,
// createdAt, members (each userId, displayName, team, slot, factionId, heroTovekStarter, ready,
// isHost), closedAt, updatedAt, as far as the lobby has them, then any member the record keeps
// that this code does not know.
void appendLobbyView(std::string& out, const records::Lobby& lobby);
boost::json::object lobbyView(const records::Lobby& lobby);
// The answer of a lobby start: {match, launchTokens}.
boost::json::object lobbyLaunchView(const records::LobbyLaunch& launch);

// The time a completed lobby's retention counts from (see newestTimestamp in snapshot.h: the
// first of its times that holds a date text).
std::int64_t lobbyTimestamp(const records::Lobby& lobby);

}  // namespace tovek::store
