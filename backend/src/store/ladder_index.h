// The standings of every user in every ranked queue, kept in ladder order, so that a ladder of the
// first N players costs what N rows cost rather than a pass over every user.
//
// Order, best first: the ladder rating (the adjusted one in the adjusted view), more wins, fewer
// losses, display name (case-insensitive, then the exact text), then store order. Every user is
// ranked, with the default rating when they have none stored, as the ladder shows them.
//
// Watches `users` (names) and `userRatings` (ratings) and brings itself up to date on the next
// query, like TagIndex: rebuilt after either collection was replaced, else only the users whose
// records changed since the last query are placed again. Implemented in ladders.cpp.
// Not thread-safe, like the store.
#pragma once

#include <array>
#include <optional>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "domain/catalogue.h"
#include "store/collection.h"

namespace tovek::store {

class LadderIndex final : private CollectionWatcher {
 public:
  // Brings the index up to date now instead of on the next query (after a restore, the first
  // query would rebuild it over the whole collection).
  void warm() { refresh(); }

  LadderIndex(const Collection& users, Collection& ratings);
  ~LadderIndex();
  LadderIndex(const LadderIndex&) = delete;
  LadderIndex& operator=(const LadderIndex&) = delete;

  // Ids of the first `count` users of the ladder of `queueId` (a ranked queue id), best first.
  std::vector<std::string> top(std::string_view queueId, bool adjusted, std::size_t count);

  // The answer text of the first `count` of a ladder, kept by keepText(): null unless every user
  // it shows and the order of that ladder are as they were when it was kept. A change to a shown
  // user's record or ratings drops it, and so does any change that moves someone in that ladder
  // (a rating, a win or loss count or a name; a user added or removed). Time plays no part.
  const std::string* text(std::string_view queueId, bool adjusted, std::size_t count);
  // Keeps the text made from `shown` (what top() gave, right before). A few texts are kept.
  void keepText(std::string_view queueId, bool adjusted, std::size_t count,
                std::vector<std::string> shown, std::string text);

 private:
  static constexpr std::size_t kQueues = domain::rankedQueueIds.size();
  struct Standing {
    std::int64_t elo = 0, adjustedElo = 0, wins = 0, losses = 0;
  };
  struct Row {
    std::string userId;
    std::uint64_t position = 0;
    std::string name, lowerName;
    std::array<Standing, kQueues> standings;
  };
  struct Place {
    std::int64_t ladderElo, wins, losses;
    const Row* row;
  };
  struct Better {
    bool operator()(const Place& a, const Place& b) const;
  };
  using Ladder = std::set<Place, Better>;
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };

  void keyChanged(std::string_view key) override;
  void allChanged() override;
  void refresh();
  void place(const Collection::Entry& user);
  void unplace(std::string_view userId);
  Ladder& ladder(std::size_t queue, bool adjusted) { return ladders_[queue * 2 + (adjusted ? 1 : 0)]; }
  static std::size_t queueIndex(std::string_view queueId);

  struct KeptText {
    std::size_t queue = 0;
    bool adjusted = false;
    std::size_t count = 0;
    std::vector<std::string> shown;  // sorted
    std::string text;
  };
  static constexpr std::size_t kKeptTexts = 32;
  // Drops the texts that show `userId`, and those of every queue whose order the change of that
  // user's row (from `before` to `after`, null when absent) can have moved.
  void forgetTexts(std::string_view userId, const Row* before, const Row* after);

  const Collection& users_;
  Collection& ratings_;
  bool stale_all_ = true;  // built on first use
  std::unordered_set<std::string, Hash, std::equal_to<>> stale_;
  std::unordered_map<std::string, Row, Hash, std::equal_to<>> rows_;  // node-based: rows stay put
  std::array<Ladder, kQueues * 2> ladders_;
  std::vector<KeptText> texts_;
  std::string scratchText_;  // a packed rating list's text while it is read
};

}  // namespace tovek::store
