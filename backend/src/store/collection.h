// One keyed collection of the store: string keys to JSON records, kept in insertion order, with
// constant-time lookup, insertion at the end, in-place replacement and removal. While a journal
// is attached every change is recorded so it can be undone (see journal.h); a replaced or erased
// record keeps its place in the order when the change is undone.
//
// Watchers (indexes derived from the records) are told the key of every record that may have
// changed, whether by an operation or by undoing one, and when the whole collection was replaced.
// A record obtained with edit() counts as changed from that call on: a watcher that brings itself
// up to date lazily must not do so before the caller has finished changing it, so finish changing
// an edited record before running any other store operation.
//
// Not thread-safe: the store is used by one thread at a time.
#pragma once

#include <cstdint>
#include <list>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <boost/json/storage_ptr.hpp>
#include <boost/json/value.hpp>

#include "store/journal.h"

namespace tovek::store {

// The memory every stored record lives in: small blocks are cut from large pages (huge pages
// where the system allows) in exact 8-byte size steps, without the per-block header and rounding
// of the general allocator, and a freed block is kept for the next one of its size. Blocks over
// 1 KiB come from the general allocator. Thread-safe; lives as long as the process.
boost::json::storage_ptr recordStorage();

struct RecordStorageUse {
  std::size_t reserved = 0;  // bytes taken from the system for small blocks
  std::size_t used = 0;      // bytes of small blocks in use
  std::size_t large = 0;     // bytes of large blocks in use
};
RecordStorageUse recordStorageUse();

// Receives a collection's change notices. Called synchronously, inside the changing operation or
// the undo step: implementations only take note and must not read or change the collection.
class CollectionWatcher {
 public:
  // The record under `key` was added, replaced, edited or removed (or such a change undone).
  virtual void keyChanged(std::string_view key) = 0;
  // Any record may have changed (the collection was cleared, or a clear was undone).
  virtual void allChanged() = 0;

 protected:
  ~CollectionWatcher() = default;
};

class Collection {
 public:
  struct Entry {
    std::string key;
    boost::json::value record;
    // The entry as written in a snapshot (`[key,record]`), kept between snapshots so that only
    // records changed since the last one are serialised again. Empty when not yet written or
    // stale: every change through this class (and every undo) clears it.
    mutable std::string snapshot_text;
    // Rises with every insertion and stays with the record while it is stored (also across an
    // undone removal), so ordering entries by it gives the collection's order.
    std::uint64_t position = 0;
  };
  using const_iterator = std::list<Entry>::const_iterator;

  // `journal` points at the store's slot for the active journal (null while none is active).
  explicit Collection(Journal* const* journal) : journal_(journal) {}
  Collection(const Collection&) = delete;
  Collection& operator=(const Collection&) = delete;

  // Read access; null when the key is absent.
  const boost::json::value* find(std::string_view key) const;
  // The stored entry (key, record and position); null when the key is absent.
  const Entry* findEntry(std::string_view key) const;
  bool contains(std::string_view key) const { return index_.count(key) != 0; }

  // Write access to an existing record (its before-image is journaled); null when absent.
  boost::json::value* edit(std::string_view key);
  // Replaces the record in place, or appends it when the key is new. Returns the stored record.
  // The record is moved into recordStorage() (copied there when it was made elsewhere).
  boost::json::value& put(std::string_view key, boost::json::value record);
  // Removes the record; false when the key was absent.
  bool erase(std::string_view key);
  // Removes everything (journaled as one step).
  void clear();

  std::size_t size() const { return entries_.size(); }
  // The position the next inserted record will get.
  std::uint64_t nextPosition() const { return next_position_; }
  bool empty() const { return entries_.empty(); }
  const_iterator begin() const { return entries_.begin(); }
  const_iterator end() const { return entries_.end(); }

  // Rises with every change (and every undone one).
  std::uint64_t version() const { return version_; }
  // What the store's retention pass found when it last looked at this collection: it need not
  // look again while neither this collection (`version`) nor the one its liveness reads
  // (`related`) changed and the time is before `due` (when a record kept as live stops being so).
  struct RetentionMemo {
    std::uint64_t version = ~std::uint64_t{0};
    std::uint64_t related = ~std::uint64_t{0};
    std::int64_t due = 0;
  };
  RetentionMemo retention;

  // Registers a watcher until unwatch(); it must outlive its registration.
  void watch(CollectionWatcher& watcher) { watchers_.push_back(&watcher); }
  void unwatch(CollectionWatcher& watcher);

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  using Nodes = std::list<Entry>;
  using Index = std::unordered_map<std::string_view, Nodes::iterator, Hash, std::equal_to<>>;

  Journal* journal() const { return *journal_; }
  void changed(std::string_view key) const {
    ++version_;
    for (CollectionWatcher* w : watchers_) w->keyChanged(key);
  }
  void allChanged() const {
    ++version_;
    for (CollectionWatcher* w : watchers_) w->allChanged();
  }

  Journal* const* journal_;
  Nodes entries_;
  Index index_;  // keys are views of the keys stored in `entries_` (list nodes never move)
  std::uint64_t next_position_ = 0;
  mutable std::uint64_t version_ = 0;
  std::vector<CollectionWatcher*> watchers_;
};

}  // namespace tovek::store
