#include "store/collection.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include <sys/mman.h>

#include <sanitizer/asan_interface.h>  // no-ops unless built with AddressSanitizer

#include <zstd.h>

#include <boost/json/memory_resource.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/string.hpp>

namespace tovek::store {

namespace {

// Every thread allocates from blocks of its own (its free lists and its part of a slab), so
// threads never wait for each other; blocks freed on one thread serve that thread's next
// allocations. A thread that ends leaves its free blocks and the rest of its slab to the others.
class RecordPool final : public boost::json::memory_resource {
 public:
  static RecordPool& pool();

  static constexpr std::size_t kStep = 8;
  static constexpr std::size_t kLargest = 1024;
  static constexpr std::size_t kClasses = kLargest / kStep + 1;
  // A thread's slabs start small and double up to the largest, so that a thread that keeps few
  // records (most of them) holds little; only slabs of the largest size take huge pages, where a
  // page is always filled.
  static constexpr std::size_t kFirstSlab = 64u << 10;
  static constexpr std::size_t kSlab = 4u << 20;
  static constexpr std::size_t kHuge = 2u << 20;

  // Adds the counters of running threads to the totals left by ended ones. The counters are read
  // while their threads go on, so a free may be seen without its allocation; a sum below zero is
  // shown as 0.
  RecordStorageUse use() {
    std::lock_guard lock(mutex_);
    std::int64_t used = retired_used_, large = retired_large_;
    for (const Cache* c : caches_) {
      used += c->used.load(std::memory_order_relaxed);
      large += c->large.load(std::memory_order_relaxed);
    }
    return {reserved_, static_cast<std::size_t>(std::max<std::int64_t>(used, 0)),
            static_cast<std::size_t>(std::max<std::int64_t>(large, 0))};
  }

 private:
  struct List {
    void* head = nullptr;
    void* tail = nullptr;
    void push(void* p) {
      *static_cast<void**>(p) = head;
      if (!head) tail = p;
      head = p;
    }
    // `tail` is left stale when the last block goes. That is harmless because `tail` is only
    // meaningful while `head` is set, and push and take set it anew on an empty list.
    void* pop() {
      void* p = head;
      if (p) head = *static_cast<void**>(p);
      return p;
    }
    // Moves every block of `other` in front of this list's.
    void take(List& other) {
      if (!other.head) return;
      *static_cast<void**>(other.tail) = head;
      if (!head) tail = other.tail;
      head = other.head;
      other = List{};
    }
  };
  struct Lists {
    std::array<List, kClasses> narrow;  // 8-byte aligned, by size / 8
    std::array<List, kClasses> wide;    // 16-byte aligned, by size / 8
  };
  // Made on a thread's first use and never deleted: a thread's last frees (static objects) may come
  // after it was retired.
  struct Cache {
    Cache() { pool().enlist(this); }
    Lists lists;
    char* next = nullptr;
    char* end = nullptr;
    std::size_t slab = kFirstSlab;  // the size of this thread's next new slab
    // Changed by the owning thread only; read by use(). Below zero when the thread freed more
    // than it allocated.
    std::atomic<std::int64_t> used{0};
    std::atomic<std::int64_t> large{0};
  };

  // Its destructor runs when the thread ends and hands the cache over. The plain pointer in
  // cache() has no destructor, so frees that come even later still find the cache.
  struct Retire {
    Cache* cache;
    ~Retire() { pool().retire(cache); }
  };
  static Cache& cache() {
    thread_local Cache* mine = nullptr;
    if (!mine) {
      mine = new Cache;
      thread_local Retire retire{mine};
    }
    return *mine;
  }

  // Rounds 20 up to 24, or to 32 when wide; 0 becomes 8 or 16. Allocation and release must arrive
  // at the same size, because it selects the free list.
  static std::size_t blockSize(std::size_t n, bool wide) {
    n = std::max<std::size_t>(n, 1);
    return wide ? (n + 15) / 16 * 16 : (n + kStep - 1) / kStep * kStep;
  }

  void* do_allocate(std::size_t n, std::size_t align) override {
    Cache& c = cache();
    // Large or unusually aligned requests go to the general allocator. do_deallocate repeats this
    // very test and the same alignment; if they differed, a block would be returned to the wrong
    // allocator.
    if (n > kLargest || align > 2 * kStep) {
      void* p = ::operator new(n, std::align_val_t(std::max(align, alignof(std::max_align_t))));
      c.large.fetch_add(static_cast<std::int64_t>(n), std::memory_order_relaxed);
      return p;
    }
    const bool wide = align > kStep;
    const std::size_t size = blockSize(n, wide);
    const std::size_t k = size / kStep;
    List& list = wide ? c.lists.wide[k] : c.lists.narrow[k];
    c.used.fetch_add(static_cast<std::int64_t>(size), std::memory_order_relaxed);
    if (void* p = list.pop()) return unpoisoned(p, size);
    // Lets the usual path skip the mutex. A stale value costs at most a missed or needless refill,
    // since the lists themselves move under the lock.
    if (depot_filled_.load(std::memory_order_relaxed)) {
      refill(c);
      if (void* p = list.pop()) return unpoisoned(p, size);
    }
    // Asks for 8 bytes more than the block, as a wide block may have to skip 8 to be aligned: 1024
    // bytes need 1032 left.
    if (static_cast<std::size_t>(c.end - c.next) < size + kStep) grow(c);
    // Slabs start on a 2 MiB boundary and are used in steps of 8, so the position is off by
    // exactly 8 or not at all.
    if (wide && reinterpret_cast<std::uintptr_t>(c.next) % 16 != 0) {
      c.lists.narrow[1].push(c.next);  // the 8 bytes skipped
      c.next += kStep;
    }
    void* p = c.next;
    c.next += size;
    return p;
  }

  // The block joins the list of the thread that frees it, whichever thread allocated it, which is
  // why a single thread's `used` can fall below zero.
  void do_deallocate(void* p, std::size_t n, std::size_t align) override {
    Cache& c = cache();
    if (n > kLargest || align > 2 * kStep) {
      ::operator delete(p, std::align_val_t(std::max(align, alignof(std::max_align_t))));
      c.large.fetch_sub(static_cast<std::int64_t>(n), std::memory_order_relaxed);
      return;
    }
    const bool wide = align > kStep;
    const std::size_t size = blockSize(n, wide);
    const std::size_t k = size / kStep;
    (wide ? c.lists.wide[k] : c.lists.narrow[k]).push(p);
    // A freed block is poisoned for AddressSanitizer (all but the free list's link), so that a
    // record used after it was freed shows up there as it would with the general allocator.
    ASAN_POISON_MEMORY_REGION(static_cast<char*>(p) + kStep, size - kStep);
    c.used.fetch_sub(static_cast<std::int64_t>(size), std::memory_order_relaxed);
  }

  static void* unpoisoned(void* p, std::size_t size) {
    ASAN_UNPOISON_MEMORY_REGION(p, size);
    return p;
  }

  // Boost.JSON moves a value between equal resources and copies it otherwise, so put takes over
  // records already built in this pool without copying.
  bool do_is_equal(const boost::json::memory_resource& other) const noexcept override {
    return this == &other;
  }

  void enlist(Cache* c) {
    std::lock_guard lock(mutex_);
    caches_.push_back(c);
  }

  void retire(Cache* c) {
    std::lock_guard lock(mutex_);
    // The cache leaves the list and its counts join the retired totals under one lock, so use()
    // counts it neither twice nor not at all.
    caches_.erase(std::remove(caches_.begin(), caches_.end(), c), caches_.end());
    retired_used_ += c->used.load(std::memory_order_relaxed);
    retired_large_ += c->large.load(std::memory_order_relaxed);
    for (std::size_t k = 0; k < kClasses; ++k) {
      depot_.narrow[k].take(c->lists.narrow[k]);
      depot_.wide[k].take(c->lists.wide[k]);
    }
    // grow hands a spare out without checking its size, so only a rest that can serve any small
    // request is kept: 1024 + 8 = 1032 bytes.
    if (c->end - c->next >= static_cast<std::ptrdiff_t>(kLargest + kStep)) {
      spare_.emplace_back(c->next, c->end);
    }
    // The rest may now belong to another thread; a late allocation through this cache must start
    // from a fresh piece.
    c->next = c->end = nullptr;
    retired_.push_back(c);  // kept (not deleted, see Cache), and reachable for leak checkers
    depot_filled_.store(true, std::memory_order_relaxed);
  }

  // Takes over every block ended threads left.
  void refill(Cache& c) {
    std::lock_guard lock(mutex_);
    for (std::size_t k = 0; k < kClasses; ++k) {
      c.lists.narrow[k].take(depot_.narrow[k]);
      c.lists.wide[k].take(depot_.wide[k]);
    }
    // Cleared while the lock is held, so a thread that retires afterwards sets it again and its
    // blocks are not overlooked.
    depot_filled_.store(false, std::memory_order_relaxed);
  }

  // The rest of a slab an ended thread left, or a new slab. A slab of the largest size is aligned
  // so that the system can back it with huge pages. The rest of the old one (less than the
  // largest block) is left unused.
  void grow(Cache& c) {
    const std::size_t slab = c.slab;
    {
      std::lock_guard lock(mutex_);
      if (!spare_.empty()) {
        std::tie(c.next, c.end) = spare_.back();
        spare_.pop_back();
        return;
      }
      reserved_ += slab;
    }
    c.slab = std::min(slab * 2, kSlab);
    if (slab < kSlab) {
      void* raw = mmap(nullptr, slab, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (raw == MAP_FAILED) throw std::bad_alloc();
      c.next = static_cast<char*>(raw);
      c.end = c.next + slab;
      return;
    }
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
    c.next = aligned;
    c.end = aligned + kSlab;
  }

  std::mutex mutex_;  // the depot, the spare slabs, the lists of caches and the totals
  std::vector<Cache*> caches_;
  std::vector<Cache*> retired_;
  Lists depot_;
  std::atomic<bool> depot_filled_{false};
  std::vector<std::pair<char*, char*>> spare_;
  std::size_t reserved_ = 0;
  std::int64_t retired_used_ = 0;
  std::int64_t retired_large_ = 0;
};

RecordPool& RecordPool::pool() {
  static RecordPool* pool = new RecordPool;  // never destroyed: records may outlive everything
  return *pool;
}

RecordPool& recordPool() { return RecordPool::pool(); }

}  // namespace

// A storage_ptr made from a plain pointer does not own or count the resource; this relies on the
// pool never being destroyed.
boost::json::storage_ptr recordStorage() { return boost::json::storage_ptr(&recordPool()); }

RecordStorageUse recordStorageUse() { return recordPool().use(); }

// --- packed records --------------------------------------------------------------------------

namespace {

// zstd level 1: on the per-user progress and rating lists it packs as small as levels 2 and 3
// (1/5 to 1/9 of the text) and is the fastest of them; decoding costs far less than parsing.
constexpr int kPackLevel = 1;

// Compression contexts and a text buffer per thread: making a context costs more than packing
// one record.
struct Codec {
  ZSTD_CCtx* compress = ZSTD_createCCtx();
  ZSTD_DCtx* decompress = ZSTD_createDCtx();
  std::string text;
  std::string packed;
  Codec() {
    if (!compress || !decompress) throw std::bad_alloc();
  }
  ~Codec() {
    ZSTD_freeCCtx(compress);
    ZSTD_freeDCtx(decompress);
  }
  Codec(const Codec&) = delete;
  Codec& operator=(const Codec&) = delete;
};

Codec& codec() {
  thread_local Codec c;
  return c;
}

// Appends the text packed in `packed` (against `dictionary`, when not null; text packed without
// one reads alike: it refers to nothing before itself).
void unpack(std::string_view packed, std::string& out, const ZSTD_DDict* dictionary) {
  const unsigned long long size = ZSTD_getFrameContentSize(packed.data(), packed.size());
  if (size == ZSTD_CONTENTSIZE_ERROR || size == ZSTD_CONTENTSIZE_UNKNOWN) {
    throw std::logic_error("A packed record is damaged.");
  }
  const std::size_t at = out.size();
  out.resize(at + size);
  const std::size_t n =
      dictionary ? ZSTD_decompress_usingDDict(codec().decompress, out.data() + at, size,
                                              packed.data(), packed.size(), dictionary)
                 : ZSTD_decompressDCtx(codec().decompress, out.data() + at, size, packed.data(),
                                       packed.size());
  if (ZSTD_isError(n) || n != size) throw std::logic_error("A packed record is damaged.");
}

boost::json::value parsePacked(std::string_view packed, boost::json::storage_ptr storage,
                               const ZSTD_DDict* dictionary) {
  std::string& text = codec().text;
  text.clear();
  unpack(packed, text, dictionary);
  boost::system::error_code ec;
  boost::json::value v = boost::json::parse(text, ec, std::move(storage));
  if (ec) throw std::logic_error("A packed record is damaged.");
  return v;
}

}  // namespace

// --- a packed collection's dictionary ------------------------------------------------------------

struct Collection::Dictionary {
  // Texts shorter than this pack as well without one.
  static constexpr std::size_t kShortest = 64;
  // The front of a longer first record is enough (the rest would only take memory).
  static constexpr std::size_t kLongest = 16u << 10;

  ZSTD_CDict* compress;
  ZSTD_DDict* decompress;
  explicit Dictionary(std::string_view text)
      : compress(ZSTD_createCDict(text.data(), text.size(), kPackLevel)),
        decompress(ZSTD_createDDict(text.data(), text.size())) {
    if (!compress || !decompress) {
      ZSTD_freeCDict(compress);
      ZSTD_freeDDict(decompress);
      throw std::bad_alloc();
    }
  }
  ~Dictionary() {
    ZSTD_freeCDict(compress);
    ZSTD_freeDDict(decompress);
  }
  Dictionary(const Dictionary&) = delete;
  Dictionary& operator=(const Dictionary&) = delete;
};

const ZSTD_DDict* Collection::unpacking() const {
  const Dictionary* dictionary = this->dictionary();
  return dictionary ? dictionary->decompress : nullptr;
}

Collection::~Collection() { delete dictionary_.load(std::memory_order_relaxed); }

std::string Collection::packRecord(const boost::json::value& record) const {
  return packAgainstDictionary(boost::json::serialize(record));
}

std::string Collection::packAgainstDictionary(std::string_view text) const {
  const Dictionary* dictionary = this->dictionary();
  if (!dictionary && text.size() >= Dictionary::kShortest) {
    std::lock_guard lock(dictionary_mutex_);
    dictionary = this->dictionary();
    if (!dictionary) {
      dictionary = new Dictionary(text.substr(0, Dictionary::kLongest));
      dictionary_.store(dictionary, std::memory_order_release);
    }
  }
  if (!dictionary) return packText(text);
  Codec& c = codec();
  c.packed.resize(ZSTD_compressBound(text.size()));
  const std::size_t n = ZSTD_compress_usingCDict(c.compress, c.packed.data(), c.packed.size(),
                                                 text.data(), text.size(), dictionary->compress);
  if (ZSTD_isError(n)) throw std::runtime_error(ZSTD_getErrorName(n));
  return std::string(c.packed.data(), n);  // exactly as long as it needs to be
}

// --- an entry's text ---------------------------------------------------------------------------

std::size_t Collection::Entry::Text::size() const {
  if (!block_) return 0;
  std::uint32_t n;
  std::memcpy(&n, block_, sizeof n);
  return n;
}

void Collection::Entry::Text::assign(std::string_view text) {
  if (text.size() > std::numeric_limits<std::uint32_t>::max()) throw std::length_error("record text");
  char* block = nullptr;
  if (!text.empty()) {
    block = static_cast<char*>(std::malloc(sizeof(std::uint32_t) + text.size()));
    if (!block) throw std::bad_alloc();
    const auto n = static_cast<std::uint32_t>(text.size());
    std::memcpy(block, &n, sizeof n);
    std::memcpy(block + sizeof n, text.data(), text.size());
  }
  std::free(block_);
  block_ = block;
}

void Collection::Entry::Text::reset() {
  std::free(block_);
  block_ = nullptr;
}

// --- entries -----------------------------------------------------------------------------------

Collection::Entry::Entry(const Collection* owner, std::string k, boost::json::value record,
                         std::uint64_t pos)
    : key(std::move(k)),
      position(pos),
      owner_(owner),
      value_(std::make_unique<boost::json::value>(std::move(record), recordStorage())),
      state_(owner->packed_ ? State::Changed : State::Plain),
      typed_entry_(false) {}

Collection::Entry::Entry(const Collection* owner, std::string k, std::string packed,
                         std::uint64_t pos)
    : key(std::move(k)), position(pos), owner_(owner), state_(State::Packed),
      typed_entry_(owner->decoder_ != nullptr) {
  text_ = packed;
}

Collection::Entry::Entry(const Collection* owner, std::string k,
                         std::unique_ptr<records::TypedRecord> record, std::uint64_t pos)
    : key(std::move(k)),
      position(pos),
      owner_(owner),
      typed_(std::move(record)),
      state_(owner->packed_ ? State::Changed : State::Plain),
      typed_entry_(true) {}

const records::TypedRecord* Collection::Entry::readTyped(
    std::unique_ptr<records::TypedRecord>& scratch) const {
  if (!typed_entry_) return nullptr;
  if (state_.load(std::memory_order_acquire) != State::Packed) return typed_.get();
  scratch = owner_->decodeText(text_);
  return scratch.get();
}

const boost::json::value& Collection::Entry::readRecord(boost::json::value& scratch) const {
  if (isTyped()) [[unlikely]] {
    if (state_.load(std::memory_order_acquire) == State::Packed) {
      scratch = parsePacked(text_, scratch.storage(), owner_->unpacking());
    } else {
      scratch = typed_->toJson();
    }
    return scratch;
  }
  if (state_.load(std::memory_order_acquire) != State::Packed) return *value_;
  scratch = parsePacked(text_, scratch.storage(), owner_->unpacking());
  return scratch;
}

void Collection::Entry::appendRecordText(std::string& out) const {
  switch (state_.load(std::memory_order_acquire)) {
    case State::Plain:
    case State::Changed:
      if (typed_entry_) {
        typed_->write(out);
      } else {
        out += boost::json::serialize(*value_);
      }
      return;
    case State::Packed:
    case State::Decoded:
      unpack(text_, out, owner_->unpacking());
      return;
  }
}

void Collection::Entry::appendSnapshotText(std::string& out) const {
  if (state_.load(std::memory_order_acquire) == State::Plain) {
    if (!text_.empty()) {
      out += std::string_view(text_);
      return;
    }
    const std::size_t at = out.size();
    out += '[';
    records::appendJsonString(out, key);
    out += ',';
    appendRecordText(out);
    out += ']';
    text_ = std::string_view(out).substr(at);
    return;
  }
  out += '[';
  records::appendJsonString(out, key);
  out += ',';
  appendRecordText(out);
  out += ']';
}

// --- typed records ---------------------------------------------------------------------------

void Collection::setTyped(Decoder decoder) {
  if (!entries_.empty()) throw std::logic_error("Only an empty collection can become typed.");
  decoder_ = decoder;
  lists_ = decoder && decoder(boost::json::array()) != nullptr;
}

std::unique_ptr<records::TypedRecord> Collection::decodeText(std::string_view packed) const {
  auto typed = decoder_(parsePacked(packed, {}, unpacking()));
  if (!typed) throw std::logic_error("A packed record does not fit its collection.");
  return typed;
}

void Collection::recordTypedUndo(Nodes::iterator node, bool keep) {
  // `keep`: the record stays in the node (an edit), so the undo log gets a copy of the struct;
  // packed text is always moved (the change drops it).
  UndoLog* j = undo();
  if (!j) return;
  const auto state = node->state_.load(std::memory_order_relaxed);
  if (state == Entry::State::Packed || state == Entry::State::Decoded) {
    // The packed text is the record as it was.
    j->record([this, node, before = std::move(node->text_)]() mutable {
      setPackedText(*node, std::move(before));
      changed(node->key);
    });
    return;
  }
  // Held by a shared pointer: the undo log's steps are copyable.
  auto before = std::make_shared<std::unique_ptr<records::TypedRecord>>(
      keep ? node->typed_->clone() : std::move(node->typed_));
  j->record([this, node, before] {
    setTypedValue(*node, std::move(*before));
    changed(node->key);
  });
}

void Collection::readAsJson() const {
  throw std::logic_error("A record of a typed collection was read as JSON.");
}

void Collection::setTypedValue(Entry& node, std::unique_ptr<records::TypedRecord> record) {
  node.typed_ = std::move(record);
  markChanged(node);
}

const records::TypedRecord* Collection::findTyped(std::string_view key) const {
  const Nodes::iterator* found = index_.find(key);
  return found ? (*found)->typed() : nullptr;
}

records::TypedRecord* Collection::editTyped(std::string_view key) {
  if (!decoder_) throw std::logic_error("A JSON collection was changed as typed.");
  const Nodes::iterator* found = index_.find(key);
  if (!found) return nullptr;
  auto node = *found;
  node->typed();  // a packed record is changed decoded
  recordTypedUndo(node, /*keep=*/true);
  node->text_.reset();
  if (packed_) node->state_.store(Entry::State::Changed, std::memory_order_release);
  changed(node->key);
  return node->typed_.get();
}

records::TypedRecord& Collection::putTyped(std::string_view key,
                                           std::unique_ptr<records::TypedRecord> record) {
  if (!decoder_) throw std::logic_error("A JSON collection was changed as typed.");
  if (const Nodes::iterator* found = index_.find(key)) {
    auto node = *found;
    recordTypedUndo(node, /*keep=*/false);
    setTypedValue(*node, std::move(record));
    changed(node->key);
    return *node->typed_;
  }
  entries_.emplace_back(this, std::string(key), std::move(record), next_position_++);
  auto node = std::prev(entries_.end());
  inserted(node);
  return *node->typed_;
}

std::string Collection::pack(const boost::json::value& record) {
  return packText(boost::json::serialize(record));
}

std::string Collection::packText(std::string_view text) {
  Codec& c = codec();
  c.text.assign(text.data(), text.size());
  c.packed.resize(ZSTD_compressBound(c.text.size()));
  const std::size_t n = ZSTD_compressCCtx(c.compress, c.packed.data(), c.packed.size(),
                                          c.text.data(), c.text.size(), kPackLevel);
  if (ZSTD_isError(n)) throw std::runtime_error(ZSTD_getErrorName(n));
  return std::string(c.packed.data(), n);  // exactly as long as it needs to be
}

// Entries take their first state from `packed_` when they are made; entries made earlier would
// stay Plain and have no place in the packing scheme.
void Collection::setPacked() {
  if (!entries_.empty()) throw std::logic_error("Only an empty collection can become packed.");
  packed_ = true;
}

void Collection::decode(const Entry& entry) const {
  std::lock_guard lock(decode_mutex_);
  if (entry.state_.load(std::memory_order_relaxed) != Entry::State::Packed) return;
  if (decoder_) {
    entry.typed_ = decodeText(entry.text_);
  } else {
    entry.value_ = std::make_unique<boost::json::value>(parsePacked(entry.text_, recordStorage(), unpacking()));
  }
  enlist(entry);
  entry.state_.store(Entry::State::Decoded, std::memory_order_release);
}

// `slot_` is the entry's index in `decoded_`, so it can be removed without a search. Listing an
// entry twice does nothing.
void Collection::enlist(const Entry& entry) const {
  if (entry.slot_ != Entry::kNoSlot) return;
  entry.slot_ = static_cast<std::uint32_t>(decoded_.size());
  decoded_.push_back(&entry);
}

// Moves the last entry into the gap: taking A out of [A, B, C] leaves [C, B], with C's slot now 0.
// If the entry is itself the last one, the steps still work because its own slot is reset at the
// end.
void Collection::unlist(const Entry& entry) const {
  if (entry.slot_ == Entry::kNoSlot) return;
  const Entry* last = decoded_.back();
  decoded_[entry.slot_] = last;
  last->slot_ = entry.slot_;
  decoded_.pop_back();
  entry.slot_ = Entry::kNoSlot;
}

void Collection::enlistDecoded(Nodes& nodes) const {
  if (!packed_) return;
  for (const Entry& e : nodes) {
    if (e.state_.load(std::memory_order_relaxed) != Entry::State::Packed) enlist(e);
  }
}

void Collection::setValue(Entry& node, boost::json::value record) {
  node.value_ = std::make_unique<boost::json::value>(std::move(record), recordStorage());
  markChanged(node);
}

void Collection::markChanged(Entry& node) {
  node.text_.reset();
  if (packed_) {
    node.state_.store(Entry::State::Changed, std::memory_order_release);
    enlist(node);
  }
}

void Collection::setPackedText(Entry& node, Entry::Text packed) {
  unlist(node);
  node.text_ = std::move(packed);
  node.typed_.reset();
  node.value_.reset();
  node.state_.store(Entry::State::Packed, std::memory_order_release);
}

std::size_t Collection::releaseDecoded(std::size_t most) {
  const std::size_t n = std::min(most, decoded_.size());
  for (std::size_t i = 0; i < n; ++i) {
    const Entry* e = decoded_[i];
    if (e->state_.load(std::memory_order_relaxed) == Entry::State::Changed) {
      e->text_ = packAgainstDictionary(decoder_ ? e->typed_->text()
                                                : boost::json::serialize(*e->value_));
    }
    e->typed_.reset();
    e->value_.reset();
    e->slot_ = Entry::kNoSlot;
    e->state_.store(Entry::State::Packed, std::memory_order_release);
  }
  decoded_.erase(decoded_.begin(), decoded_.begin() + static_cast<std::ptrdiff_t>(n));
  for (std::size_t i = 0; i < decoded_.size(); ++i) {
    decoded_[i]->slot_ = static_cast<std::uint32_t>(i);
  }
  return n;
}

// --- access and changes ------------------------------------------------------------------------

const boost::json::value* Collection::find(std::string_view key) const {
  const Nodes::iterator* found = index_.find(key);
  return found ? &(*found)->record() : nullptr;
}

const Collection::Entry* Collection::findEntry(std::string_view key) const {
  const Nodes::iterator* found = index_.find(key);
  return found ? &**found : nullptr;
}

const boost::json::value* Collection::read(std::string_view key,
                                           boost::json::value& scratch) const {
  const Nodes::iterator* found = index_.find(key);
  return found ? &(*found)->readRecord(scratch) : nullptr;
}

boost::json::value* Collection::edit(std::string_view key) {
  if (decoder_) readAsJson();
  const Nodes::iterator* found = index_.find(key);
  if (!found) return nullptr;
  auto node = *found;
  node->record();  // a packed record is changed decoded
  const auto state = node->state_.load(std::memory_order_relaxed);
  if (UndoLog* j = undo()) {
    if (state == Entry::State::Decoded) {
      // The packed text is the record as it was.
      j->record([this, node, before = std::move(node->text_)]() mutable {
        setPackedText(*node, std::move(before));
        changed(node->key);
      });
    } else {
      j->record([this, node, before = *node->value_]() mutable {
        setValue(*node, std::move(before));
        changed(node->key);
      });
    }
  }
  node->text_.reset();
  if (packed_) node->state_.store(Entry::State::Changed, std::memory_order_release);
  changed(node->key);
  return node->value_.get();
}

void Collection::recordUndo(Nodes::iterator node) {
  if (decoder_) {
    recordTypedUndo(node, /*keep=*/false);
    return;
  }
  UndoLog* j = undo();
  if (!j) return;
  const auto state = node->state_.load(std::memory_order_relaxed);
  if (state == Entry::State::Packed || state == Entry::State::Decoded) {
    j->record([this, node, before = std::move(node->text_)]() mutable {
      setPackedText(*node, std::move(before));
      changed(node->key);
    });
  } else {
    j->record([this, node, before = std::move(*node->value_)]() mutable {
      setValue(*node, std::move(before));
      changed(node->key);
    });
  }
}

void Collection::inserted(Nodes::iterator node) {
  index_.insert(node);
  if (packed_ && node->decoded()) enlist(*node);
  if (UndoLog* j = undo()) {
    j->record([this, node] {
      index_.erase(node->key);
      unlist(*node);
      changed(node->key);  // while the entry is still there (see CollectionWatcher)
      entries_.erase(node);
    });
  }
  changed(node->key);
}

boost::json::value& Collection::put(std::string_view key, boost::json::value made) {
  if (decoder_) {
    // A stored record (restore, or a record read back): decoded once, here.
    auto typed = decoder_(made);
    if (!typed) {
      throw std::invalid_argument("the record stored under \"" + std::string(key) + "\" is not " +
                                  (lists_ ? "a list" : "an object"));
    }
    putTyped(key, std::move(typed));
    thread_local boost::json::value none;  // the record is the struct
    none = nullptr;
    return none;
  }
  // Moved when it is in the records' storage already, else copied there.
  boost::json::value record(std::move(made), recordStorage());
  if (const Nodes::iterator* found = index_.find(key)) {
    auto node = *found;
    recordUndo(node);
    setValue(*node, std::move(record));
    changed(node->key);
    return *node->value_;
  }
  entries_.emplace_back(this, std::string(key), std::move(record), next_position_++);
  auto node = std::prev(entries_.end());
  inserted(node);
  return *node->value_;
}

void Collection::putPacked(std::string_view key, std::string packed) {
  if (!packed_) throw std::logic_error("Packed text for a collection that is not packed.");
  if (const Nodes::iterator* found = index_.find(key)) {
    auto node = *found;
    recordUndo(node);
    Entry::Text text;
    text = packed;
    setPackedText(*node, std::move(text));
    changed(node->key);
    return;
  }
  entries_.emplace_back(this, std::string(key), std::move(packed), next_position_++);
  inserted(std::prev(entries_.end()));
}

bool Collection::erase(std::string_view key) {
  const Nodes::iterator* found = index_.find(key);
  if (!found) return false;
  auto node = *found;
  index_.erase(key);
  unlist(*node);
  if (UndoLog* j = undo()) {
    // The node moves into the undo log intact, so undoing puts the very same node back in its
    // place; positions recorded by older steps stay valid.
    auto next = std::next(node);
    auto grave = std::make_shared<Nodes>();
    grave->splice(grave->begin(), entries_, node);
    changed(node->key);
    j->record([this, grave, next] {
      auto restored = grave->begin();
      entries_.splice(next, *grave, restored);
      index_.insert(restored);
      if (packed_ && restored->decoded()) enlist(*restored);
      changed(restored->key);
    });
  } else {
    changed(node->key);  // while the entry is still there (see CollectionWatcher)
    entries_.erase(node);
  }
  return true;
}

// Resets only the bookkeeping; the values stay decoded. clear needs this before the entries go, or
// `decoded_` would point to entries no longer in the collection.
void Collection::forgetDecoded() const {
  for (const Entry* e : decoded_) e->slot_ = Entry::kNoSlot;
  decoded_.clear();
}

void Collection::clear() {
  forgetDecoded();
  if (UndoLog* j = undo()) {
    auto old_entries = std::make_shared<Nodes>();
    old_entries->splice(old_entries->begin(), entries_);
    auto old_index = std::make_shared<Index>(std::move(index_));
    index_.clear();
    j->record([this, old_entries, old_index] {
      forgetDecoded();
      entries_.clear();
      entries_.splice(entries_.begin(), *old_entries);
      index_ = std::move(*old_index);
      enlistDecoded(entries_);
      allChanged();
    });
    allChanged();
  } else {
    index_.clear();
    allChanged();  // while the entries are still there (see CollectionWatcher)
    entries_.clear();
  }
}

// --- the index by key ------------------------------------------------------------------------

const Collection::Nodes::iterator* Collection::Index::find(std::string_view key) const {
  if (size_ == 0) return nullptr;
  const std::size_t h = hash(key);
  const std::uint8_t c = control(h);
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = h & mask;; i = (i + 1) & mask) {
    const std::uint8_t at = controls_[i];
    if (at == 0) return nullptr;
    if (at == c && slots_[i]->key == key) return &slots_[i];
  }
}

void Collection::Index::place(Nodes::iterator node, std::size_t h) {
  const std::size_t mask = slots_.size() - 1;
  std::size_t i = h & mask;
  while (controls_[i] != 0) i = (i + 1) & mask;
  controls_[i] = control(h);
  slots_[i] = node;
}

void Collection::Index::grow() {
  std::vector<Nodes::iterator> slots(std::max<std::size_t>(16, slots_.size() * 2));
  std::vector<std::uint8_t> controls(slots.size(), 0);
  slots.swap(slots_);
  controls.swap(controls_);
  for (std::size_t i = 0; i < slots.size(); ++i) {
    if (controls[i] != 0) place(slots[i], hash(slots[i]->key));
  }
}

void Collection::Index::insert(Nodes::iterator node) {
  if ((size_ + 1) * 5 > slots_.size() * 4) grow();
  place(node, hash(node->key));
  ++size_;
}

bool Collection::Index::erase(std::string_view key) {
  if (size_ == 0) return false;
  const std::size_t h = hash(key);
  const std::uint8_t c = control(h);
  const std::size_t mask = slots_.size() - 1;
  std::size_t i = h & mask;
  for (;; i = (i + 1) & mask) {
    if (controls_[i] == 0) return false;
    if (controls_[i] == c && slots_[i]->key == key) break;
  }
  // Each slot after the freed one, up to the next empty slot, moves back into it unless its
  // home slot lies after the freed one (cyclically), where a lookup starting there would no
  // longer pass it.
  for (std::size_t j = (i + 1) & mask; controls_[j] != 0; j = (j + 1) & mask) {
    const std::size_t home = hash(slots_[j]->key) & mask;
    const bool stays = i <= j ? (i < home && home <= j) : (i < home || home <= j);
    if (stays) continue;
    slots_[i] = slots_[j];
    controls_[i] = controls_[j];
    i = j;
  }
  controls_[i] = 0;
  slots_[i] = Nodes::iterator();
  --size_;
  return true;
}

void Collection::Index::clear() {
  std::vector<Nodes::iterator>().swap(slots_);
  std::vector<std::uint8_t>().swap(controls_);
  size_ = 0;
}

void Collection::unwatch(CollectionWatcher& watcher) const {
  watchers_.erase(std::remove(watchers_.begin(), watchers_.end(), &watcher), watchers_.end());
}

}  // namespace tovek::store
