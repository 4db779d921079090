// Records of moderation: blocks between players.
#pragma once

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

}  // namespace tovek::store::records
