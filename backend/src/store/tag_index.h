// Records of one collection grouped under tags worked out from each record (the users taking part
// in a match, the queued tickets of a queue, ...), each group in the collection's order. Lets an
// operation visit the few records that concern it instead of the whole collection.
//
// The index watches its collection and brings itself up to date on the next query: a rebuild
// after the collection was replaced (restore), else only the records changed since the last query
// (by operations or undone ones) are tagged again. Answers are therefore always those a full scan
// of the collection would give.
//
// Not thread-safe, like the store it belongs to.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <boost/json/value.hpp>

#include "store/collection.h"

namespace tovek::store {

class TagIndex final : private CollectionWatcher {
 public:
  // Brings the index up to date now instead of on the next query (after a restore, the first
  // query would rebuild it over the whole collection).
  void warm() { refresh(); }

  // Appends the tags of one record to `tags`; a tag named twice counts once. Must depend on the
  // record alone.
  using Tagger = void (*)(const boost::json::value& record, std::vector<std::string>& tags);

  TagIndex(Collection& collection, Tagger tagger);
  // The same over a typed collection (see Collection::setTyped).
  using TypedTagger = void (*)(const records::TypedRecord& record, std::vector<std::string>& tags);
  TagIndex(Collection& collection, TypedTagger tagger);
  ~TagIndex();
  TagIndex(const TagIndex&) = delete;
  TagIndex& operator=(const TagIndex&) = delete;

  // Keys of the records tagged `tag`, in collection order. A copy: the caller may change the
  // collection while going through it.
  std::vector<std::string> keys(std::string_view tag);
  // The same keys, last first, until `visit` answers false. No copy: `visit` must not change the
  // collection.
  template <typename Visit>
  void visitBackwards(std::string_view tag, Visit&& visit);
  // The first of them in collection order.
  std::optional<std::string> first(std::string_view tag);
  bool any(std::string_view tag);

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  // The records of a tag, by their place in the collection. The index names the collection's
  // entries themselves (their keys are not copied): it lets go of an entry as soon as the
  // collection reports it changed, while the entry is still there (see keyChanged).
  struct ByPosition {
    bool operator()(const Collection::Entry* a, const Collection::Entry* b) const {
      return a->position < b->position;
    }
  };
  using Group = std::set<const Collection::Entry*, ByPosition>;
  using Groups = std::unordered_map<std::string, Group, Hash, std::equal_to<>>;
  struct Tagged {
    const Collection::Entry* entry;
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
  bool stale_all_ = true;  // built on first use
  std::unordered_set<std::string, Hash, std::equal_to<>> stale_;
  // Keys are views of the keys of the entries.
  std::unordered_map<std::string_view, Tagged, Hash, std::equal_to<>> tagged_;
  Groups groups_;
  std::vector<std::string> scratch_;
};

// --- implementation ---------------------------------------------------------------------------

inline TagIndex::TagIndex(Collection& collection, Tagger tagger) : collection_(collection), tagger_(tagger) {
  collection_.watch(*this);
}

inline TagIndex::TagIndex(Collection& collection, TypedTagger tagger)
    : collection_(collection), typed_tagger_(tagger) {
  collection_.watch(*this);
}

inline TagIndex::~TagIndex() { collection_.unwatch(*this); }

// The record leaves the index at once: the entry may be gone by the next query.
inline void TagIndex::keyChanged(std::string_view key) {
  if (stale_all_) return;
  remove(key);
  stale_.emplace(key);
}

inline void TagIndex::allChanged() {
  stale_all_ = true;
  stale_.clear();
  tagged_.clear();
  groups_.clear();
}

inline void TagIndex::refresh() {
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

inline void TagIndex::add(const Collection::Entry& entry) {
  scratch_.clear();
  if (entry.isTyped()) {
    std::unique_ptr<records::TypedRecord> unpacked;  // a packed record is not kept decoded
    typed_tagger_(*entry.readTyped(unpacked), scratch_);
  } else {
    boost::json::value unpacked;  // a packed record is read without keeping it decoded
    tagger_(entry.readRecord(unpacked), scratch_);
  }
  if (scratch_.empty()) return;
  std::sort(scratch_.begin(), scratch_.end());
  scratch_.erase(std::unique(scratch_.begin(), scratch_.end()), scratch_.end());
  Tagged tagged{&entry, {}};
  tagged.groups.reserve(scratch_.size());
  for (const std::string& tag : scratch_) {
    auto it = groups_.find(tag);
    if (it == groups_.end()) it = groups_.emplace(tag, Group{}).first;
    it->second.insert(&entry);
    tagged.groups.push_back(&*it);
  }
  tagged_.emplace(entry.key, std::move(tagged));
}

inline void TagIndex::remove(std::string_view key) {
  auto found = tagged_.find(key);
  if (found == tagged_.end()) return;
  for (Groups::value_type* group : found->second.groups) {
    group->second.erase(found->second.entry);
    if (group->second.empty()) groups_.erase(groups_.find(group->first));
  }
  tagged_.erase(found);
}

inline const TagIndex::Group* TagIndex::group(std::string_view tag) {
  refresh();
  auto it = groups_.find(tag);
  return it == groups_.end() ? nullptr : &it->second;
}

inline std::vector<std::string> TagIndex::keys(std::string_view tag) {
  std::vector<std::string> out;
  if (const Group* g = group(tag)) {
    out.reserve(g->size());
    for (const Collection::Entry* e : *g) out.push_back(e->key);
  }
  return out;
}

template <typename Visit>
void TagIndex::visitBackwards(std::string_view tag, Visit&& visit) {
  const Group* g = group(tag);
  if (!g) return;
  for (auto it = g->rbegin(); it != g->rend(); ++it) {
    if (!visit((*it)->key)) return;
  }
}

inline std::optional<std::string> TagIndex::first(std::string_view tag) {
  const Group* g = group(tag);
  if (!g || g->empty()) return std::nullopt;
  return (*g->begin())->key;
}

inline bool TagIndex::any(std::string_view tag) {
  const Group* g = group(tag);
  return g && !g->empty();
}

}  // namespace tovek::store
