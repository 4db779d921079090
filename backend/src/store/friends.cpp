// Friendships: requests, acceptance (also by a crossing request) and removal by either user.
#include <boost/json.hpp>

#include "domain/errors.h"
#include "store/store_indexes.h"
#include "store/tovek_store.h"

namespace tovek::store {

namespace json = boost::json;

namespace {

std::string_view textOf(const json::object& o, std::string_view name) {
  const json::value* v = o.if_contains(name);
  return v && v->is_string() ? std::string_view(v->get_string()) : std::string_view();
}

void requireUserRecord(const Collection& users, std::string_view userId) {
  const json::value* user = users.find(userId);
  if (!user || !user->is_object()) throw ServiceError(ErrorCode::NotFound, "Unknown user.");
}

}  // namespace

// The friendship as `viewerId` sees it: direction and the other user's public profile.
static json::object friendSummary(const TovekStore& store, const json::object& friendship,
                                  std::string_view viewerId) {
  const std::string_view requester = textOf(friendship, "requesterId");
  const std::string_view addressee = textOf(friendship, "addresseeId");
  const std::string_view status = textOf(friendship, "status");
  const std::string_view direction =
      status == "accepted" ? "mutual" : (requester == viewerId ? "outgoing" : "incoming");
  const std::string_view other = requester == viewerId ? addressee : requester;
  return json::object{{"id", textOf(friendship, "id")},
                      {"status", status},
                      {"direction", direction},
                      {"user", store.publicUser(other)}};
}

const json::object& TovekStore::requireFriendship(std::string_view friendshipId) const {
  const json::value* friendship = friendships.find(friendshipId);
  if (!friendship || !friendship->is_object())
    throw ServiceError(ErrorCode::NotFound, "Unknown friendship.");
  return friendship->get_object();
}

json::array TovekStore::friendList(std::string_view userId) const {
  requireUserRecord(users, userId);
  json::array out;
  for (const auto& key : indexes().friendshipsByUser.keys(userId)) {
    const json::value* stored = friendships.find(key);
    const json::object* friendship = stored ? stored->if_object() : nullptr;
    if (!friendship) continue;
    const std::string_view requester = textOf(*friendship, "requesterId");
    const std::string_view addressee = textOf(*friendship, "addresseeId");
    if (requester != userId && addressee != userId) continue;
    // A friendship whose other side names no user (a record gone, say) shows nothing rather
    // than failing the whole list.
    if (!users.contains(requester == userId ? addressee : requester)) continue;
    out.emplace_back(friendSummary(*this, *friendship, userId));
  }
  return out;
}

json::object TovekStore::createFriendRequest(std::string_view requesterId,
                                             std::string_view addresseeId) {
  requireUserRecord(users, requesterId);
  requireUserRecord(users, addresseeId);
  if (requesterId == addresseeId) throw ServiceError("You cannot add yourself as a friend.");
  if (isDeletedUser(requireUser(addresseeId)))
    throw ServiceError(ErrorCode::NotFound, "Unknown user.");
  if (blockedEitherWay(requesterId, addresseeId)) {
    throw ServiceError("You cannot add this player as a friend.");
  }
  // The pair's friendships are among the requester's, in the same order.
  for (const auto& key : indexes().friendshipsByUser.keys(requesterId)) {
    const json::value* stored = friendships.find(key);
    const json::object* existing = stored ? stored->if_object() : nullptr;
    if (!existing) continue;
    const std::string_view from = textOf(*existing, "requesterId");
    const std::string_view to = textOf(*existing, "addresseeId");
    const bool samePair =
        (from == requesterId && to == addresseeId) || (from == addresseeId && to == requesterId);
    if (!samePair) continue;
    if (textOf(*existing, "status") == "pending" && from == addresseeId) {
      // Two crossing requests make a friendship.
      json::object& accepted = friendships.edit(key)->as_object();
      accepted["status"] = "accepted";
      return friendSummary(*this, accepted, requesterId);
    }
    return friendSummary(*this, *existing, requesterId);
  }
  const std::string friendshipId = id("frn");
  json::object friendship{{"id", friendshipId},
                          {"requesterId", requesterId},
                          {"addresseeId", addresseeId},
                          {"status", "pending"}};
  friendships.put(friendshipId, friendship);
  return friendSummary(*this, friendship, requesterId);
}

json::object TovekStore::acceptFriendRequest(std::string_view friendshipId, std::string_view userId) {
  const json::object& friendship = requireFriendship(friendshipId);
  if (textOf(friendship, "addresseeId") != userId) {
    throw ServiceError("Only the requested player can accept this friend request.");
  }
  if (textOf(friendship, "status") != "pending") throw ServiceError("Friend request is not pending.");
  json::object& accepted = friendships.edit(friendshipId)->as_object();
  accepted["status"] = "accepted";
  return friendSummary(*this, accepted, userId);
}

json::object TovekStore::removeFriendship(std::string_view friendshipId, std::string_view userId) {
  const json::object& friendship = requireFriendship(friendshipId);
  if (textOf(friendship, "requesterId") != userId && textOf(friendship, "addresseeId") != userId) {
    throw ServiceError("Friendship does not belong to this user.");
  }
  // Direct-message threads between the two stay, with their messages.
  friendships.erase(friendshipId);
  return json::object{{"ok", true}};
}

}  // namespace tovek::store
