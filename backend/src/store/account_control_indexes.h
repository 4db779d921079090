// Lookups of account control beside the store's own (see store_indexes.h): a user's sessions
// and account codes, so that revoking, deleting and limiting visit only the records of one user
// or address. Internal to the store.
#pragma once

#include <string>
#include <string_view>

#include "store/tag_index.h"

namespace tovek::store {

class TovekStore;

struct AccountControlIndexes {
  explicit AccountControlIndexes(TovekStore& store);

  static std::string userTag(std::string_view id) { return "user:" + std::string(id); }
  static std::string addressTag(std::string_view email) { return "email:" + std::string(email); }

  TagIndex sessionsByUser;       // sessions: `userId`
  TagIndex accountCodesByOwner;  // accountCodes: userTag, addressTag
};

}  // namespace tovek::store
