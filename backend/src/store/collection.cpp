#include "store/collection.h"

#include <algorithm>
#include <memory>

namespace tovek::store {

const boost::json::value* Collection::find(std::string_view key) const {
  auto it = index_.find(key);
  return it == index_.end() ? nullptr : &it->second->record;
}

const Collection::Entry* Collection::findEntry(std::string_view key) const {
  auto it = index_.find(key);
  return it == index_.end() ? nullptr : &*it->second;
}

boost::json::value* Collection::edit(std::string_view key) {
  auto it = index_.find(key);
  if (it == index_.end()) return nullptr;
  auto node = it->second;
  if (Journal* j = journal()) {
    j->record([this, node, before = node->record]() mutable {
      node->record = std::move(before);
      node->snapshot_text.clear();
      changed(node->key);
    });
  }
  node->snapshot_text.clear();
  changed(node->key);
  return &node->record;
}

boost::json::value& Collection::put(std::string_view key, boost::json::value record) {
  auto it = index_.find(key);
  if (it != index_.end()) {
    auto node = it->second;
    if (Journal* j = journal()) {
      j->record([this, node, before = std::move(node->record)]() mutable {
        node->record = std::move(before);
        node->snapshot_text.clear();
        changed(node->key);
      });
    }
    node->record = std::move(record);
    node->snapshot_text.clear();
    changed(node->key);
    return node->record;
  }
  entries_.push_back(Entry{std::string(key), std::move(record), {}, next_position_++});
  auto node = std::prev(entries_.end());
  index_.emplace(node->key, node);
  if (Journal* j = journal()) {
    j->record([this, node] {
      index_.erase(std::string_view(node->key));
      const std::string removed = std::move(node->key);
      entries_.erase(node);
      changed(removed);
    });
  }
  changed(node->key);
  return node->record;
}

bool Collection::erase(std::string_view key) {
  auto it = index_.find(key);
  if (it == index_.end()) return false;
  auto node = it->second;
  index_.erase(it);
  if (Journal* j = journal()) {
    // The node moves into the journal intact, so undoing puts the very same node back in its
    // place; positions recorded by older steps stay valid.
    auto next = std::next(node);
    auto grave = std::make_shared<Nodes>();
    grave->splice(grave->begin(), entries_, node);
    changed(node->key);
    j->record([this, grave, next] {
      auto restored = grave->begin();
      entries_.splice(next, *grave, restored);
      index_.emplace(restored->key, restored);
      changed(restored->key);
    });
  } else {
    const std::string removed = std::move(node->key);
    entries_.erase(node);
    changed(removed);
  }
  return true;
}

void Collection::clear() {
  if (Journal* j = journal()) {
    auto old_entries = std::make_shared<Nodes>();
    old_entries->splice(old_entries->begin(), entries_);
    auto old_index = std::make_shared<Index>(std::move(index_));
    index_ = Index{};
    j->record([this, old_entries, old_index] {
      entries_.clear();
      entries_.splice(entries_.begin(), *old_entries);
      index_ = std::move(*old_index);
      allChanged();
    });
  } else {
    entries_.clear();
    index_.clear();
  }
  allChanged();
}

void Collection::unwatch(CollectionWatcher& watcher) {
  watchers_.erase(std::remove(watchers_.begin(), watchers_.end(), &watcher), watchers_.end());
}

}  // namespace tovek::store
