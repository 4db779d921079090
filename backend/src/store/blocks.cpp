// Blocking players and lobby privacy.
//
// A block is one record per (blocker, blocked) pair in `playerBlocks`. It ends any friendship of
// the pair; while it stands, neither can befriend the other, the blocked player cannot write in
// the pair's direct-message thread nor join the blocker's lobbies, and the blocker's reads of any
// thread leave the blocked player's messages out.
#include <algorithm>
#include <boost/json.hpp>

#include "domain/accounts.h"
#include "domain/errors.h"
#include "store/account_control_indexes.h"
#include "store/account_records.h"
#include "store/records/social.h"
#include "store/store_indexes.h"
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

std::vector<std::string> TovekStore::blockedIdsOf(std::string_view blockerId) const {
  std::vector<std::string> out;
  for (const auto& key :
       controlIndexes().blocksByUser.keys(AccountControlIndexes::blockerTag(blockerId))) {
    const auto* b = ConstTable<records::PlayerBlock>(playerBlocks).find(key);
    if (b) out.push_back(b->blockedId);
  }
  return out;
}

bool TovekStore::hasBlocked(std::string_view blockerId, std::string_view blockedId) const {
  const auto ids = blockedIdsOf(blockerId);
  return std::find(ids.begin(), ids.end(), blockedId) != ids.end();
}

bool TovekStore::blockedEitherWay(std::string_view a, std::string_view b) const {
  return hasBlocked(a, b) || hasBlocked(b, a);
}

json::array TovekStore::blockedPlayers(std::string_view blockerId) const {
  accounts_.require(blockerId);
  json::array out;
  for (const auto& key :
       controlIndexes().blocksByUser.keys(AccountControlIndexes::blockerTag(blockerId))) {
    const auto* b = ConstTable<records::PlayerBlock>(playerBlocks).find(key);
    if (!b || !accounts_.contains(b->blockedId)) continue;
    out.push_back(blockView(b->id, *b, publicUser(b->blockedId)));
  }
  return out;
}

json::object TovekStore::blockPlayer(std::string_view blockerId, std::string_view blockedId) {
  requireLivingUser(*this, blockerId);
  requireLivingUser(*this, blockedId);
  if (blockerId == blockedId) throw ServiceError("You cannot block yourself.");
  // Blocking ends the friendship (or request) of the pair, whoever sent it.
  Table<records::Friendship> friendshipTable(friendships);
  for (const auto& key : indexes().friendshipsByUser.keys(blockerId)) {
    const records::Friendship* friendship = friendshipTable.find(key);
    if (!friendship) continue;
    if (friendship->requesterId == blockedId || friendship->addresseeId == blockedId) {
      friendshipTable.erase(key);
    }
  }
  for (const auto& key :
       controlIndexes().blocksByUser.keys(AccountControlIndexes::blockerTag(blockerId))) {
    const auto* b = ConstTable<records::PlayerBlock>(playerBlocks).find(key);
    if (b && b->blockedId == blockedId) return blockView(key, *b, publicUser(blockedId));
  }
  const std::string id = TovekStore::id("block");
  const std::string createdAt = now();
  records::PlayerBlock block;
  block.id = id;
  block.blockerId = blockerId;
  block.blockedId = blockedId;
  block.createdAt = createdAt;
  const auto& stored = Table<records::PlayerBlock>(playerBlocks).put(id, std::move(block));
  return blockView(id, stored, publicUser(blockedId));
}

json::object TovekStore::unblockPlayer(std::string_view blockerId, std::string_view blockedId) {
  accounts_.require(blockerId);
  for (const auto& key :
       controlIndexes().blocksByUser.keys(AccountControlIndexes::blockerTag(blockerId))) {
    const auto* b = ConstTable<records::PlayerBlock>(playerBlocks).find(key);
    if (b && b->blockedId == blockedId) {
      playerBlocks.erase(key);
      return json::object{{"ok", true}};
    }
  }
  throw ServiceError(ErrorCode::NotFound, "Unknown block.");
}

// --- lobby privacy ------------------------------------------------------------------------------

namespace {

bool isAcceptedFriend(const Collection& friendships, TagIndex& byUser, std::string_view a,
                      std::string_view b) {
  for (const auto& key : byUser.keys(a)) {
    const records::Friendship* friendship = ConstTable<records::Friendship>(friendships).find(key);
    if (!friendship || friendship->status != "accepted") continue;
    if (friendship->requesterId == b || friendship->addresseeId == b) return true;
  }
  return false;
}

}  // namespace

bool TovekStore::lobbyListedTo(const records::Lobby& lobby,
                               const std::optional<std::string>& viewer) const {
  const std::string_view privacy = lobby.privacy;
  if (privacy != "private" && privacy != "friends") return true;
  if (!viewer) return false;
  if (isMember(lobby, *viewer)) return true;
  if (privacy == "private") return false;
  const std::string& host = lobby.hostUserId;
  return isAcceptedFriend(friendships, indexes().friendshipsByUser, host, *viewer);
}

void TovekStore::requireLobbyJoinAllowed(const records::Lobby& lobby,
                                         std::string_view userId) const {
  if (isMember(lobby, userId)) return;
  const std::string& host = lobby.hostUserId;
  if (hasBlocked(host, userId)) throw ServiceError("You cannot join this lobby.");
  if (lobby.privacy == "friends" &&
      !isAcceptedFriend(friendships, indexes().friendshipsByUser, host, userId)) {
    throw ServiceError("Only the host's friends can join this lobby.");
  }
}

}  // namespace tovek::store
