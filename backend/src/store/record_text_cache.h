// Text a view made from the records of one key (a user id) in one or more collections, kept
// until one of those records changes (any change, an undone one included) or a collection is
// replaced: the watcher drops it then, so a kept text is always that of the records as stored
// now. Each text carries two tags the view chooses for whatever else the text depended on (the
// UTC day, the version of a collection not keyed by the same key); a lookup with other tags finds
// nothing. At most `capacity` texts are kept, the least recently used going first.
// Not thread-safe, like the store.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <list>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "store/collection.h"

namespace tovek::store {

class RecordTextCache final : private CollectionWatcher {
 public:
  struct Text {
    std::string text;
    // Where each part of `text` ends, for texts made of several parts (one per list entry, say).
    std::vector<std::uint32_t> ends;
    std::int64_t tag = 0;
    std::uint64_t version = 0;

    std::string_view part(std::size_t i) const {
      const std::uint32_t begin = i == 0 ? 0 : ends[i - 1];
      return std::string_view(text).substr(begin, ends[i] - begin);
    }
  };

  RecordTextCache(std::initializer_list<Collection*> records, std::size_t capacity);
  ~RecordTextCache();
  RecordTextCache(const RecordTextCache&) = delete;
  RecordTextCache& operator=(const RecordTextCache&) = delete;

  // The text kept for `key` with `tag` and `version`, or null.
  const Text* find(std::string_view key, std::int64_t tag, std::uint64_t version = 0);
  // Keeps `text` for `key`. Call it only after the last change the text reflects: a change made
  // later drops it again.
  const Text& keep(std::string_view key, Text text);

  std::size_t size() const { return kept_.size(); }

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  struct Kept {
    std::string key;
    Text text;
  };
  using Order = std::list<Kept>;  // most recently used first

  void keyChanged(std::string_view key) override;
  void allChanged() override;

  std::vector<Collection*> records_;
  std::size_t capacity_;
  Order order_;
  std::unordered_map<std::string_view, Order::iterator, Hash, std::equal_to<>> kept_;
};

}  // namespace tovek::store
