// Custom lobbies: creation, seating, member settings, start and each member's launch.
#include <boost/json.hpp>

#include "domain/catalogue.h"
#include "domain/errors.h"
#include "domain/lobby_rules.h"
#include "domain/unicode_text.h"
#include "store/store_indexes.h"
#include "store/table.h"
#include "store/tovek_store.h"
#include "store/records/accounts.h"

namespace tovek::store {

namespace json = boost::json;

namespace {

std::optional<std::string_view> textOf(const json::object& o, std::string_view name) {
  const json::value* v = o.if_contains(name);
  if (!v || !v->is_string()) return std::nullopt;
  return std::string_view(v->get_string());
}

json::array& membersOf(json::object& lobby) {
  json::value& v = lobby["members"];
  if (!v.is_array()) v = json::array();
  return v.get_array();
}

const json::object* findMember(const json::object& lobby, std::string_view userId) {
  const json::value* members = lobby.if_contains("members");
  if (!members || !members->is_array()) return nullptr;
  for (const json::value& m : members->get_array()) {
    const json::object* o = m.if_object();
    if (o && textOf(*o, "userId") == userId) return o;
  }
  return nullptr;
}

bool truthy(const json::value* v) {
  if (!v || v->is_null()) return false;
  if (v->is_bool()) return v->get_bool();
  if (v->is_string()) return !v->get_string().empty();
  if (v->is_number()) {
    const double d = v->to_number<double>();
    return d != 0 && d == d;
  }
  return true;
}

constexpr std::size_t kLobbyNameMaxLength = 64;

struct LobbyInput {
  int size = 0;
  bool heroSurvival = false;
};

// The body checks of lobby creation, in their order.
LobbyInput checkLobbyInput(const json::object& input) {
  const json::value* name = input.if_contains("name");
  if (!name || !name->is_string() || domain::utf16Length(name->get_string()) < 2) {
    throw ServiceError("name must contain at least 2 characters.");
  }
  // Every launcher polls the whole lobby list: a name is a title, not a document.
  if (domain::utf16Length(name->get_string()) > kLobbyNameMaxLength) {
    throw ServiceError("name must be at most 64 characters.");
  }
  auto size = domain::numberFromJson(input.if_contains("size"));
  if (!size || !(*size == 1 || *size == 2 || *size == 3)) {
    throw ServiceError("size must be 1, 2, or 3.");
  }
  const json::value* mapId = input.if_contains("mapId");
  if (!mapId || !mapId->is_string() || mapId->get_string().empty()) {
    throw ServiceError("mapId is required.");
  }
  auto privacy = textOf(input, "privacy");
  if (!privacy || !(*privacy == "private" || *privacy == "friends" || *privacy == "public")) {
    throw ServiceError("privacy is invalid.");
  }
  return {static_cast<int>(*size), textOf(input, "mode") == domain::kLobbyModeHeroSurvival};
}

}  // namespace

const json::object& TovekStore::requireLobby(std::string_view lobbyId) const {
  const json::value* lobby = lobbies.find(lobbyId);
  if (!lobby || !lobby->is_object()) throw ServiceError(ErrorCode::NotFound, "Unknown lobby.");
  return lobby->get_object();
}

json::object TovekStore::createLobby(std::string_view hostUserId, const json::object& input) {
  const LobbyInput checked = checkLobbyInput(input);
  if (!checked.heroSurvival) requireQuickplayAccess(hostUserId, checked.size);
  return createLobbyUnchecked(hostUserId, input);
}

json::object TovekStore::createLobbyUnchecked(std::string_view hostUserId, const json::object& input) {
  const LobbyInput checked = checkLobbyInput(input);
  const records::User* host = ConstTable<records::User>(users).find(hostUserId);
  if (!host) throw ServiceError(ErrorCode::NotFound, "Unknown user.");

  if (checked.heroSurvival) {
    // One open Hero Survival lobby per host: the older ones close and their launches go.
    for (const std::string& key : indexes().openHeroRoomsByHost.keys(hostUserId)) {
      json::object& closed = lobbies.edit(key)->as_object();
      closed["status"] = "completed";
      closed["updatedAt"] = now();  // when it ended: retention counts from here
      lobbyLaunches.erase(key);
    }
  }

  const std::string lobbyId = id("lobby");
  json::object lobby;
  lobby["id"] = lobbyId;
  if (checked.heroSurvival) {
    const std::string mode = domain::normalizeHeroSurvivalMode(input.if_contains("heroSurvivalMode"),
                                                               input.if_contains("maxPlayers"));
    lobby["mode"] = domain::kLobbyModeHeroSurvival;
    lobby["heroSurvivalMode"] = mode;
    lobby["maxPlayers"] =
        domain::normalizeHeroSurvivalMaxPlayers(input.if_contains("maxPlayers"), checked.size, mode);
  } else {
    lobby["mode"] = domain::kLobbyModeTovek;
  }
  lobby["hostUserId"] = hostUserId;
  lobby["name"] = input.at("name");
  lobby["size"] = input.at("size");
  lobby["mapId"] = checked.heroSurvival ? json::value("hero-survival") : input.at("mapId");
  lobby["privacy"] = input.at("privacy");
  lobby["status"] = "forming";
  lobby["createdAt"] = now();
  lobby["members"] = json::array{json::object{{"userId", hostUserId},
                                              {"displayName", host->displayName},
                                              {"team", 0},
                                              {"slot", 0},
                                              {"factionId", firstAccessibleFactionId(hostUserId)},
                                              {"heroTovekStarter", "wand"},
                                              {"ready", true},
                                              {"isHost", true}}};
  lobbies.put(lobbyId, lobby);
  return lobby;
}

json::object TovekStore::joinLobby(std::string_view lobbyId, std::string_view userId) {
  const json::object& stored = requireLobby(lobbyId);
  const records::User* user = ConstTable<records::User>(users).find(userId);
  if (!user) throw ServiceError(ErrorCode::NotFound, "Unknown user.");
  if (!domain::isHeroSurvivalLobby(stored)) requireQuickplayAccess(userId, domain::lobbySize(stored));
  if (textOf(stored, "status") != "forming") throw ServiceError("Lobby is closed.");
  if (findMember(stored, userId)) return stored;
  requireLobbyJoinAllowed(stored, userId);
  const json::value* members = stored.if_contains("members");
  const std::size_t count = members && members->is_array() ? members->get_array().size() : 0;
  if (static_cast<long long>(count) >= domain::lobbyCapacity(stored)) {
    throw ServiceError("Lobby is full.");
  }
  const domain::LobbySeat seat = domain::nextSeat(stored);
  const std::string factionId = firstAccessibleFactionId(userId);

  json::object& lobby = lobbies.edit(lobbyId)->as_object();
  membersOf(lobby).emplace_back(json::object{{"userId", userId},
                                             {"displayName", user->displayName},
                                             {"team", seat.team},
                                             {"slot", seat.slot},
                                             {"factionId", factionId},
                                             {"heroTovekStarter", "wand"},
                                             {"ready", true},
                                             {"isHost", false}});
  return lobby;
}

json::object TovekStore::updateLobbyMember(std::string_view lobbyId, std::string_view userId,
                                           const json::object& patch) {
  const json::value* starter = patch.if_contains("heroTovekStarter");
  if (starter && !starter->is_null() &&
      !(starter->is_string() && domain::isHeroTovekStarter(starter->get_string()))) {
    throw ServiceError("Invalid Hero Tovek starter.");
  }
  const json::object& stored = requireLobby(lobbyId);
  if (textOf(stored, "status") != "forming") throw ServiceError("Lobby is closed.");
  if (!findMember(stored, userId)) throw ServiceError("User is not in lobby.");
  const json::value* faction = patch.if_contains("factionId");
  if (faction && !faction->is_null()) {
    requireFactionAccess(userId, faction->is_string() ? std::string_view(faction->get_string())
                                                      : std::string_view());
  }
  const json::value* ready = patch.if_contains("ready");

  json::object& lobby = lobbies.edit(lobbyId)->as_object();
  for (json::value& m : membersOf(lobby)) {
    json::object* member = m.if_object();
    if (!member || textOf(*member, "userId") != userId) continue;
    if (faction && !faction->is_null()) (*member)["factionId"] = *faction;
    if (starter && !starter->is_null()) {
      (*member)["heroTovekStarter"] = domain::normalizeHeroTovekStarter(starter->get_string());
    }
    if (ready) (*member)["ready"] = truthy(ready);
    break;
  }
  return lobby;
}

json::object TovekStore::startLobby(std::string_view lobbyId, std::optional<std::string> hostAddress,
                                    std::string_view requesterUserId) {
  const std::string address = hostAddress && !hostAddress->empty() ? *hostAddress : "127.0.0.1";
  const json::object& stored = requireLobby(lobbyId);
  if (textOf(stored, "hostUserId") != requesterUserId) {
    throw ServiceError("Only the lobby host can start this lobby.");
  }
  if (textOf(stored, "status") == "completed") throw ServiceError("Lobby is completed.");
  if (const json::value* launch = lobbyLaunches.find(lobbyId); launch && launch->is_object()) {
    return launch->get_object();
  }

  const std::vector<std::string> reasons = domain::validateLobbyStart(stored);
  if (!reasons.empty()) {
    std::string message;
    for (const std::string& reason : reasons) {
      if (!message.empty()) message += ' ';
      message += reason;
    }
    throw ServiceError(message);
  }
  const bool heroSurvival = domain::isHeroSurvivalLobby(stored);
  json::array participants;
  for (const json::value& m : stored.at("members").as_array()) {
    const json::object& member = m.as_object();
    if (!heroSurvival) {
      requireQuickplayAccess(textOf(member, "userId").value_or(""), domain::lobbySize(stored));
    }
    const json::value* team = member.if_contains("team");
    participants.emplace_back(json::object{
        {"userId", member.contains("userId") ? member.at("userId") : json::value("")},
        {"displayName", member.contains("displayName") ? member.at("displayName") : json::value("")},
        {"team", team && team->is_number() ? *team : json::value(0)},
        {"factionId", member.at("factionId")},
        {"heroTovekStarter", domain::normalizeHeroTovekStarter(textOf(member, "heroTovekStarter"))}});
  }

  json::object input{{"kind", heroSurvival ? "singleplayer" : "custom"}};
  if (heroSurvival) input["singlePlayerMode"] = "hero_survival";
  input["lobbyId"] = lobbyId;
  input["mapId"] = stored.contains("mapId") ? stored.at("mapId") : json::value("");
  input["serverEndpoint"] = domain::normalizeServerEndpoint(address);
  input["participants"] = std::move(participants);
  // The reservation checks its own preconditions before anything is stored.
  json::object launch = reserveMatch(input);
  lobbies.edit(lobbyId)->as_object()["status"] = "launched";
  lobbyLaunches.put(lobbyId, launch);
  return launch;
}

json::object TovekStore::lobbyLaunchForUser(std::string_view lobbyId, std::string_view userId) const {
  const json::object& lobby = requireLobby(lobbyId);
  if (textOf(lobby, "status") == "completed") throw ServiceError("Lobby is completed.");
  const json::value* launch = lobbyLaunches.find(lobbyId);
  if (!launch || !launch->is_object()) throw ServiceError("Lobby has not launched yet.");
  const json::value* tokens = launch->get_object().if_contains("launchTokens");
  if (tokens && tokens->is_array()) {
    for (const json::value& d : tokens->get_array()) {
      const json::object* descriptor = d.if_object();
      if (descriptor && textOf(*descriptor, "userId") == userId) {
        const json::value* match = launch->get_object().if_contains("match");
        return json::object{{"match", match ? *match : json::value(nullptr)},
                            {"launchToken", *descriptor}};
      }
    }
  }
  throw ServiceError("No launch token for this user.");
}

}  // namespace tovek::store
