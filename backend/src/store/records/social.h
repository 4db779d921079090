// Records of the social features: friendships, chat threads and chat messages.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <boost/describe/class.hpp>
#include <boost/json/value.hpp>

#include "store/records/record.h"

namespace tovek::store::records {

// A friend request between two users; "pending" until the addressee accepts ("accepted").
struct Friendship : Record<Friendship> {
  std::string id;
  std::string requesterId;
  std::string addresseeId;
  std::string status;
};
BOOST_DESCRIBE_STRUCT(Friendship, (), (id, requesterId, addresseeId, status))

// A chat thread: the global one, one per lobby (`lobbyId`, members following the lobby's), or a
// direct-message thread between two friends (`memberIds` in id order).
struct ChatThread : Record<ChatThread> {
  std::string id;
  std::string type;  // "global", "lobby" or "dm"
  std::string title;
  std::vector<std::string> memberIds;
  std::optional<std::string> lobbyId;  // lobby threads only
  std::string createdAt;               // ISO-8601 UTC
  std::string updatedAt;               // the last message's time, else createdAt
};
BOOST_DESCRIBE_STRUCT(ChatThread, (), (id, type, title, memberIds, lobbyId, createdAt, updatedAt))

// A message of a thread. The sender's name is copied from his user record as it was then
// (whatever kind of value that held), and becomes "Deleted player" when his account goes.
struct ChatMessage : Record<ChatMessage> {
  std::string id;
  std::string threadId;
  std::string senderId;
  boost::json::value senderDisplayName;
  std::string body;
  std::string createdAt;  // ISO-8601 UTC
};
BOOST_DESCRIBE_STRUCT(ChatMessage, (), (id, threadId, senderId, senderDisplayName, body, createdAt))

}  // namespace tovek::store::records
