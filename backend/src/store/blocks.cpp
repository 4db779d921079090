// Blocking players and lobby privacy.
//
// A block is one record per (blocker, blocked) pair, kept by social(). It ends any friendship of
// the pair; while it stands, neither can befriend the other, the blocked player cannot write in
// the pair's direct-message thread nor join the blocker's lobbies, and the blocker's reads of any
// thread leave the blocked player's messages out.
#include <algorithm>
#include <boost/json.hpp>

#include "domain/accounts.h"
#include "domain/errors.h"
#include "store/account_records.h"
#include "store/records/social.h"
#include "store/records/moderation.h"
#include "store/table.h"
#include "store/tovek_store.h"
#include "store/records/accounts.h"

namespace tovek::store {

namespace json = boost::json;

namespace {

const records::User& requireLivingUser(const TovekStore& store, std::string_view userId) {
  const auto& user = store.accounts().require(userId);
  if (domain::isDeletedUser(user))
    throw ServiceError(ErrorCode::NotFound, std::string(kUnknownUser));
  return user;
}

bool isMember(const records::Lobby& lobby, std::string_view userId) { return lobby.hasMember(userId); }

// A block as its blocker sees it: `id` is the block's key.
json::object blockView(std::string_view id, const records::PlayerBlock& block,
                       json::object blockedUser) {
  return json::object{{"id", id}, {"createdAt", block.createdAt}, {"user", std::move(blockedUser)}};
}

}  // namespace

json::array TovekStore::blockedPlayers(std::string_view blockerId) const {
  accounts_.require(blockerId);
  json::array out;
  for (const records::PlayerBlock* b : social_.blocksBy(blockerId)) {
    if (!accounts_.contains(b->blockedId)) continue;
    out.push_back(blockView(b->id, *b, publicUser(b->blockedId)));
  }
  return out;
}

json::object TovekStore::blockPlayer(std::string_view blockerId, std::string_view blockedId) {
  requireLivingUser(*this, blockerId);
  requireLivingUser(*this, blockedId);
  if (blockerId == blockedId) throw ServiceError("You cannot block yourself.");
  // Blocking ends the friendship (or request) of the pair, whoever sent it.
  const auto [key, block] = social_.block(blockerId, blockedId);
  return blockView(key, *block, publicUser(blockedId));
}

json::object TovekStore::unblockPlayer(std::string_view blockerId, std::string_view blockedId) {
  accounts_.require(blockerId);
  if (!social_.unblock(blockerId, blockedId)) {
    throw ServiceError(ErrorCode::NotFound, "Unknown block.");
  }
  return json::object{{"ok", true}};
}

// --- lobby privacy ------------------------------------------------------------------------------

bool TovekStore::lobbyListedTo(const records::Lobby& lobby,
                               const std::optional<std::string>& viewer) const {
  const std::string_view privacy = lobby.privacy;
  if (privacy != "private" && privacy != "friends") return true;
  if (!viewer) return false;
  if (isMember(lobby, *viewer)) return true;
  if (privacy == "private") return false;
  const std::string& host = lobby.hostUserId;
  return social_.acceptedFriends(host, *viewer);
}

void TovekStore::requireLobbyJoinAllowed(const records::Lobby& lobby,
                                         std::string_view userId) const {
  if (isMember(lobby, userId)) return;
  const std::string& host = lobby.hostUserId;
  if (social_.hasBlocked(host, userId)) throw ServiceError("You cannot join this lobby.");
  if (lobby.privacy == "friends" && !social_.acceptedFriends(host, userId)) {
    throw ServiceError("Only the host's friends can join this lobby.");
  }
}

}  // namespace tovek::store
