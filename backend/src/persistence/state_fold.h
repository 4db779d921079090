// The change journal's entries and how they fold into a snapshot.
//
// An entry is a JSON array of steps, applied in order to the collections of a snapshot:
//   ["p", collection, key, record]  the record replaces the one under `key` in its place, or is
//                                   added at the end when the key is absent
//   ["a", collection, key, record]  the record under `key` (if any) goes, the new one is added at
//                                   the end (a record inserted since the entry before)
//   ["d", collection, key]          the record under `key` goes (nothing when absent)
//   ["c", collection]               every record of the collection goes
// Records travel as the store holds them; folding does not pass them through the normalisers
// (restoring the folded snapshot does).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "store/collection.h"

namespace tovek::store {
class TovekStore;
}

namespace tovek::persistence {

// Writes one entry step by step.
class EntryWriter {
 public:
  void put(std::string_view collection, std::string_view key, const boost::json::value& record);
  void append(std::string_view collection, std::string_view key, const boost::json::value& record);
  // The same with a stored entry's record (a packed one as its text, not serialised again).
  void put(std::string_view collection, const store::Collection::Entry& entry);
  void append(std::string_view collection, const store::Collection::Entry& entry);
  void remove(std::string_view collection, std::string_view key);
  void clear(std::string_view collection);
  bool empty() const { return steps_ == 0; }
  std::size_t steps() const { return steps_; }
  // The entry's text; the writer is empty again afterwards.
  std::string take();

 private:
  void open(char op, std::string_view collection);
  // open(), then the key: the record follows.
  void openRecord(char op, std::string_view collection, std::string_view key);
  std::string text_;
  std::size_t steps_ = 0;
};

// A stored snapshot with journal entries applied on top. The row is checked to be JSON once and
// then only split into its entries: a record of the row is parsed when it is handed out, and not
// at all when a journal entry replaces or removes it first. Throws tovek::ServiceError: the
// parser's message for a row or entry that is no JSON, "Invalid stored state: ..." for a wrong
// shape.
class StateFold {
 public:
  // `row`: the stored snapshot text; none starts from an empty snapshot.
  explicit StateFold(std::optional<std::string> row);
  void apply(std::string_view entry);
  // The folded snapshot: every collection in snapshot order (absent ones empty), then `release`
  // (`release` when given, else the row's when it had one).
  boost::json::object take(const boost::json::value* release = nullptr);
  // The same, serialised, without building it: records of the row that are already written as
  // the serialiser writes them are copied as they are. Leaves the fold empty. The pages of the
  // row that no collection still to be written reads are given back as the text grows (a row
  // written in snapshot order goes almost entirely that way).
  std::string text(const boost::json::value* release = nullptr);
  // Hands the folded records to `visit` instead, one collection at a time in snapshot order,
  // each collection's records in order. A record of the row comes as its text (to be parsed with
  // parseStored), one from a journal entry as its value: the texts of a collection stay valid
  // until `visit` returns for it (the row's pages before the next ones are then given back).
  // Leaves the fold empty.
  struct Record {
    std::string_view key;
    std::string_view text;     // empty when `value` holds the record
    boost::json::value value;
  };
  using Visit = std::function<void(std::string_view collection, std::vector<Record>& records)>;
  void visit(const Visit& visit);

 private:
  struct Slot {
    std::string key;
    std::string_view text;     // the record in the row; empty when `value` holds it
    boost::json::value value;  // a record from a journal entry
    bool live = true;
    bool plain = true;  // `text` is written as the serialiser writes it
  };
  struct Folded {
    std::vector<Slot> slots;  // removed ones stay, not live
    std::unordered_map<std::string, std::size_t> index;
  };
  Folded& collection(std::string_view name);
  // Gives back the pages of the row before every member still to be read: those of the
  // collections from specs[next] on, and the release member when `release_read`. `released`:
  // how far the row has been given back so far (updated).
  void releaseRead(std::size_t next, bool release_read, std::size_t& released);

  std::string row_;
  std::size_t applied_bytes_ = 0;  // the text of the entries applied
  std::unordered_map<std::string, std::string_view> members_;  // the row's members, as text
  // Where each member of the row begins in `row_` (kept once its collection is split), so that
  // text() can tell which front part of the row nothing reads any more.
  std::unordered_map<std::string, std::size_t> member_at_;
  std::unordered_map<std::string, Folded> folded_;
};

// Applies one entry to a live store, through its collections (so its indexes follow), as the
// store that wrote it changed. Records are taken as they travel. Throws like StateFold::apply;
// steps before a malformed one stay applied.
void applyEntry(store::TovekStore& store, std::string_view entry);

// Parses a stored text with `storage`. Throws tovek::ServiceError with the parser's message.
boost::json::value parseStored(std::string_view text, boost::json::storage_ptr storage = {});

// The stored state as one snapshot text: the row with every journal entry applied, written as a
// checkpoint would write it. `release` as for StateFold::take.
std::string foldedText(std::optional<std::string> row,
                       const std::vector<std::string_view>& entries,
                       const boost::json::value* release = nullptr);

}  // namespace tovek::persistence
