// LobbyStore: the custom lobbies (Hero Survival rooms are lobbies too) and the launches of those
// that started, with the lookups kept over them: the lobbies a user is a member of, those still
// forming, each host's open Hero Survival rooms and the completed lobbies in the order retention
// removes them. Every change goes through its collections, so the undo log of the open unit, the
// change journal and the lookups follow it. Operations that need other records too (a user's
// name, faction access, a match reservation) are the store's and use these methods.
//
// Threading: not safe for concurrent use. One thread at a time, like the store it belongs to.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "store/collection.h"
#include "store/records/lobbies.h"
#include "store/sorted_tag_index.h"
#include "store/table.h"
#include "store/tag_index.h"
#include "store/undo_log.h"

namespace tovek::store {

using Clock = std::function<std::int64_t()>;  // as in tovek_store.h

class LobbyStore {
 public:
  // `undo`: the store's slot of the open unit's undo log; `clock`: the store's clock.
  LobbyStore(UndoLog* const* undo, const Clock& clock);
  LobbyStore(const LobbyStore&) = delete;
  LobbyStore& operator=(const LobbyStore&) = delete;

  // --- lobbies --------------------------------------------------------------------------------
  const records::Lobby* find(std::string_view lobbyId) const {
    return ConstTable<records::Lobby>(lobbies_).find(lobbyId);
  }
  // The stored lobby; throws "Unknown lobby." (not found) when there is none.
  const records::Lobby& require(std::string_view lobbyId) const;
  // The lobby as answered (see lobbyView), valid until the next call; refuses as require().
  const boost::json::object& requireView(std::string_view lobbyId) const;
  std::size_t size() const { return lobbies_.size(); }
  // Calls `visit(lobby)` for every lobby in store order. Nothing may change the lobbies meanwhile.
  template <class F>
  void forEach(F&& visit) const {
    for (const auto& entry : lobbies_) visit(ConstTable<records::Lobby>::of(entry));
  }
  // Stores `lobby` under its id (in place of one stored there); answers the stored record.
  const records::Lobby& put(records::Lobby lobby);
  // Write access to a stored lobby; null when there is none. Finish changing it before running
  // any other store operation (see Collection::edit).
  records::Lobby* edit(std::string_view lobbyId) { return Table<records::Lobby>(lobbies_).edit(lobbyId); }
  // Removes the lobby and its launch.
  void erase(std::string_view lobbyId);

  // --- launches -------------------------------------------------------------------------------
  const records::LobbyLaunch* findLaunch(std::string_view lobbyId) const {
    return ConstTable<records::LobbyLaunch>(lobbyLaunches_).find(lobbyId);
  }
  void putLaunch(std::string_view lobbyId, records::LobbyLaunch launch);
  // {match, launchToken}: the user's descriptor of the lobby's launch ("Lobby is completed.",
  // "Lobby has not launched yet.", "No launch token for this user.").
  boost::json::object launchForUser(std::string_view lobbyId, std::string_view userId) const;

  // --- lookups --------------------------------------------------------------------------------
  // Ids of the lobbies that list `userId` among their members, in store order (a copy).
  std::vector<std::string> lobbiesOf(std::string_view userId) const {
    return lobbiesByMember_.keys(userId);
  }
  // Whether the user is a member of a lobby still forming.
  bool inFormingLobby(std::string_view userId) const;
  // Completes every open Hero Survival room of the host (`updatedAt` now: retention counts from
  // there) and removes their launches: a host has one room open at a time.
  void closeHeroRoomsOf(std::string_view hostUserId);
  // Ids of completed lobbies whose time (lobbyTimestamp) is before `cutoff`, the longest ended
  // first, at most `most`.
  std::vector<std::string> completedBefore(std::int64_t cutoff, std::size_t most) const;

  // --- generic passes ---------------------------------------------------------------------------
  // Gives `change` the JSON of the lobby and then of its launch, each written back (and decoded
  // again) only when `change` answers true: for passes that treat records of every kind alike,
  // such as removing a deleted player's name.
  void rewriteAsJson(std::string_view lobbyId, const std::function<bool(boost::json::value&)>& change);
  // The lookups to build before requests come (see TovekStore::warmIndexes): the tag indexes,
  // which may be built on several threads at once, and the others.
  void indexesToWarm(std::vector<TagIndex*>& tagIndexes,
                     std::vector<std::function<void()>>& others) const;

 private:
  friend struct StoredCollections;  // persistence's one way in (store/stored_collections.h)

  const Clock& clock_;
  Collection lobbies_;
  Collection lobbyLaunches_;
  // Queries bring the lookups up to date, so const reads use them too.
  mutable TagIndex formingLobbiesByMember_;  // lobbies while forming: the user ids of `members`
  mutable TagIndex lobbiesByMember_;         // lobbies: the `userId` of each member
  mutable TagIndex openHeroRoomsByHost_;     // Hero Survival lobbies not completed: `hostUserId`
  // Completed lobbies under kDone, the longest ended first (by lobbyTimestamp).
  mutable SortedTagIndex completedLobbies_;
  mutable boost::json::object lobby_answer_;  // the last answer of requireView
};

}  // namespace tovek::store
