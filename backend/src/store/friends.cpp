// Friendships as players see them: requests, acceptance (also by a crossing request) and the
// friend list, with the other user's public profile. The records are social()'s.
#include <boost/json.hpp>

#include "domain/accounts.h"
#include "domain/errors.h"
#include "store/records/social.h"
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

json::array TovekStore::friendList(std::string_view userId) const {
  requireUserRecord(accounts_, userId);
  json::array out;
  for (const records::Friendship* friendship : social_.friendshipsOf(userId)) {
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
  if (social_.blockedEitherWay(requesterId, addresseeId)) {
    throw ServiceError("You cannot add this player as a friend.");
  }
  return friendSummary(*this, social_.requestFriendship(requesterId, addresseeId), requesterId);
}

json::object TovekStore::acceptFriendRequest(std::string_view friendshipId, std::string_view userId) {
  return friendSummary(*this, social_.acceptFriendship(friendshipId, userId), userId);
}

}  // namespace tovek::store
