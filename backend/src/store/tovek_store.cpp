/*
 * Handles the store's collections as a whole: sets the form each one keeps its records in, writes
 * them all out, reads them back, builds their lookups and lets go of decoded records. Apart from
 * the lookups, this work walks the table of collectionSpecs(), so a row's place there also fixes
 * its member's place in the snapshot. snapshot() gives every entry, while writeCompactSnapshot()
 * cuts the capped collections. restore() takes the same [key, record] pairs and relies on the
 * packed and typed forms the constructor has set.
 */
#include "store/tovek_store.h"
#include "store/records/accounts.h"
#include "store/records/economy.h"
#include "store/records/matches.h"
#include "store/records/progression.h"
#include "store/records/ranked.h"
#include "store/table.h"

#include <thread>

#include <atomic>

#include <boost/json.hpp>

#include "domain/accounts.h"
#include "domain/errors.h"
#include "domain/factions.h"
#include "store/account_records.h"
#include "store/match_fields.h"
#include "store/release_source.h"
#include "store/snapshot.h"
#include "store/stored_collections.h"

namespace tovek::store {

namespace json = boost::json;

namespace {

// Entries unchanged since the last snapshot reuse the text written then.
void appendEntry(std::string& out, const Collection::Entry& entry) { entry.appendSnapshotText(out); }

}  // namespace

void TovekStore::warmIndexes() const {
  // The tag indexes only read their collections (a packed record is decoded into a value of
  // their own), so they are built on a few threads at once; nothing else may use the store
  // meanwhile. Then the others, one after another.
  std::vector<TagIndex*> tagIndexes;
  std::vector<std::function<void()>> others;
  accounts_.indexesToWarm(tagIndexes, others);
  social_.indexesToWarm(tagIndexes, others);
  lobbies_.indexesToWarm(tagIndexes, others);
  matches_.indexesToWarm(tagIndexes, others);
  ranked_.indexesToWarm(tagIndexes, others);
  // Threads draw positions from this shared counter, so each index is warmed by exactly one of
  // them and a slow index does not hold back the rest.
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t i; (i = next.fetch_add(1)) < tagIndexes.size();) tagIndexes[i]->warm();
  };
  // The calling thread works too, so at most four run. hardware_concurrency() may answer 0 when
  // unknown: max makes it 1 and no helper starts; with 2 cores there is one helper, with 8 there
  // are three.
  const unsigned helpers = std::min(3u, std::max(1u, std::thread::hardware_concurrency()) - 1);
  std::vector<std::thread> threads;
  for (unsigned i = 0; i < helpers; ++i) threads.emplace_back(work);
  work();
  for (auto& t : threads) t.join();
  for (const auto& warm : others) warm();
}

const std::array<TovekStore::CollectionSpec, 26>& TovekStore::collectionSpecs() {
  return StoredCollections::specs();
}

TovekStore::TovekStore(StoreOptions options)
    : clock_(options.clock ? std::move(options.clock) : Clock(systemClockMillis)),
      release_(configuredRelease()) {
  // The forms are set before seed() can put any record into a collection.
  for (const auto& spec : collectionSpecs()) {
    if (spec.packed) collection(spec).setPacked();
    if (spec.decoder) collection(spec).setTyped(spec.decoder);
  }
  matches_.setLaunchTokenSecret(options.launchTokenSecret);
  retention_ms_ = options.retentionMs;
  if (options.seed) seed();
}

std::size_t TovekStore::decodedRecords() const {
  std::size_t n = 0;
  for (const auto& spec : collectionSpecs()) n += collection(spec).decodedCount();
  return n;
}

void TovekStore::releaseDecoded(std::size_t most) {
  for (const auto& spec : collectionSpecs()) {
    // `most` is one budget for all collections: with 100, a first collection that releases 60
    // leaves 40 for the next. At 0 the remaining ones are not asked.
    if (spec.packed && most > 0) most -= collection(spec).releaseDecoded(most);
  }
}

TovekStore::~TovekStore() = default;

void TovekStore::setClock(Clock clock) { clock_ = clock ? std::move(clock) : systemClockMillis; }

json::object TovekStore::snapshot() const {
  json::object out;
  for (const auto& spec : collectionSpecs()) {
    json::array entries;
    const Collection& c = collection(spec);
    entries.reserve(c.size());
    json::value scratch;  // packed records, typed ones too, are not kept decoded
    for (const auto& e : c) {
      entries.push_back(json::array{json::string(e.key), e.readRecord(scratch)});
    }
    out.emplace(spec.name, std::move(entries));
  }
  out.emplace("release", release_);
  return out;
}

std::string TovekStore::compactSnapshotText() const {
  std::string out;
  writeCompactSnapshot(out);
  return out;
}

void TovekStore::writeCompactSnapshot(std::string& out) const {
  out.clear();
  out += '{';
  bool first_member = true;
  for (const auto& spec : collectionSpecs()) {
    if (!first_member) out += ',';
    first_member = false;
    out += json::serialize(json::string_view(spec.name));
    out += ":[";
    const Collection& c = collection(spec);
    bool first = true;
    auto emit = [&](const Collection::Entry& e) {
      if (!first) out += ',';
      first = false;
      appendEntry(out, e);
    };
    // A collection exactly at its cap takes the plain path and is written whole.
    if (spec.cap != 0 && c.size() > spec.cap) {
      std::vector<const Collection::Entry*> entries;
      // Sized in full beforehand, because `records` may point into these values and growing the
      // vector would move them. entries.size() is the current entry's position, as the entry is
      // pushed only afterwards.
      std::vector<json::value> scratch(c.size());
      std::vector<const json::value*> records;
      for (const auto& e : c) {
        records.push_back(&e.readRecord(scratch[entries.size()]));
        entries.push_back(&e);
      }
      for (auto i : recentPositions(records, spec.cap)) emit(*entries[i]);
    } else {
      for (const auto& e : c) emit(e);
    }
    out += ']';
  }
  out += ",\"release\":";
  out += json::serialize(release_);
  out += '}';
}

// Only a snapshot that is no object is refused before anything changes. A later throw leaves the
// earlier collections already replaced and the current one cleared or partly filled.
void TovekStore::restore(const json::value& snapshot) {
  const auto* obj = snapshot.if_object();
  if (!obj) throw ServiceError("Invalid stored state: the snapshot is not an object.");
  for (const auto& spec : collectionSpecs()) {
    Collection& c = collection(spec);
    c.clear();
    auto it = obj->find(spec.name);
    if (it == obj->end() || it->value().is_null()) continue;
    const auto* entries = it->value().if_array();
    if (!entries) {
      throw ServiceError("Invalid stored state: " + std::string(spec.name) + " is not a list.");
    }
    for (const auto& entry : *entries) {
      const auto* pair = entry.if_array();
      if (!pair || pair->size() != 2 || !(*pair)[0].is_string()) {
        throw ServiceError("Invalid stored state: " + std::string(spec.name) +
                           " holds an entry that is not a [key, record] pair.");
      }
      std::string_view key = (*pair)[0].get_string();
      json::value record = (*pair)[1];
      // Runs before the shape check, which therefore judges the completed record. The store passed
      // in is half restored: collections earlier in the table are filled, later ones still hold
      // their previous content.
      if (spec.normalize) record = spec.normalize(*this, key, std::move(record));
      if (c.typed() && !(c.typedLists() ? record.is_array() : record.is_object())) {
        // Kept as structs: a record of another shape has nothing to be read as.
        throw ServiceError("Invalid stored state: " + std::string(spec.name) + " holds a record (\"" +
                           std::string(key) + "\") that is not " +
                           (c.typedLists() ? "a list." : "an object."));
      }
      if (c.packed()) {
        c.putPacked(key, Collection::pack(record));
      } else {
        c.put(key, std::move(record));
      }
    }
  }
  // The stored release is deliberately not read: the release built into this service is current.
}

}  // namespace tovek::store
