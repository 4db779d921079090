// The lower-cased display name and e-mail address of every user, in store order, for the text
// searches over users (a part of a name or address anywhere in it, the first few in store order).
//
// Each text is also listed under every run of two and of three bytes in it: a search for two or
// more bytes walks, in store order, the users listed under the needle's rarest run of three bytes
// (of two for a two-byte needle), separately for names and addresses, and checks each, so a text
// that few or no users hold costs what those few cost. A needle of one byte walks the table of
// texts itself: it is found in many users, and the walk stops at the search's few results.
//
// Watches `users` and brings itself up to date on the next query, like TagIndex: rebuilt after the
// collection was replaced, else only the users changed since the last query are written again
// (their lists of runs only when the name or address changed). Implemented in profiles.cpp.
// Not thread-safe, like the store.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "store/collection.h"

namespace tovek::store {

class UserTextIndex final : private CollectionWatcher {
 public:
  // Brings the index up to date now instead of on the next query (after a restore, the first
  // query would rebuild it over the whole collection).
  void warm() { refresh(); }

  explicit UserTextIndex(Collection& users);
  ~UserTextIndex();
  UserTextIndex(const UserTextIndex&) = delete;
  UserTextIndex& operator=(const UserTextIndex&) = delete;

  // Calls `visit(userId)` in store order for every user record that is an object and whose
  // lower-cased display name contains `needle` (also its lower-cased address, with `addresses`),
  // while it returns true. An empty needle is found in every such user. `visit` must not change
  // the users.
  void find(std::string_view needle, bool addresses,
            const std::function<bool(const std::string& userId)>& visit);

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
  // Positions of the users holding a run, rising; four bytes each (see wide_), the lists of a
  // rebuild no longer than they need to be.
  using Postings = std::vector<std::uint32_t>;
  using Runs = std::unordered_map<std::uint32_t, Postings>;  // run of bytes (see runsOf) -> users

  void keyChanged(std::string_view key) override;
  void allChanged() override;
  void refresh();
  // Fills `row` from the user's record; false when the record is no object (no row).
  static bool rowOf(const Collection::Entry& user, Row& row);
  static bool holds(std::string_view text, std::string_view needle);
  // The distinct runs of `length` (2 or 3) bytes in `text`, each as one number.
  static std::vector<std::uint32_t> runsOf(std::string_view text, std::size_t length);
  // Lists `text` under its runs; false when `position` does not fit a posting (nothing listed).
  static bool list(Runs& runs, std::string_view text, std::uint64_t position);
  static void unlist(Runs& runs, std::string_view text, std::uint64_t position);
  // The shortest list among the needle's runs of three bytes (two for a needle of two); empty
  // when one of them is held by no one.
  static const Postings& rarest(const Runs& runs, std::string_view needle);
  const Row* rowAt(std::uint64_t position) const;

  Collection& users_;
  bool stale_all_ = true;  // built on first use
  std::unordered_set<std::string, Hash, std::equal_to<>> stale_;
  std::vector<Row> rows_;  // by position
  std::unordered_map<std::string, std::uint64_t, Hash, std::equal_to<>> positions_;
  Runs names_, addresses_;
  // A user stored at a position past 2^32 (four billion users added while the service ran) is
  // listed under no run: from then on the runs are left unused and a search walks every row.
  bool wide_ = false;
};

}  // namespace tovek::store
