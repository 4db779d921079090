// Friendships: requests, acceptance (also by a crossing request) and removal by either user.
#include <boost/json.hpp>

#include "domain/accounts.h"
#include "domain/errors.h"
#include "store/records/social.h"
#include "store/store_indexes.h"
#include "store/table.h"
#include "store/tovek_store.h"
#include "store/records/accounts.h"

namespace tovek::store {

namespace json = boost::json;

namespace {

void requireUserRecord(const AccountStore& accounts, std::string_view userId) {
  if (!accounts.find(userId)) throw ServiceError(ErrorCode::NotFound, "Unknown user.");
}

}  // namespace

// The friendship as `viewerId` sees it: direction and the other user's public profile.
static json::object friendSummary(const TovekStore& store, const records::Friendship& friendship,
                                  std::string_view viewerId) {
  const std::string_view requester = friendship.requesterId;
  const std::string_view addressee = friendship.addresseeId;
  const std::string_view status = friendship.status;
  const std::string_view direction =
      status == "accepted" ? "mutual" : (requester == viewerId ? "outgoing" : "incoming");
  const std::string_view other = requester == viewerId ? addressee : requester;
  return json::object{{"id", friendship.id},
                      {"status", status},
                      {"direction", direction},
                      {"user", store.publicUser(other)}};
}

const records::Friendship& TovekStore::requireFriendship(std::string_view friendshipId) const {
  const records::Friendship* friendship = ConstTable<records::Friendship>(friendships).find(friendshipId);
  if (!friendship) throw ServiceError(ErrorCode::NotFound, "Unknown friendship.");
  return *friendship;
}

json::array TovekStore::friendList(std::string_view userId) const {
  requireUserRecord(accounts_, userId);
  json::array out;
  for (const auto& key : indexes().friendshipsByUser.keys(userId)) {
    const records::Friendship* friendship = ConstTable<records::Friendship>(friendships).find(key);
    if (!friendship) continue;
    const std::string_view requester = friendship->requesterId;
    const std::string_view addressee = friendship->addresseeId;
    if (requester != userId && addressee != userId) continue;
    // A friendship whose other side names no user (a record gone, say) shows nothing rather
    // than failing the whole list.
    if (!accounts_.contains(requester == userId ? addressee : requester)) continue;
    out.emplace_back(friendSummary(*this, *friendship, userId));
  }
  return out;
}

json::object TovekStore::createFriendRequest(std::string_view requesterId,
                                             std::string_view addresseeId) {
  requireUserRecord(accounts_, requesterId);
  requireUserRecord(accounts_, addresseeId);
  if (requesterId == addresseeId) throw ServiceError("You cannot add yourself as a friend.");
  if (domain::isDeletedUser(accounts_.require(addresseeId)))
    throw ServiceError(ErrorCode::NotFound, "Unknown user.");
  if (blockedEitherWay(requesterId, addresseeId)) {
    throw ServiceError("You cannot add this player as a friend.");
  }
  // The pair's friendships are among the requester's, in the same order.
  Table<records::Friendship> table(friendships);
  for (const auto& key : indexes().friendshipsByUser.keys(requesterId)) {
    const records::Friendship* existing = table.find(key);
    if (!existing) continue;
    const std::string_view from = existing->requesterId;
    const std::string_view to = existing->addresseeId;
    const bool samePair =
        (from == requesterId && to == addresseeId) || (from == addresseeId && to == requesterId);
    if (!samePair) continue;
    if (existing->status == "pending" && from == addresseeId) {
      // Two crossing requests make a friendship.
      records::Friendship& accepted = *table.edit(key);
      accepted.status = "accepted";
      return friendSummary(*this, accepted, requesterId);
    }
    return friendSummary(*this, *existing, requesterId);
  }
  const std::string friendshipId = id("frn");
  records::Friendship friendship;
  friendship.id = friendshipId;
  friendship.requesterId = requesterId;
  friendship.addresseeId = addresseeId;
  friendship.status = "pending";
  return friendSummary(*this, table.put(friendshipId, std::move(friendship)), requesterId);
}

json::object TovekStore::acceptFriendRequest(std::string_view friendshipId, std::string_view userId) {
  const records::Friendship& friendship = requireFriendship(friendshipId);
  if (friendship.addresseeId != userId) {
    throw ServiceError("Only the requested player can accept this friend request.");
  }
  if (friendship.status != "pending") throw ServiceError("Friend request is not pending.");
  records::Friendship& accepted = *Table<records::Friendship>(friendships).edit(friendshipId);
  accepted.status = "accepted";
  return friendSummary(*this, accepted, userId);
}

json::object TovekStore::removeFriendship(std::string_view friendshipId, std::string_view userId) {
  const records::Friendship& friendship = requireFriendship(friendshipId);
  if (friendship.requesterId != userId && friendship.addresseeId != userId) {
    throw ServiceError("Friendship does not belong to this user.");
  }
  // Direct-message threads between the two stay, with their messages.
  friendships.erase(friendshipId);
  return json::object{{"ok", true}};
}

}  // namespace tovek::store
