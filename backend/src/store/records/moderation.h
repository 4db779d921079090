// Records of moderation: blocks between players and player reports.
#pragma once

#include <optional>
#include <string>

#include <boost/describe/class.hpp>

#include "store/records/record.h"

namespace tovek::store::records {

// One player blocking another: one record per (blocker, blocked) pair.
struct PlayerBlock : Record<PlayerBlock> {
  std::string id;
  std::string blockerId;
  std::string blockedId;
  std::string createdAt;
};
BOOST_DESCRIBE_STRUCT(PlayerBlock, (), (id, blockerId, blockedId, createdAt))

// A player's report of another, "open" until an operator resolves it.
struct PlayerReport : Record<PlayerReport> {
  std::string id;
  std::string reporterId;
  std::string reportedUserId;
  std::string reason;
  Nullable<std::string> message;  // the reporter's words
  Nullable<std::string> messageId;
  Nullable<std::string> matchId;
  std::string createdAt;
  std::string status;  // "open" or "resolved"
  std::optional<std::string> resolvedAt;
  std::optional<std::string> resolvedBy;
  std::optional<std::string> resolution;
};
BOOST_DESCRIBE_STRUCT(PlayerReport, (),
                      (id, reporterId, reportedUserId, reason, message, messageId, matchId,
                       createdAt, status, resolvedAt, resolvedBy, resolution))

}  // namespace tovek::store::records
