// One keyed collection of the store: string keys to JSON records, kept in insertion order, with
// constant-time lookup, insertion at the end, in-place replacement and removal. While an undo log
// is attached every change is recorded so it can be undone (see undo_log.h); a replaced or erased
// record keeps its place in the order when the change is undone.
//
// Watchers (indexes derived from the records) are told the key of every record that may have
// changed, whether by an operation or by undoing one, and when the whole collection was replaced.
// A record obtained with edit() counts as changed from that call on: a watcher that brings itself
// up to date lazily must not do so before the caller has finished changing it, so finish changing
// an edited record before running any other store operation.
//
// Not thread-safe: the store is used by one thread at a time. Reads alone (find, findEntry,
// iteration, record()) may run on several threads at once while nothing changes the collection,
// as the normalisers do at start-up: decoding a packed record is guarded.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/json/storage_ptr.hpp>
#include <boost/json/value.hpp>

#include "store/undo_log.h"
#include "store/records/record.h"

struct ZSTD_DDict_s;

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
// A record leaving the collection is reported while its entry is still there, so a watcher may
// keep pointers to entries (and views of their keys) as long as it drops each one when its key
// is reported, and all of them when everything is.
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
  // One stored record. In a packed collection (setPacked) an entry keeps its record as
  // compressed JSON text and decodes it on first read into a value it holds until the store
  // releases decoded records (TovekStore::releaseDecoded, between units of work only); a changed
  // record stays decoded until then and is packed again on release. Either way record() gives
  // the record, and a reference to it stays valid until the entry changes, leaves the
  // collection or decoded records are released.
  class Entry {
   public:
    // A record held as a value (decoded when `owner` is packed).
    Entry(const Collection* owner, std::string key, boost::json::value record,
          std::uint64_t position);
    // A record of a packed collection held as its packed text (see Collection::pack).
    Entry(const Collection* owner, std::string key, std::string packed, std::uint64_t position);
    // A record of a typed collection.
    Entry(const Collection* owner, std::string key, std::unique_ptr<records::TypedRecord> record,
          std::uint64_t position);
    bool isTyped() const { return typed_entry_; }
    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;

    const boost::json::value& record() const {
      if (typed_entry_) [[unlikely]] owner_->readAsJson();
      if (state_.load(std::memory_order_acquire) == State::Packed) [[unlikely]] {
        owner_->decode(*this);
      }
      return *value_;
    }
    // The record without keeping it decoded: a packed entry not decoded now is decoded into
    // `scratch`, and the answer is then `scratch`; so is a typed record, as JSON. For passes
    // over every record that read records of any collection alike.
    const boost::json::value& readRecord(boost::json::value& scratch) const;
    // Appends serialize(record()); a packed entry unchanged since it was packed appends its
    // stored text, which is that text, without serialising.
    void appendRecordText(std::string& out) const;
    // Appends the entry as written in a snapshot: `[key,record]`.
    void appendSnapshotText(std::string& out) const;

    bool decoded() const { return state_.load(std::memory_order_acquire) != State::Packed; }
    // The record of a typed collection (null in any other). A packed one is decoded and kept
    // decoded as record() keeps a JSON one.
    const records::TypedRecord* typed() const {
      if (!typed_entry_) return nullptr;
      if (state_.load(std::memory_order_acquire) == State::Packed) [[unlikely]] {
        owner_->decode(*this);
      }
      return typed_.get();
    }
    // The record of a typed collection without keeping it decoded: a packed entry not decoded
    // now is decoded into `scratch`, and the answer is then that. For passes over every record.
    const records::TypedRecord* readTyped(std::unique_ptr<records::TypedRecord>& scratch) const;
    // Bytes of the packed text (0 for an entry of a collection that is not packed, or while a
    // changed record waits to be packed again).
    std::size_t packedSize() const { return owner_->packed_ ? text_.size() : 0; }

    std::string key;
    // Rises with every insertion and stays with the record while it is stored (also across an
    // undone removal), so ordering entries by it gives the collection's order.
    std::uint64_t position = 0;

   private:
    friend class Collection;
    enum class State : std::uint8_t {
      Plain,    // not packed: `value_` (or `typed_`) holds the record
      Packed,   // `text_` holds the record; `value_` is null
      Decoded,  // `text_` holds the record, `value_` a decoded copy of it
      Changed,  // `value_` holds the record; `text_` is empty
    };
    static constexpr std::uint32_t kNoSlot = ~std::uint32_t{0};

    // Bytes an entry keeps beside its record (its packed text, or its last snapshot text): one
    // block holding the length and the bytes, a pointer wide (a std::string is four), empty
    // without a block. Copyable, for the undo log's steps.
    class Text {
     public:
      Text() = default;
      Text(const Text& other) { assign(other); }
      Text(Text&& other) noexcept : block_(other.block_) { other.block_ = nullptr; }
      Text& operator=(const Text& other) {
        if (this != &other) assign(other);
        return *this;
      }
      Text& operator=(Text&& other) noexcept {
        std::swap(block_, other.block_);
        return *this;
      }
      Text& operator=(std::string_view text) {
        assign(text);
        return *this;
      }
      ~Text() { reset(); }

      std::size_t size() const;
      bool empty() const { return block_ == nullptr; }
      operator std::string_view() const {  // NOLINT: read wherever text is read
        return block_ ? std::string_view(block_ + sizeof(std::uint32_t), size()) : std::string_view();
      }
      void assign(std::string_view text);
      // Lets go of the block.
      void reset();

     private:
      char* block_ = nullptr;
    };

    const Collection* owner_;
    // The record: of a JSON collection in `value_` (in recordStorage()), of a typed collection in
    // `typed_`; either is null while packed and not decoded.
    mutable std::unique_ptr<boost::json::value> value_;
    mutable std::unique_ptr<records::TypedRecord> typed_;
    // Packed: the record's packed text. Not packed: the entry as last written in a snapshot,
    // kept between snapshots so that only records changed since the last one are serialised
    // again (empty when not yet written or stale: every change, and every undo, clears it).
    mutable Text text_;
    mutable std::atomic<State> state_;
    const bool typed_entry_;
    mutable std::uint32_t slot_ = kNoSlot;  // place in the owner's list of decoded entries
  };
  using const_iterator = std::list<Entry>::const_iterator;

  // `undo` points at the store's slot for the active undo log (null while none is active).
  explicit Collection(UndoLog* const* undo) : undo_(undo) {}
  ~Collection();
  Collection(const Collection&) = delete;
  Collection& operator=(const Collection&) = delete;

  // Read access; null when the key is absent.
  const boost::json::value* find(std::string_view key) const;
  // The stored entry (key, record and position); null when the key is absent.
  const Entry* findEntry(std::string_view key) const;
  bool contains(std::string_view key) const { return index_.find(key) != nullptr; }

  // Write access to an existing record (its before-image goes into the undo log); null when absent.
  boost::json::value* edit(std::string_view key);
  // Replaces the record in place, or appends it when the key is new. Returns the stored record.
  // The record is moved into recordStorage() (copied there when it was made elsewhere).
  boost::json::value& put(std::string_view key, boost::json::value record);
  // Removes the record; false when the key was absent.
  bool erase(std::string_view key);
  // Removes everything (one step of the undo log).
  void clear();

  // --- typed records ----------------------------------------------------------------------
  // A typed collection keeps every record as a struct (see records/record.h) decoded once, when
  // it is put; the snapshot and the change journal get the struct's JSON text. Its records are
  // read and changed through Table<R> (store/table.h); reading one as JSON (find, edit, record())
  // is a fault and throws std::logic_error. put() of a JSON record decodes it (restore).
  using Decoder = std::unique_ptr<records::TypedRecord> (*)(const boost::json::value& record);
  // Only while the collection is empty. A packed collection may be typed too: its records are
  // then packed as their JSON text and decoded into their struct when read.
  void setTyped(Decoder decoder);
  bool typed() const { return decoder_ != nullptr; }
  // Whether the records of this typed collection are lists (records::List, stored as JSON
  // arrays) rather than objects: its decoder reads an empty array.
  bool typedLists() const { return lists_; }
  const records::TypedRecord* findTyped(std::string_view key) const;
  // Write access to an existing record (its before-image goes into the undo log); null when absent.
  records::TypedRecord* editTyped(std::string_view key);
  // Replaces the record in place, or appends it when the key is new.
  records::TypedRecord& putTyped(std::string_view key, std::unique_ptr<records::TypedRecord> record);

  // --- packed records ---------------------------------------------------------------------
  // Keeps records as packed text from now on (see Entry). Only while the collection is empty.
  void setPacked();
  bool packed() const { return packed_; }
  // The packed text of a record: its serialised JSON, compressed. Thread-safe.
  static std::string pack(const boost::json::value& record);
  // The same of a record given as its JSON text.
  static std::string packText(std::string_view text);
  // The packed text of a record for this collection, for putPacked: compressed against the text
  // of the first record of some length that the collection packed (its dictionary, kept while
  // the collection lives), so that records which share most of their text (the per-user lists)
  // take a few dozen bytes instead of hundreds. Thread-safe. A collection reads the text of
  // pack() as well.
  std::string packRecord(const boost::json::value& record) const;
  // put() of a record given as its packed text (of a packed collection only): it is stored as
  // is, not decoded.
  void putPacked(std::string_view key, std::string packed);
  // The record without keeping it decoded (see Entry::readRecord); null when absent.
  const boost::json::value* read(std::string_view key, boost::json::value& scratch) const;
  // Records decoded now (read or changed since the last release).
  std::size_t decodedCount() const { return decoded_.size(); }
  // Packs changed records again and lets go of decoded ones, at most `most` of them: every
  // reference to a record of this collection becomes invalid. Not undoable, and changes nothing
  // a reader can see. Returns how many it let go of.
  std::size_t releaseDecoded(std::size_t most = ~std::size_t{0});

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

  // Registers a watcher until unwatch(); it must outlive its registration. Watching changes no
  // record, so a const collection may be watched too (by a lookup of another concern).
  void watch(CollectionWatcher& watcher) const { watchers_.push_back(&watcher); }
  void unwatch(CollectionWatcher& watcher) const;

 private:
  using Nodes = std::list<Entry>;
  // The entries by key: an open-addressing table of the entries' list nodes, with one control
  // byte a slot (empty, or seven bits of the key's hash), probed linearly and kept between 2/5
  // and 4/5 full; a removal shifts the slots after it back, leaving no gaps to skip. About
  // fifteen bytes an entry, where a node-based map takes some sixty. Keys are read from the
  // entries themselves.
  class Index {
   public:
    // The entry stored under `key`, or null.
    const Nodes::iterator* find(std::string_view key) const;
    // Adds `node`, whose key is not in the index.
    void insert(Nodes::iterator node);
    // Removes `key`; false when it was not in the index.
    bool erase(std::string_view key);
    std::size_t size() const { return size_; }
    void clear();

   private:
    static std::size_t hash(std::string_view key) { return std::hash<std::string_view>{}(key); }
    static std::uint8_t control(std::size_t hash) {
      return static_cast<std::uint8_t>(0x80u | (hash >> (sizeof(std::size_t) * 8 - 7)));
    }
    void grow();
    void place(Nodes::iterator node, std::size_t hash);

    std::vector<Nodes::iterator> slots_;
    std::vector<std::uint8_t> controls_;  // 0: the slot is empty
    std::size_t size_ = 0;
  };

  UndoLog* undo() const { return *undo_; }
  void changed(std::string_view key) const {
    ++version_;
    for (CollectionWatcher* w : watchers_) w->keyChanged(key);
  }
  void allChanged() const {
    ++version_;
    for (CollectionWatcher* w : watchers_) w->allChanged();
  }

  struct Dictionary;
  // The dictionary, or null while there is none; what reads text packed against it (null with
  // none).
  const Dictionary* dictionary() const { return dictionary_.load(std::memory_order_acquire); }
  const ZSTD_DDict_s* unpacking() const;
  // The packed text of a record's JSON text, against the dictionary (made from `text` when there
  // is none yet and `text` is long enough to be one).
  std::string packAgainstDictionary(std::string_view text) const;

  void decode(const Entry& entry) const;
  [[noreturn]] void readAsJson() const;
  void setTypedValue(Entry& node, std::unique_ptr<records::TypedRecord> record);
  // The record held in `node` was just replaced: its stored text no longer stands for it.
  void markChanged(Entry& node);
  // Records how to give a typed `node` back the record it has now.
  void recordTypedUndo(Nodes::iterator node, bool keep);
  std::unique_ptr<records::TypedRecord> decodeText(std::string_view packed) const;
  // Keeps `entry` decoded until the next release (it is in the collection).
  void enlist(const Entry& entry) const;
  // Takes `entry` off the list of decoded ones (it leaves the collection, or is packed again).
  void unlist(const Entry& entry) const;
  // The record of `node` becomes `record` / the packed text `packed` (a change or an undo).
  void setValue(Entry& node, boost::json::value record);
  void setPackedText(Entry& node, Entry::Text packed);
  // Lists every decoded entry of `nodes` (back in the collection after an undo).
  void enlistDecoded(Nodes& nodes) const;
  // Empties the list of decoded entries (they all leave the collection).
  void forgetDecoded() const;
  // Records how to give `node` back the record it has now (before a change replaces it).
  void recordUndo(Nodes::iterator node);
  // Indexes a node just added at the end and records how to undo it.
  void inserted(Nodes::iterator node);

  UndoLog* const* undo_;
  bool packed_ = false;
  Decoder decoder_ = nullptr;
  bool lists_ = false;
  mutable std::vector<const Entry*> decoded_;  // decoded entries of a packed collection
  mutable std::mutex decode_mutex_;
  mutable std::atomic<const Dictionary*> dictionary_{nullptr};  // owned; made once
  mutable std::mutex dictionary_mutex_;  // held while the dictionary is made
  Nodes entries_;
  Index index_;  // of the nodes of `entries_` (list nodes never move)
  std::uint64_t next_position_ = 0;
  mutable std::uint64_t version_ = 0;
  mutable std::vector<CollectionWatcher*> watchers_;
};

}  // namespace tovek::store
