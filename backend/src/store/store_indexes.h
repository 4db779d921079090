// The lookups the store keeps beside its collections so that an operation visits the records that
// concern it (a user's matches, the forming lobbies of a member, a thread's messages, ...)
// instead of whole collections. Each index watches its collection, so it follows every change,
// undone ones and restore included; see tag_index.h.
// Internal to the store; built by TovekStore's constructor.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "store/record_text_cache.h"
#include "store/sorted_tag_index.h"
#include "store/tag_index.h"
#include "store/user_text_index.h"

namespace tovek::store {

class TovekStore;

struct StoreIndexes {
  explicit StoreIndexes(TovekStore& store);

  // The indexes TovekStore::warmIndexes builds: the tag indexes (on a few threads at once) and
  // the others.
  void indexesToWarm(std::vector<TagIndex*>& tagIndexes,
                     std::vector<std::function<void()>>& others);

  // Tag of a user's address in `usersByAddress`: raw stored text and its normalised form.
  static std::string emailTag(std::string_view address) { return "email:" + std::string(address); }
  static std::string steamTag(std::string_view steamId) { return "steam:" + std::string(steamId); }
  TagIndex usersByAddress;         // users: emailTag (stored and normalised), steamTag
  UserTextIndex userTexts;          // users: lower-cased names and addresses in store order
  TagIndex sessionsByUser;          // sessions: `userId`
};

}  // namespace tovek::store
