// Lookups of account control beside the store's own (see store_indexes.h): a user's messages,
// blocks and reports, so that deleting and limiting visit only the records of one user. Internal
// to the store.
#pragma once

#include <string>
#include <string_view>

#include "store/tag_index.h"

namespace tovek::store {

class TovekStore;

struct AccountControlIndexes {
  explicit AccountControlIndexes(TovekStore& store);

  static std::string blockerTag(std::string_view id) { return "by:" + std::string(id); }
  static std::string blockedTag(std::string_view id) { return "of:" + std::string(id); }

  TagIndex messagesBySender;     // chatMessages: `senderId`
  TagIndex blocksByUser;         // playerBlocks: blockerTag, blockedTag
  TagIndex reportsByReporter;    // playerReports: `reporterId`
};

}  // namespace tovek::store
