/*
 * Keeps lobbies and their launches in two collections under the same lobby id, and answers lookups
 * from tag indexes over the lobbies. The tag functions decide from a record's present state which
 * keys it is found under, so a change of status or members moves it between lookups. Reads go
 * through find() or require(), while writes go through a Table or the collections themselves.
 * Completing a lobby takes it out of the forming and open-room lookups and puts it into the one
 * that retention reads, ordered by lobbyTimestamp.
 */
#include "store/lobby_store.h"

#include <boost/json.hpp>

#include "domain/errors.h"
#include "domain/lobby_rules.h"
#include "store/account_records.h"
#include "store/tovek_store.h"

namespace tovek::store {

namespace json = boost::json;
using records::Lobby;
using records::LobbyLaunch;

namespace {

constexpr std::string_view kDone = "done";  // the tag of every completed lobby

// --- index tags (see the lookups in lobby_store.h) -------------------------------------------

void tagFormingLobbyMembers(const records::TypedRecord& record, std::vector<std::string>& tags) {
  // The cast is unchecked: it holds because the constructor attaches these tag functions to
  // `lobbies_`, which stores Lobby records.
  const auto& lobby = static_cast<const Lobby&>(record);
  if (lobby.status != "forming") return;
  for (const records::LobbyMember& m : lobby.members) {
    // Members named by a text `userId`, as the lobby checks read them.
    if (records::hasStored(m, "userId")) tags.push_back(m.userId);
  }
}

void tagLobbyMembers(const records::TypedRecord& record, std::vector<std::string>& tags) {
  const auto& lobby = static_cast<const Lobby&>(record);
  // Members without a text `userId` read as the empty id, as the member checks read them.
  for (const records::LobbyMember& m : lobby.members) tags.push_back(m.userId);
}

void tagOpenHeroRoom(const records::TypedRecord& record, std::vector<std::string>& tags) {
  const auto& lobby = static_cast<const Lobby&>(record);
  // A launched room still counts as open, so closeHeroRoomsOf finds it as well as a forming one.
  if (!domain::isHeroSurvivalLobby(lobby) || lobby.status == "completed") return;
  if (records::hasStored(lobby, "hostUserId")) {
    tags.push_back(lobby.hostUserId);
  }
}

void tagCompletedLobby(const records::TypedRecord& record, std::vector<std::string>& tags,
                       std::string& sortText) {
  const auto& lobby = static_cast<const Lobby&>(record);
  if (lobby.status != "completed") return;
  tags.emplace_back(kDone);
  // The index sorts by text, so the time is turned into a text whose order has to follow the
  // number's.
  sortText = SortedTagIndex::orderedText(lobbyTimestamp(lobby));
}

}  // namespace

// The lookups are built over `lobbies_`, so it must stay declared before them in the class:
// members are initialized in declaration order.
LobbyStore::LobbyStore(UndoLog* const* undo, const Clock& clock)
    : clock_(clock),
      lobbies_(undo),
      lobbyLaunches_(undo),
      formingLobbiesByMember_(lobbies_, tagFormingLobbyMembers),
      lobbiesByMember_(lobbies_, tagLobbyMembers),
      openHeroRoomsByHost_(lobbies_, tagOpenHeroRoom),
      completedLobbies_(lobbies_, tagCompletedLobby, SortedTagIndex::Direction::Ascending) {}

const Lobby& LobbyStore::require(std::string_view lobbyId) const {
  const Lobby* lobby = find(lobbyId);
  if (!lobby) throw ServiceError(ErrorCode::NotFound, "Unknown lobby.");
  return *lobby;
}

const json::object& LobbyStore::requireView(std::string_view lobbyId) const {
  // Kept in a member so that a reference can be returned, which means a second call overwrites the
  // first answer.
  lobby_answer_ = lobbyView(require(lobbyId));
  return lobby_answer_;
}

const Lobby& LobbyStore::put(Lobby lobby) {
  // Copied first because the record, and its id with it, is moved away in the same call that needs
  // the key.
  const std::string lobbyId = lobby.id;
  return Table<Lobby>(lobbies_).put(lobbyId, std::move(lobby));
}

void LobbyStore::erase(std::string_view lobbyId) {
  lobbyLaunches_.erase(lobbyId);
  lobbies_.erase(lobbyId);
}

void LobbyStore::putLaunch(std::string_view lobbyId, LobbyLaunch launch) {
  Table<LobbyLaunch>(lobbyLaunches_).put(lobbyId, std::move(launch));
}

json::object LobbyStore::launchForUser(std::string_view lobbyId, std::string_view userId) const {
  const Lobby& lobby = require(lobbyId);
  if (lobby.status == "completed") throw ServiceError("Lobby is completed.");
  const LobbyLaunch* launch = findLaunch(lobbyId);
  if (!launch) throw ServiceError("Lobby has not launched yet.");
  for (const json::value& d : launch->launchTokens) {
    const json::object* descriptor = d.if_object();
    // Descriptors that are not objects are skipped, and the first one naming the user is answered.
    if (descriptor && textMember(*descriptor, "userId") == userId) {
      return json::object{{"match", launch->match}, {"launchToken", *descriptor}};
    }
  }
  throw ServiceError("No launch token for this user.");
}

bool LobbyStore::inFormingLobby(std::string_view userId) const {
  for (const auto& key : formingLobbiesByMember_.keys(userId)) {
    const Lobby* lobby = find(key);
    if (lobby && lobby->status == "forming" && lobby->hasMember(userId)) return true;
  }
  return false;
}

void LobbyStore::closeHeroRoomsOf(std::string_view hostUserId) {
  Table<Lobby> table(lobbies_);
  // Closing a room drops it from this lookup, so the loop runs over the list of keys that was
  // taken before the first change.
  for (const std::string& key : openHeroRoomsByHost_.keys(hostUserId)) {
    Lobby& closed = *table.edit(key);
    closed.status = "completed";
    // lobbyTimestamp reads `updatedAt` first, so this moves the room to its closing time in the
    // completed lookup.
    closed.updatedAt = formatTimestamp(clock_());
    lobbyLaunches_.erase(key);
  }
}

std::vector<std::string> LobbyStore::completedBefore(std::int64_t cutoff, std::size_t most) const {
  std::vector<std::string> keys;
  // Runs from the oldest and stops at the first lobby that is too recent, since those after it are
  // no older. With times 100, 200 and 300 and a cutoff of 250 it answers two keys. A time equal to
  // the cutoff is not included.
  completedLobbies_.visit(kDone, [&](const std::string& key) {
    const Lobby* lobby = find(key);
    if (!lobby || lobbyTimestamp(*lobby) >= cutoff || keys.size() >= most) return false;
    keys.push_back(key);
    return true;
  });
  return keys;
}

void LobbyStore::rewriteAsJson(std::string_view lobbyId,
                               const std::function<bool(json::value&)>& change) {
  for (Collection* c : {&lobbies_, &lobbyLaunches_}) {
    json::value scratch;
    const json::value* stored = c->read(lobbyId, scratch);
    if (!stored) continue;
    // `change` works on a copy, so a false answer leaves the stored record untouched whatever it
    // did to the value.
    json::value copy = *stored;
    if (change(copy)) c->put(lobbyId, std::move(copy));
  }
}

void LobbyStore::indexesToWarm(std::vector<TagIndex*>& tagIndexes,
                               std::vector<std::function<void()>>& others) const {
  tagIndexes.insert(tagIndexes.end(),
                    {&formingLobbiesByMember_, &lobbiesByMember_, &openHeroRoomsByHost_});
  others.emplace_back([this] { completedLobbies_.warm(); });
}

}  // namespace tovek::store
