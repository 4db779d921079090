// Records of moderation: blocks between players, player reports and the operators' audit trail.
#pragma once

#include <optional>
#include <string>

#include <boost/describe/class.hpp>
#include <boost/json/value.hpp>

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

// One operator action in the audit trail: who did what to which record, when and why.
struct OperatorAuditEntry : Record<OperatorAuditEntry> {
  std::string id;
  std::string at;
  std::string operator_;  // the operator's name (stored as "operator")
  std::string action;
  std::string targetType;
  std::string targetId;
  std::string reason;
  boost::json::value details;  // what the action changed; its members depend on the action
};
BOOST_DESCRIBE_STRUCT(OperatorAuditEntry, (),
                      (id, at, operator_, action, targetType, targetId, reason, details))

}  // namespace tovek::store::records
