// Records of one collection grouped under tags, like TagIndex, but each group kept in an order
// worked out from the records (newest completion first, oldest message first, ...): a sort text
// per record, then the collection's order among equal texts. A view that answers the first N of
// such an order visits N records instead of sorting the whole collection.
//
// Kept up to date the way TagIndex is: it watches its collection and, on the next query, rebuilds
// after the collection was replaced (restore), else tags and sorts again only the records changed
// since (by operations or undone ones).
//
// Not thread-safe, like the store it belongs to.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <boost/json/value.hpp>

#include "store/collection.h"

namespace tovek::store {

class SortedTagIndex final : private CollectionWatcher {
 public:
  // Brings the index up to date now instead of on the next query (after a restore, the first
  // query would rebuild it over the whole collection).
  void warm() { refresh(); }

  // Appends the tags of one record to `tags` (none: the record is left out) and sets its sort
  // text. Must depend on the record alone; a tag named twice counts once.
  using Tagger = void (*)(const boost::json::value& record, std::vector<std::string>& tags,
                          std::string& sortText);
  enum class Direction { Ascending, Descending };  // of the sort text; ties in collection order

  SortedTagIndex(Collection& collection, Tagger tagger, Direction direction);
  // The same over a typed collection (see Collection::setTyped).
  using TypedTagger = void (*)(const records::TypedRecord& record, std::vector<std::string>& tags,
                               std::string& sortText);
  SortedTagIndex(Collection& collection, TypedTagger tagger, Direction direction);
  ~SortedTagIndex();
  SortedTagIndex(const SortedTagIndex&) = delete;
  SortedTagIndex& operator=(const SortedTagIndex&) = delete;

  // Calls `visit(key)` for the records tagged `tag` in order (from the last one backwards with
  // visitBackward) while it returns true. The collection must not change during the walk.
  template <class F>
  void visit(std::string_view tag, F&& visit);
  template <class F>
  void visitBackward(std::string_view tag, F&& visit);
  // The keys of the records tagged `tag`, in order.
  std::vector<std::string> keys(std::string_view tag);

  // An integer as a sort text that orders like the integer.
  static std::string orderedText(std::int64_t value);

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  // As TagIndex, the index names the collection's entries (their keys are not copied) and lets
  // go of an entry as soon as the collection reports it changed.
  struct Tagged;
  struct Before {
    bool descending;
    bool operator()(const Tagged* a, const Tagged* b) const;  // sort text, then position
  };
  using Group = std::set<const Tagged*, Before>;
  using Groups = std::unordered_map<std::string, Group, Hash, std::equal_to<>>;
  struct Tagged {
    const Collection::Entry* entry;
    std::string sortText;
    std::vector<Groups::value_type*> groups;  // those of its tags (nodes stay put)
  };

  void keyChanged(std::string_view key) override;
  void allChanged() override;
  void refresh();
  void add(const Collection::Entry& entry);
  void remove(std::string_view key);
  const Group* group(std::string_view tag);

  Collection& collection_;
  Tagger tagger_ = nullptr;
  TypedTagger typed_tagger_ = nullptr;
  Before before_;
  bool stale_all_ = true;  // built on first use
  std::unordered_set<std::string, Hash, std::equal_to<>> stale_;
  // Keys are views of the keys of the entries; the values stay put (the groups point at them).
  std::unordered_map<std::string_view, Tagged, Hash, std::equal_to<>> tagged_;
  Groups groups_;
  std::vector<std::string> scratch_;
};

// --- implementation ---------------------------------------------------------------------------

inline SortedTagIndex::SortedTagIndex(Collection& collection, Tagger tagger, Direction direction)
    : collection_(collection), tagger_(tagger), before_{direction == Direction::Descending} {
  collection_.watch(*this);
}

inline SortedTagIndex::SortedTagIndex(Collection& collection, TypedTagger tagger,
                                      Direction direction)
    : collection_(collection), typed_tagger_(tagger), before_{direction == Direction::Descending} {
  collection_.watch(*this);
}

inline SortedTagIndex::~SortedTagIndex() { collection_.unwatch(*this); }

inline std::string SortedTagIndex::orderedText(std::int64_t value) {
  // Big-endian with the sign bit flipped: byte order equals numeric order.
  const auto bits = static_cast<std::uint64_t>(value) ^ (std::uint64_t{1} << 63);
  std::string out(8, '\0');
  for (std::size_t i = 0; i < 8; ++i) out[i] = static_cast<char>(bits >> (56 - 8 * i));
  return out;
}

inline bool SortedTagIndex::Before::operator()(const Tagged* a, const Tagged* b) const {
  if (a->sortText != b->sortText) {
    return descending ? a->sortText > b->sortText : a->sortText < b->sortText;
  }
  return a->entry->position < b->entry->position;
}

// The record leaves the index at once: the entry may be gone by the next query.
inline void SortedTagIndex::keyChanged(std::string_view key) {
  if (stale_all_) return;
  remove(key);
  stale_.emplace(key);
}

inline void SortedTagIndex::allChanged() {
  stale_all_ = true;
  stale_.clear();
  groups_.clear();
  tagged_.clear();
}

inline void SortedTagIndex::refresh() {
  if (stale_all_) {
    stale_all_ = false;
    stale_.clear();
    tagged_.clear();
    groups_.clear();
    for (const auto& entry : collection_) add(entry);
    return;
  }
  for (const std::string& key : stale_) {
    if (const Collection::Entry* entry = collection_.findEntry(key)) add(*entry);
  }
  stale_.clear();
}

inline void SortedTagIndex::add(const Collection::Entry& entry) {
  scratch_.clear();
  std::string sortText;
  if (entry.isTyped()) {
    std::unique_ptr<records::TypedRecord> unpacked;  // a packed record is not kept decoded
    typed_tagger_(*entry.readTyped(unpacked), scratch_, sortText);
  } else {
    boost::json::value unpacked;  // a packed record is read without keeping it decoded
    tagger_(entry.readRecord(unpacked), scratch_, sortText);
  }
  if (scratch_.empty()) return;
  std::sort(scratch_.begin(), scratch_.end());
  scratch_.erase(std::unique(scratch_.begin(), scratch_.end()), scratch_.end());
  Tagged& tagged =
      tagged_.emplace(entry.key, Tagged{&entry, std::move(sortText), {}}).first->second;
  tagged.groups.reserve(scratch_.size());
  for (const std::string& tag : scratch_) {
    auto it = groups_.find(tag);
    if (it == groups_.end()) it = groups_.emplace(tag, Group(before_)).first;
    it->second.insert(&tagged);
    tagged.groups.push_back(&*it);
  }
}

inline void SortedTagIndex::remove(std::string_view key) {
  auto found = tagged_.find(key);
  if (found == tagged_.end()) return;
  for (Groups::value_type* group : found->second.groups) {
    group->second.erase(&found->second);
    if (group->second.empty()) groups_.erase(groups_.find(group->first));
  }
  tagged_.erase(found);
}

inline const SortedTagIndex::Group* SortedTagIndex::group(std::string_view tag) {
  refresh();
  auto it = groups_.find(tag);
  return it == groups_.end() ? nullptr : &it->second;
}

template <class F>
void SortedTagIndex::visit(std::string_view tag, F&& visit) {
  if (const Group* g = group(tag)) {
    for (const Tagged* tagged : *g) {
      if (!visit(tagged->entry->key)) return;
    }
  }
}

template <class F>
void SortedTagIndex::visitBackward(std::string_view tag, F&& visit) {
  if (const Group* g = group(tag)) {
    for (auto it = g->rbegin(); it != g->rend(); ++it) {
      if (!visit((*it)->entry->key)) return;
    }
  }
}

inline std::vector<std::string> SortedTagIndex::keys(std::string_view tag) {
  std::vector<std::string> out;
  visit(tag, [&](const std::string& key) {
    out.push_back(key);
    return true;
  });
  return out;
}

}  // namespace tovek::store
