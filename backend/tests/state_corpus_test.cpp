// The corpus of stored states (golden/states): each state loads and is written again exactly as
// committed, in-process and through the real service on SQLite.
//
// A state NAME is NAME.json or NAME.json.gz: the value of the state row (the snapshot). What
// writing it must give is NAME.written.json[.gz] when that exists (old or partial records that
// the restore completes, capped collections the compacted form cuts), otherwise the input itself,
// byte for byte. Writing the written form again must give it unchanged.
//
// In-process: TovekStore::restore of the parsed text on a fixed clock, then compactSnapshotText()
// and writeCompactSnapshot() (which must agree). Through the service: the row put into a fresh
// SQLite file, the service started on it, asked for its health and stopped cleanly; the row it
// leaves must be NAME.stored.json[.gz] when that exists (a service writes back at start what its
// restore completed), otherwise the input untouched (nothing to complete: an idle start and stop
// write nothing). States named
// "clocked-..." hold records whose completion takes the time from the clock (quest periods,
// missing dates); they are checked in-process only, where the clock is fixed.
//
// TOVEK_GOLDEN_UPDATE=1 (golden_states.sh --update) writes the .written and .stored files
// instead, removing those equal to their input.
//
// The collections whose records are lists are also read as their list records
// (store/records), from every file: each list, and each such collection kept as those records,
// is written back byte for byte.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <zlib.h>

#include <algorithm>
#include <boost/json.hpp>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "store/records/economy.h"
#include "store/records/progression.h"
#include "store/records/ranked.h"
#include "store/table.h"
#include "store/tovek_store.h"
#include "support/http_client.h"
#include "support/service_process.h"
#include "support/state_files.h"

namespace fs = std::filesystem;
namespace json = boost::json;
using tovek::store::StoreOptions;
using tovek::store::TovekStore;
using namespace tovek::testing;

namespace {

const fs::path kStates = TOVEK_GOLDEN_STATES_DIR;

std::string readBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string gunzip(const std::string& packed) {
  z_stream z{};
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) throw std::runtime_error("inflateInit2 failed");
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
  z.avail_in = static_cast<uInt>(packed.size());
  std::string out;
  char buffer[1 << 16];
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    z.next_out = reinterpret_cast<Bytef*>(buffer);
    z.avail_out = sizeof buffer;
    rc = inflate(&z, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END) {
      inflateEnd(&z);
      throw std::runtime_error("not a gzip file");
    }
    out.append(buffer, sizeof buffer - z.avail_out);
  }
  inflateEnd(&z);
  return out;
}

std::string gzip(const std::string& text) {
  z_stream z{};
  deflateInit2(&z, 9, Z_DEFLATED, 16 + MAX_WBITS, 9, Z_DEFAULT_STRATEGY);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  std::string out(deflateBound(&z, text.size()), '\0');
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(out.size() - z.avail_out);
  deflateEnd(&z);
  return out;
}

struct StateFile {
  std::string name;
  fs::path input;
  bool packed;
  fs::path written() const { return form("written"); }
  fs::path stored() const { return form("stored"); }
  fs::path form(const std::string& kind) const {
    return kStates / (name + "." + kind + ".json" + (packed ? ".gz" : ""));
  }
};

std::vector<StateFile> corpus() {
  std::vector<StateFile> out;
  for (const auto& entry : fs::directory_iterator(kStates)) {
    const std::string file = entry.path().filename().string();
    if (file.find(".written.") != std::string::npos || file.find(".stored.") != std::string::npos) {
      continue;
    }
    for (const std::string suffix : {".json", ".json.gz"}) {
      if (file.size() > suffix.size() && file.ends_with(suffix)) {
        out.push_back({file.substr(0, file.size() - suffix.size()), entry.path(), suffix == ".json.gz"});
      }
    }
  }
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  return out;
}

std::string load(const fs::path& path, bool packed) {
  const std::string bytes = readBytes(path);
  return packed ? gunzip(bytes) : bytes;
}

// Restored on the fixed clock and written as the service writes its row.
std::string roundTrip(const std::string& text) {
  const std::int64_t clock = *tovek::store::parseTimestamp("2026-06-01T00:00:00.000Z");
  TovekStore store(StoreOptions{false, [clock] { return clock; }});
  store.restore(json::parse(text));
  std::string reused = "left over from before";
  store.writeCompactSnapshot(reused);
  const std::string written = store.compactSnapshotText();
  EXPECT_TRUE(reused == written) << "writeCompactSnapshot and compactSnapshotText disagree";
  return written;
}

// The first difference of two long texts, for the failure message.
std::string firstDifference(const std::string& want, const std::string& got) {
  std::size_t i = 0;
  while (i < want.size() && i < got.size() && want[i] == got[i]) ++i;
  const std::size_t from = i < 80 ? 0 : i - 80;
  return "sizes " + std::to_string(want.size()) + " and " + std::to_string(got.size()) +
         ", first difference at byte " + std::to_string(i) + ":\n  want ..." +
         want.substr(from, 200) + "\n  got  ..." + got.substr(from, 200);
}

void putRow(const std::string& path, const std::string& value) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db,
                         "create table tovek_state (key text primary key, value text not null, "
                         "updated_at text not null)",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_stmt* stmt = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db,
                               "insert into tovek_state (key, value, updated_at) values "
                               "('tovek-state-v2', ?, '2026-01-01T00:00:00.000Z')",
                               -1, &stmt, nullptr),
            SQLITE_OK);
  sqlite3_bind_text(stmt, 1, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
  EXPECT_EQ(sqlite3_step(stmt), SQLITE_DONE);
  sqlite3_finalize(stmt);
  sqlite3_close(db);
}

// Writes `form` as the expected text at `path`, or removes the file when it equals the input.
void updateForm(const StateFile& state, const fs::path& path, const std::string& input,
                const std::string& form) {
  if (form == input) {
    fs::remove(path);
  } else {
    std::ofstream(path, std::ios::binary) << (state.packed ? gzip(form) : form);
  }
}

bool updating() {
  const char* v = std::getenv("TOVEK_GOLDEN_UPDATE");
  return v && std::string(v) == "1";
}

}  // namespace

TEST(StateCorpus, EveryStateIsWrittenAsCommittedAndThatFormIsAFixedPoint) {
  const auto states = corpus();
  ASSERT_FALSE(states.empty()) << "no states in " << kStates;
  for (const StateFile& state : states) {
    SCOPED_TRACE(state.name);
    const std::string input = load(state.input, state.packed);
    const std::string written = roundTrip(input);
    if (updating()) {
      updateForm(state, state.written(), input, written);
      continue;
    }
    const std::string expected =
        fs::exists(state.written()) ? load(state.written(), state.packed) : input;
    EXPECT_TRUE(written == expected) << firstDifference(expected, written);
    EXPECT_TRUE(roundTrip(expected) == expected) << "the written form is not written unchanged";
  }
}

TEST(StateCorpus, TheServiceLoadsEachStateAndLeavesTheCommittedRow) {
  for (const StateFile& state : corpus()) {
    if (state.name.starts_with("clocked-")) continue;
    SCOPED_TRACE(state.name);
    const std::string input = load(state.input, state.packed);
    TempDir dir("tovek-corpus");
    const std::string db = dir.file("state.db");
    putRow(db, input);
    ServiceProcess service({{"TOVEK_DATABASE", "sqlite:" + db}});
    const auto health = http_request("GET", service.base_url() + "/api/health");
    EXPECT_EQ(health.status, 200) << health.body << service.output();
    EXPECT_EQ(service.stop(), 0) << service.output();
    const auto row = storedRow(db);
    ASSERT_TRUE(row.has_value());
    if (updating()) {
      updateForm(state, state.stored(), input, *row);
      continue;
    }
    const std::string expected =
        fs::exists(state.stored()) ? load(state.stored(), state.packed) : input;
    EXPECT_TRUE(*row == expected) << firstDifference(expected, *row);
  }
}

namespace {

// Every list of `collection` in `state` read as L and written again, and kept in a typed
// collection of L (packed as the store keeps `collection`, or not), whose snapshot text must be
// the stored one; the items that did not read as L's items (kept as stored) are counted in `kept`.
template <class L>
void expectListsComeBack(const json::object& state, std::string_view collection, bool packed,
                         std::size_t& lists, std::size_t& kept) {
  const json::value* pairs = state.if_contains(collection);
  if (!pairs) return;
  tovek::store::UndoLog* none = nullptr;
  tovek::store::Collection typed(&none);
  if (packed) typed.setPacked();
  typed.setTyped(tovek::store::Table<L>::decode);
  std::string snapshot;
  for (const json::value& pair : pairs->as_array()) {
    const json::value& stored = pair.as_array().at(1);
    const std::string key(pair.as_array().at(0).as_string());
    SCOPED_TRACE(std::string(collection) + " " + key);
    auto list = L::decode(stored);
    ASSERT_TRUE(list.has_value()) << json::serialize(stored);
    EXPECT_EQ(list->text(), json::serialize(stored));
    EXPECT_EQ(list->toJson(), stored);
    ++lists;
    for (const auto& item : list->items) kept += item.get() ? 0 : 1;
    typed.put(key, stored);
    snapshot += json::serialize(pair);
  }
  auto written = [&] {
    std::string out;
    for (const auto& e : typed) e.appendSnapshotText(out);
    return out;
  };
  EXPECT_TRUE(written() == snapshot) << collection;
  typed.releaseDecoded();
  EXPECT_TRUE(written() == snapshot) << collection;
}

}  // namespace

TEST(StateCorpus, EveryStoredListReadsAsItsRecordAndIsWrittenBackByteForByte) {
  struct Count {
    std::size_t lists = 0;
    std::size_t kept = 0;
  };
  Count ratings, purchases, entitlements, quests, achievements;
  for (const auto& entry : fs::directory_iterator(kStates)) {
    const std::string file = entry.path().filename().string();
    const bool packed = file.ends_with(".json.gz");
    if (!packed && !file.ends_with(".json")) continue;
    SCOPED_TRACE(file);
    const json::value state = json::parse(load(entry.path(), packed));
    const json::object& o = state.as_object();
    // What the service writes (the restore completes every list) holds no odd items.
    const bool written = file.find(".written.") != std::string::npos ||
                         file.find(".stored.") != std::string::npos;
    auto check = [&](auto tag, std::string_view name, bool packed, Count& total) {
      using L = typename decltype(tag)::type;
      std::size_t lists = 0, kept = 0;
      expectListsComeBack<L>(o, name, packed, lists, kept);
      if (written) {
        EXPECT_EQ(kept, 0u) << name;
      }
      total.lists += lists;
      total.kept += kept;
    };
    check(std::type_identity<tovek::store::records::RatingList>{}, "userRatings", true, ratings);
    check(std::type_identity<tovek::store::records::FactionPurchaseList>{}, "userFactionPurchases",
          false, purchases);
    check(std::type_identity<tovek::store::records::EntitlementList>{}, "userEntitlements", false,
          entitlements);
    check(std::type_identity<tovek::store::records::QuestProgressList>{}, "userQuestProgress",
          true, quests);
    check(std::type_identity<tovek::store::records::AchievementProgressList>{},
          "userAchievementProgress", true, achievements);
  }
  // The corpus has lists of every kind to read.
  for (const Count* c : {&ratings, &purchases, &entitlements, &quests, &achievements}) {
    EXPECT_GT(c->lists, 0u);
  }
}
