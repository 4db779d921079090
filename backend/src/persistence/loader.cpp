#include "persistence/loader.h"

#include <algorithm>
#include <boost/json.hpp>
#include <exception>
#include <string>
#include <thread>
#include <vector>

#include "persistence/free_memory.h"
#include "persistence/state_fold.h"

namespace tovek::persistence {

namespace json = boost::json;

namespace {

void load(StateDatabase& db, store::TovekStore& s, JournalPosition& position) {
  db.ensureTable();
  StoredState stored = db.readState();
  position.entries = stored.journal.size();
  for (const auto& e : stored.journal) position.bytes += e.text.size();
  position.newest = stored.journal.empty() ? stored.foldedUpTo : stored.journal.back().seq;
  if (!stored.row && stored.journal.empty()) return;
  // The records go straight from the fold into the store. Records the normalisers completed
  // (some with the current time or a new id) are written back at once, so every later start
  // shows them exactly as this one does.
  StateFold fold(std::move(stored.row));
  stored.row.reset();
  for (auto& e : stored.journal) {
    fold.apply(e.text);
    std::string().swap(e.text);
  }
  const auto& specs = store::TovekStore::collectionSpecs();
  for (const auto& spec : specs) s.collection(spec).clear();
  // A collection's records are parsed and completed by the normalisers on every core at once
  // (normalisers only read the store, and nothing changes it while they run); then they go into
  // the store in their order.
  const std::size_t workers = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 4);
  struct Loaded {
    std::optional<json::value> record;  // constructed in place: keeps the storage it was made in
    std::string packed;                 // the record of a packed collection, packed
    bool completed = false;
  };
  std::vector<Loaded> loaded;
  EntryWriter completed;
  fold.visit([&](std::string_view name, std::vector<StateFold::Record>& records) {
    const auto& spec =
        *std::find_if(specs.begin(), specs.end(), [&](const auto& c) { return c.name == name; });
    // Packed records are packed here, on every core, and go into the store as they are. The
    // normalisers may read packed collections loaded before (decoding is guarded).
    const store::Collection& into = s.collection(spec);
    const bool packed = into.packed();
    // A JSON collection keeps the records as parsed, in the records' storage. Those of a packed
    // or typed collection are only read (packed, or decoded into their struct) and go at once:
    // made in the records' storage, they would leave their blocks there for good.
    const json::storage_ptr storage =
        packed || into.typed() ? json::storage_ptr() : store::recordStorage();
    loaded.clear();
    loaded.resize(records.size());
    auto work = [&](std::size_t begin, std::size_t end) {
      for (std::size_t i = begin; i < end; ++i) {
        StateFold::Record& r = records[i];
        json::value raw = r.text.empty() ? std::move(r.value) : parseStored(r.text, storage);
        if (packed) {
          if (!spec.normalize) {
            loaded[i].packed = into.packRecord(raw);
            continue;
          }
          json::value done = spec.normalize(s, r.key, raw);
          loaded[i].completed = done != raw;
          loaded[i].packed = into.packRecord(done);
          if (loaded[i].completed) loaded[i].record.emplace(std::move(done));
          continue;
        }
        if (!spec.normalize) {
          loaded[i].record.emplace(std::move(raw));
          continue;
        }
        // Moved into the records' storage here (for a JSON collection), so that put() below only
        // takes it over.
        loaded[i].record.emplace(spec.normalize(s, r.key, raw), storage);
        loaded[i].completed = *loaded[i].record != raw;
      }
    };
    const std::size_t n = records.size();
    const std::size_t parts = n >= 1024 ? workers : 1;
    const std::size_t chunk = (n + parts - 1) / parts;
    std::vector<std::exception_ptr> errors(parts);
    std::vector<std::thread> helpers;
    for (std::size_t p = 1; p < parts; ++p) {
      helpers.emplace_back([&, p] {
        try {
          work(std::min(n, p * chunk), std::min(n, (p + 1) * chunk));
        } catch (...) {
          errors[p] = std::current_exception();
        }
      });
    }
    try {
      work(0, std::min(n, chunk));
    } catch (...) {
      errors[0] = std::current_exception();
    }
    for (auto& t : helpers) t.join();
    // The first record that fails decides, as when one thread does it all.
    for (auto& e : errors) {
      if (e) std::rethrow_exception(e);
    }
    store::Collection& c = s.collection(spec);
    for (std::size_t i = 0; i < n; ++i) {
      if (loaded[i].completed) completed.put(name, records[i].key, *loaded[i].record);
      if (packed) {
        c.putPacked(records[i].key, std::move(loaded[i].packed));
      } else {
        c.put(records[i].key, std::move(*loaded[i].record));
      }
    }
  });
  // What the normalisers read of packed collections.
  s.releaseDecoded();
  if (!completed.empty()) {
    const std::string text = completed.take();
    db.append(text);
    ++position.entries;
    position.bytes += text.size();
  }
}

}  // namespace

std::optional<ServiceError> loadStore(StateDatabase& db, store::TovekStore& store,
                                      JournalPosition& position) {
  std::optional<ServiceError> error;
  try {
    load(db, store, position);
    store.warmIndexes();
  } catch (const JournalGap&) {
    throw;  // nothing started yet: the owner stops the start
  } catch (...) {
    // Whatever the cause, the service has no state to serve: every unit answers "unavailable".
    error = ServiceError(ErrorCode::Unavailable, currentExceptionMessage());
  }
  returnFreeMemory();  // the parsed stored text and the folded snapshot are gone
  return error;
}

}  // namespace tovek::persistence
