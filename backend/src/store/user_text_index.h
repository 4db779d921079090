// The lower-cased display name and e-mail address of every user, in store order, for the text
// searches over users (a part of a name or address anywhere in it). A search walks this compact
// table, one row of two short texts per user, instead of the user records: no JSON lookups and no
// lower-casing per user and search. A text search for any part of a name cannot skip users the
// way a prefix search could, but the searches stop at their few results and the walk over plain
// texts costs little per user (see the notes in the commit that added it).
//
// Watches `users` and brings itself up to date on the next query, like TagIndex: rebuilt after the
// collection was replaced, else only the users changed since the last query are written again.
// Implemented in profiles.cpp. Not thread-safe, like the store.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "store/collection.h"

namespace tovek::store {

class UserTextIndex final : private CollectionWatcher {
 public:
  explicit UserTextIndex(Collection& users);
  ~UserTextIndex();
  UserTextIndex(const UserTextIndex&) = delete;
  UserTextIndex& operator=(const UserTextIndex&) = delete;

  // Calls `visit(userId)` in store order for every user record that is an object and whose
  // lower-cased display name contains `needle` (also its lower-cased address, with `addresses`),
  // while it returns true. An empty needle is found in every such user. The users must not change
  // during the walk.
  template <class F>
  void find(std::string_view needle, bool addresses, F&& visit);

 private:
  struct Row {
    std::uint64_t position = 0;
    std::string userId;
    std::string name;     // lower-cased; empty without a text `displayName`
    std::string address;  // lower-cased; empty without a text `email`
  };
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };

  void keyChanged(std::string_view key) override;
  void allChanged() override;
  void refresh();
  // Fills `row` from the user's record; false when the record is no object (no row).
  static bool rowOf(const Collection::Entry& user, Row& row);
  static bool holds(std::string_view text, std::string_view needle);

  Collection& users_;
  bool stale_all_ = true;  // built on first use
  std::unordered_set<std::string, Hash, std::equal_to<>> stale_;
  std::vector<Row> rows_;  // by position
  std::unordered_map<std::string, std::uint64_t, Hash, std::equal_to<>> positions_;
};

template <class F>
void UserTextIndex::find(std::string_view needle, bool addresses, F&& visit) {
  refresh();
  for (const Row& row : rows_) {
    if (holds(row.name, needle) || (addresses && holds(row.address, needle))) {
      if (!visit(row.userId)) return;
    }
  }
}

}  // namespace tovek::store
