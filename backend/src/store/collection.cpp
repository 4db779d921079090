#include "store/collection.h"

#include <memory>

namespace tovek::store {

const boost::json::value* Collection::find(std::string_view key) const {
  auto it = index_.find(key);
  return it == index_.end() ? nullptr : &it->second->record;
}

boost::json::value* Collection::edit(std::string_view key) {
  auto it = index_.find(key);
  if (it == index_.end()) return nullptr;
  auto node = it->second;
  if (Journal* j = journal()) {
    j->record([node, before = node->record]() mutable { node->record = std::move(before); });
  }
  return &node->record;
}

boost::json::value& Collection::put(std::string_view key, boost::json::value record) {
  auto it = index_.find(key);
  if (it != index_.end()) {
    auto node = it->second;
    if (Journal* j = journal()) {
      j->record([node, before = std::move(node->record)]() mutable {
        node->record = std::move(before);
      });
    }
    node->record = std::move(record);
    return node->record;
  }
  entries_.push_back(Entry{std::string(key), std::move(record)});
  auto node = std::prev(entries_.end());
  index_.emplace(node->key, node);
  if (Journal* j = journal()) {
    j->record([this, node] {
      index_.erase(std::string_view(node->key));
      entries_.erase(node);
    });
  }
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
    j->record([this, grave, next] {
      auto restored = grave->begin();
      entries_.splice(next, *grave, restored);
      index_.emplace(restored->key, restored);
    });
  } else {
    entries_.erase(node);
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
    });
  } else {
    entries_.clear();
    index_.clear();
  }
}

}  // namespace tovek::store
