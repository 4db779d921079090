// Typed access to a typed collection (see Collection::setTyped): the records as the struct `R`
// they are kept as. A Table is a view of its collection, cheap to make where it is used.
#pragma once

#include <memory>
#include <string_view>
#include <utility>

#include "store/collection.h"

namespace tovek::store {

template <class R>
class Table {
 public:
  explicit Table(Collection& c) : c_(&c) {}

  const R* find(std::string_view key) const { return static_cast<const R*>(c_->findTyped(key)); }
  // Write access to an existing record (undone with its unit); null when absent. Finish changing
  // it before running any other store operation (see Collection::edit).
  R* edit(std::string_view key) { return static_cast<R*>(c_->editTyped(key)); }
  R& put(std::string_view key, R record) {
    return static_cast<R&>(c_->putTyped(key, std::make_unique<R>(std::move(record))));
  }
  bool erase(std::string_view key) { return c_->erase(key); }
  bool contains(std::string_view key) const { return c_->contains(key); }
  std::size_t size() const { return c_->size(); }

  // The record of an entry of the collection.
  static const R& of(const Collection::Entry& e) { return static_cast<const R&>(*e.typed()); }
  // The decoder to give Collection::setTyped.
  static std::unique_ptr<records::TypedRecord> decode(const boost::json::value& v) {
    auto r = R::decode(v);
    if (!r) return nullptr;
    return std::make_unique<R>(std::move(*r));
  }

  Collection& collection() const { return *c_; }

 private:
  Collection* c_;
};

// Read-only access from const code.
template <class R>
class ConstTable {
 public:
  explicit ConstTable(const Collection& c) : c_(&c) {}
  const R* find(std::string_view key) const { return static_cast<const R*>(c_->findTyped(key)); }
  static const R& of(const Collection::Entry& e) { return static_cast<const R&>(*e.typed()); }

 private:
  const Collection* c_;
};

// Stores `list` under `key` unless the stored list already holds the same
// (records::holdsSameItems): the per-user readers write a list back only when completing it
// changed it.
template <class L>
void putIfChanged(Collection& collection, std::string_view key, const L& list) {
  Table<L> table(collection);
  const L* stored = table.find(key);
  if (!stored || !records::holdsSameItems(*stored, list)) table.put(key, list);
}

}  // namespace tovek::store
