/*
 * A list owns the texts in order of use, and a hash map finds its nodes by key. The map's keys are
 * views of strings inside those nodes, so a map entry must go before its node. Change notices from
 * the watched collections drop entries.
 */
#include "store/record_text_cache.h"

namespace tovek::store {

RecordTextCache::RecordTextCache(std::initializer_list<Collection*> records, std::size_t capacity)
    : records_(records), capacity_(capacity) {
  for (Collection* c : records_) c->watch(*this);
}

// The collections must outlive the cache, as their pointers are used here.
RecordTextCache::~RecordTextCache() {
  for (Collection* c : records_) c->unwatch(*this);
}

const RecordTextCache::Text* RecordTextCache::find(std::string_view key, std::int64_t tag,
                                                   std::uint64_t version) {
  auto found = kept_.find(key);
  if (found == kept_.end() || found->second->text.tag != tag ||
      found->second->text.version != version) {
    return nullptr;
  }
  order_.splice(order_.begin(), order_, found->second);
  return &found->second->text;
}

const RecordTextCache::Text& RecordTextCache::keep(std::string_view key, Text text) {
  if (auto found = kept_.find(key); found != kept_.end()) {
    found->second->text = std::move(text);
    order_.splice(order_.begin(), order_, found->second);
    return found->second->text;
  }
  // Capacity 0 sets no limit; with 2, a third key evicts the back node.
  if (capacity_ > 0 && kept_.size() >= capacity_) {
    kept_.erase(order_.back().key);
    order_.pop_back();
  }
  order_.push_front(Kept{std::string(key), std::move(text)});
  // Views the node's own string, since the caller's `key` may not last.
  kept_.emplace(order_.front().key, order_.begin());
  return order_.front().text;
}

void RecordTextCache::keyChanged(std::string_view key) {
  auto found = kept_.find(key);
  if (found == kept_.end()) return;
  // Copied first because erasing the map entry invalidates `found`.
  const Order::iterator at = found->second;
  kept_.erase(found);
  order_.erase(at);
}

void RecordTextCache::allChanged() {
  kept_.clear();
  order_.clear();
}

}  // namespace tovek::store
