#include "store/collection.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>

#include <sys/mman.h>

#include <boost/json/memory_resource.hpp>

namespace tovek::store {

namespace {

class RecordPool final : public boost::json::memory_resource {
 public:
  static constexpr std::size_t kStep = 8;
  static constexpr std::size_t kLargest = 1024;
  static constexpr std::size_t kSlab = 4u << 20;
  static constexpr std::size_t kHuge = 2u << 20;

  RecordStorageUse use() {
    std::lock_guard lock(mutex_);
    return use_;
  }

 private:
  static std::size_t sizeClass(std::size_t n) { return (std::max<std::size_t>(n, 1) + kStep - 1) / kStep; }

  // Blocks aligned to 8 and to 16 bytes are kept apart: a 16-byte one is 16-byte aligned and a
  // multiple of 16 bytes long.
  void* do_allocate(std::size_t n, std::size_t align) override {
    if (n > kLargest || align > 2 * kStep) {
      void* p = ::operator new(n, std::align_val_t(std::max(align, alignof(std::max_align_t))));
      std::lock_guard lock(mutex_);
      use_.large += n;
      return p;
    }
    const bool wide = align > kStep;
    const std::size_t size = wide ? (std::max<std::size_t>(n, 1) + 15) / 16 * 16 : sizeClass(n) * kStep;
    auto& list = wide ? free16_ : free_;
    const std::size_t c = size / kStep;
    std::lock_guard lock(mutex_);
    use_.used += size;
    if (void* p = list[c]) {
      list[c] = *static_cast<void**>(p);
      return p;
    }
    if (static_cast<std::size_t>(end_ - next_) < size + kStep) grow();
    if (wide && reinterpret_cast<std::uintptr_t>(next_) % 16 != 0) {
      // The 8 bytes skipped become a free 8-byte block.
      *reinterpret_cast<void**>(next_) = free_[1];
      free_[1] = next_;
      next_ += kStep;
    }
    void* p = next_;
    next_ += size;
    return p;
  }

  void do_deallocate(void* p, std::size_t n, std::size_t align) override {
    if (n > kLargest || align > 2 * kStep) {
      ::operator delete(p, std::align_val_t(std::max(align, alignof(std::max_align_t))));
      std::lock_guard lock(mutex_);
      use_.large -= n;
      return;
    }
    const bool wide = align > kStep;
    const std::size_t size = wide ? (std::max<std::size_t>(n, 1) + 15) / 16 * 16 : sizeClass(n) * kStep;
    auto& list = wide ? free16_ : free_;
    const std::size_t c = size / kStep;
    std::lock_guard lock(mutex_);
    use_.used -= size;
    *static_cast<void**>(p) = list[c];
    list[c] = p;
  }

  bool do_is_equal(const boost::json::memory_resource& other) const noexcept override {
    return this == &other;
  }

  // A new slab, aligned so that the system can back it with huge pages. The rest of the old
  // one (less than the largest block) is left unused.
  void grow() {
    void* raw = mmap(nullptr, kSlab + kHuge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                     -1, 0);
    if (raw == MAP_FAILED) throw std::bad_alloc();
    auto* base = static_cast<char*>(raw);
    auto* aligned = reinterpret_cast<char*>(
        (reinterpret_cast<std::uintptr_t>(base) + kHuge - 1) & ~(std::uintptr_t{kHuge} - 1));
    if (aligned > base) munmap(base, static_cast<std::size_t>(aligned - base));
    char* tail = aligned + kSlab;
    if (base + kSlab + kHuge > tail) munmap(tail, static_cast<std::size_t>(base + kSlab + kHuge - tail));
    madvise(aligned, kSlab, MADV_HUGEPAGE);
    next_ = aligned;
    end_ = aligned + kSlab;
    use_.reserved += kSlab;
  }

  std::mutex mutex_;
  std::array<void*, kLargest / kStep + 1> free_{};
  std::array<void*, kLargest / kStep + 1> free16_{};
  char* next_ = nullptr;
  char* end_ = nullptr;
  RecordStorageUse use_;
};

RecordPool& recordPool() {
  static RecordPool* pool = new RecordPool;  // never destroyed: records may outlive everything
  return *pool;
}

}  // namespace

boost::json::storage_ptr recordStorage() { return boost::json::storage_ptr(&recordPool()); }

RecordStorageUse recordStorageUse() { return recordPool().use(); }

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

boost::json::value& Collection::put(std::string_view key, boost::json::value made) {
  // Moved when it is in the records' storage already, else copied there.
  boost::json::value record(std::move(made), recordStorage());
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
