/*
 * Exercises the store through its public calls: collection order and undo, identifiers and time
 * text, snapshot and restore, compaction and the seeded demo players. Tests put raw JSON into a
 * named collection, then read it back through the typed tables, the snapshot or the written text,
 * so the ways of reaching one record are checked against each other. Each test builds its own
 * store, and no state passes between them. Order matters throughout: collections iterate in
 * insertion order, and the snapshot must keep it.
 */
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <regex>
#include <set>

#include "domain/errors.h"
#include "store/table.h"
#include "store/snapshot.h"
#include "store/records/accounts.h"
#include "store/records/economy.h"
#include "store/records/matches.h"
#include "store/table.h"
#include "store/tovek_store.h"
#include "support/stored_records.h"

using tovek::testing::storedRecords;

using namespace tovek::store;
namespace json = boost::json;

namespace {

// Turns the demo seed off, so a test counts only the records it put in itself.
TovekStore emptyStore() { return TovekStore(StoreOptions{.seed = false}); }

// Lists keys in iteration order, so comparing the result with a vector checks the order as well as
// the content.
std::vector<std::string> keys(const Collection& c) {
  std::vector<std::string> out;
  for (const auto& e : c) out.push_back(e.key);
  return out;
}

}  // namespace

TEST(Collection, RollbackRestoresRecordsAndOrderExactly) {
  TovekStore store(StoreOptions{.seed = false});
  Collection& lobbies = storedRecords(store, "lobbies");
  for (auto k : {"a", "b", "c", "d"}) lobbies.put(k, json::object{{"name", k}});
  const std::string before = json::serialize(store.snapshot());
  // The written snapshot reuses the text of unchanged entries: it must follow every change and
  // every undo below.
  const std::string written_before = store.compactSnapshotText();
  // Builds the expected text from a full snapshot at the moment of the call, giving a reference to
  // hold the reused text against after each change.
  auto fresh = [&store] { return json::serialize(compactSnapshot(store.snapshot())); };
  EXPECT_EQ(written_before, fresh());

  UndoLog undo;
  store.beginUnit(undo);
  lobbies.erase("b");
  lobbies.erase("c");  // its successor-of-erased neighbour goes too
  lobbies.put("b", json::object{{"name", "new b"}});  // re-added at the end
  // Goes through the typed table and changes one field in place, a different path from the raw put
  // calls around it; both must be logged for undo and noticed by the written text.
  store.lobbies().edit("a")->name = "changed";
  lobbies.put("d", json::object{{"name", "replaced"}});
  lobbies.put("e", json::object{{"name", "e"}});
  storedRecords(store, "users").clear();
  store.endUnit();
  // From a, b, c, d: b and c are erased, b comes back at the end, d is replaced where it stood and
  // e is appended, which leaves a, d, b, e.
  EXPECT_EQ(keys(lobbies), (std::vector<std::string>{"a", "d", "b", "e"}));
  EXPECT_EQ(store.compactSnapshotText(), fresh());
  // The same log collects a second unit. The text was written just above, so this second edit of
  // an already changed record must make its text stale once more.
  store.beginUnit(undo);
  store.lobbies().edit("a")->name = "changed again";
  store.endUnit();
  EXPECT_EQ(store.compactSnapshotText(), fresh());

  // Undoes both units in one go: the name of "a" goes back past "changed again" and "changed" to
  // "a", and b and c return between a and d rather than at the end.
  undo.rollback();
  EXPECT_EQ(store.compactSnapshotText(), written_before);
  EXPECT_EQ(keys(lobbies), (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_EQ(json::serialize(store.snapshot()), before);
  EXPECT_EQ(store.lobbies().find("b")->name, "b");
  EXPECT_FALSE(lobbies.contains("e"));
}

// A second put under an existing key swaps the whole record but not its position: x holds 3
// afterwards and still comes before y.
TEST(Collection, ReplacingKeepsThePlaceInTheOrder) {
  auto store = emptyStore();
  tovek::store::Collection& matches = storedRecords(store, "matches");
  matches.put("x", json::object{{"n", 1}});
  matches.put("y", json::object{{"n", 2}});
  matches.put("x", json::object{{"n", 3}});
  EXPECT_EQ(keys(matches), (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(store.matches().find("x")->toJson(), (json::object{{"n", 3}}));
}

TEST(TovekStore, IdentifiersAndTime) {
  // The pattern of a random (version 4) UUID: the third group starts with 4 and the fourth with 8,
  // 9, a or b.
  std::regex uuid("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    auto id = TovekStore::randomId();
    EXPECT_TRUE(std::regex_match(id, uuid)) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 200u);
  auto user = TovekStore::id("usr");
  EXPECT_EQ(user.substr(0, 4), "usr_");
  // Four characters of prefix and underscore plus the 36 of a UUID make 40.
  EXPECT_EQ(user.size(), 40u);

  auto store = emptyStore();
  // A fixed clock makes now() predictable, so its text can be compared exactly.
  store.setClock([] { return std::int64_t{1784163952140}; });
  EXPECT_EQ(store.now(), "2026-07-16T01:05:52.140Z");
  EXPECT_EQ(parseTimestamp("2026-07-16T01:05:52.140Z"), 1784163952140);
  // 03:05 at two hours ahead of UTC is 01:05 UTC, hence the same instant as the line above.
  EXPECT_EQ(parseTimestamp("2026-07-16T03:05:52.140+02:00"), 1784163952140);
  EXPECT_EQ(parseTimestamp("1970-01-01"), 0);
  EXPECT_EQ(parseTimestamp("soon"), std::nullopt);
  EXPECT_EQ(formatTimestamp(0), "1970-01-01T00:00:00.000Z");
  // Times before 1970 must round down, not towards zero: -1 ms is the last millisecond of the
  // previous day.
  EXPECT_EQ(formatTimestamp(-1), "1969-12-31T23:59:59.999Z");
  EXPECT_EQ(formatTimestamp(1784163952140), "2026-07-16T01:05:52.140Z");
  // The last millisecond with a four-digit year; one more must widen the year to five digits
  // instead of wrapping or being cut.
  EXPECT_EQ(formatTimestamp(253402300799999), "9999-12-31T23:59:59.999Z");
  EXPECT_EQ(formatTimestamp(253402300800000), "10000-01-01T00:00:00.000Z");
}

TEST(TovekStore, SnapshotRoundTripKeepsMembersAndOrder) {
  auto store = emptyStore();
  // lobby_b goes in before lobby_a, so a snapshot or restore that sorted by key would fail the
  // order checks below.
  storedRecords(store, "lobbies").put("lobby_b", json::object{{"id", "lobby_b"}, {"name", "Bee"}});
  storedRecords(store, "lobbies").put("lobby_a", json::object{{"id", "lobby_a"}, {"name", "Ay"}});
  storedRecords(store, "userFactionPurchases").put("usr_a", json::array{"orcs"});
  storedRecords(store, "chatMessages").put("msg_1", json::object{{"body", "hi"}});

  auto snap = store.snapshot();
  std::vector<std::string> members;
  // The members must follow the order of collectionSpecs(), with "release" added last.
  for (const auto& kv : snap) members.emplace_back(kv.key());
  std::vector<std::string> expected;
  for (const auto& spec : TovekStore::collectionSpecs()) expected.emplace_back(spec.name);
  expected.push_back("release");
  EXPECT_EQ(members, expected);
  // A collection is written as an array of [key, record] pairs, which is what lets JSON carry the
  // insertion order.
  EXPECT_EQ(snap.at("lobbies").as_array()[0],
            (json::array{"lobby_b", json::parse(store.lobbies().find("lobby_b")->text())}));

  auto copy = emptyStore();
  copy.restore(snap);
  EXPECT_EQ(json::serialize(copy.snapshot()), json::serialize(snap));
  EXPECT_EQ(keys(storedRecords(copy, "lobbies")), (std::vector<std::string>{"lobby_b", "lobby_a"}));
  // The text written to the database is the compacted snapshot, byte for byte.
  EXPECT_EQ(store.compactSnapshotText(), json::serialize(compactSnapshot(snap)));
}

TEST(TovekStore, RestoreFillsMissingMembersNormalisesAndIgnoresRelease) {
  auto store = emptyStore();
  // The restored state below has no member for this collection, so the record must be gone
  // afterwards: restore replaces what was there and does not merge.
  storedRecords(store, "processedStripeCheckoutSessions").put("cs_old", json::object{});
  json::value old = json::parse(R"({
    "users": [["usr_1", {"id": "usr_1"}]],
    "userFactionPurchases": [["usr_1", ["orcs", "pirates", "orcs", "undead"]]],
    "release": {"gameVersion": "9.9.9", "artifacts": []}
  })");
  store.restore(old);
  EXPECT_EQ(storedRecords(store, "users").size(), 1u);
  EXPECT_TRUE(storedRecords(store, "processedStripeCheckoutSessions").empty());
  // "pirates" and the second "orcs" are dropped while reading, and the remaining entries keep
  // their order.
  EXPECT_EQ(Table<records::FactionPurchaseList>(
                storedRecords(store, "userFactionPurchases"))
                .find("usr_1")
                ->toJson(),
            (json::array{"orcs", "undead"}));
  // The release in the restored text says 9.9.9, yet the store goes on reporting its own.
  EXPECT_EQ(store.release().at("gameVersion"), "0.2.3");
  EXPECT_EQ(store.snapshot().at("release").at("gameVersion"), "0.2.3");
}

TEST(TovekStore, RestoreRefusesMembersOfTheWrongShape) {
  // In turn: a top level that is no object, a collection that is no array of pairs, a pair without
  // its record, a purchase list that is text, and a session that is text.
  for (const char* bad : {R"([])", R"({"users": {"usr_1": {}}})", R"({"users": [["usr_1"]]})",
                          R"({"userFactionPurchases": [["usr_1", "orcs"]]})",
                          R"({"sessions": [["digest", "not a session"]]})"}) {
    auto store = emptyStore();
    EXPECT_THROW(store.restore(json::parse(bad)), tovek::ServiceError) << bad;
  }
  // A collection kept as structs names the record that is none.
  auto store = emptyStore();
  // Caught by hand because the message itself is checked: it must name both the collection and the
  // key. ADD_FAILURE covers the case where nothing is thrown.
  try {
    store.restore(json::parse(R"({"chatMessages": [["msg_1", 7]]})"));
    ADD_FAILURE() << "no error";
  } catch (const tovek::ServiceError& e) {
    EXPECT_STREQ(e.what(),
                 "Invalid stored state: chatMessages holds a record (\"msg_1\") that is not an object.");
  }
}

TEST(Snapshot, NewestTimestampTakesTheFirstUsableMember) {
  EXPECT_EQ(newestTimestamp(json::value(3)), 0);
  EXPECT_EQ(newestTimestamp(json::object{}), 0);
  // updatedAt wins although createdAt is later: the result is 500, not 1000, so members are tried
  // by preference and not compared for the largest.
  EXPECT_EQ(newestTimestamp(json::object{{"createdAt", "1970-01-01T00:00:01.000Z"},
                                         {"updatedAt", "1970-01-01T00:00:00.500Z"}}),
            500);
  // A time that cannot be parsed counts as absent, and the search moves on to expiresAt.
  EXPECT_EQ(newestTimestamp(json::object{{"updatedAt", "never"},
                                         {"expiresAt", "1970-01-01T00:00:02.000Z"}}),
            2000);
}

TEST(Snapshot, CompactionKeepsTheNewestInStoredOrder) {
  auto store = emptyStore();
  // 121 matches; the one stored first is the newest, the one stored second the oldest.
  for (int i = 0; i < 121; ++i) {
    // match_0 gets 10,000,000 ms, match_1 gets 0 and the rest 2,000 to 120,000. With room for 120,
    // only match_1 is cut; match_0 staying first and match_120 last shows that the survivors are
    // not sorted by time.
    std::int64_t t = i == 0 ? 10'000'000 : i == 1 ? 0 : 1000 * i;
    storedRecords(store, "matches")
        .put("match_" + std::to_string(i), json::object{{"createdAt", formatTimestamp(t)}});
  }
  // 61 launches without any time member: the 60 inserted last survive.
  for (int i = 0; i < 61; ++i) storedRecords(store, "lobbyLaunches").put("lobby_" + std::to_string(i), json::object{});
  for (int i = 0; i < 600; ++i) storedRecords(store, "chatMessages").put("m" + std::to_string(i), json::object{});

  auto written = json::parse(store.compactSnapshotText()).as_object();
  const auto& matches = written.at("matches").as_array();
  ASSERT_EQ(matches.size(), 120u);
  EXPECT_EQ(matches[0].as_array()[0], "match_0");
  EXPECT_EQ(matches[1].as_array()[0], "match_2");
  EXPECT_EQ(matches[119].as_array()[0], "match_120");
  const auto& launches = written.at("lobbyLaunches").as_array();
  ASSERT_EQ(launches.size(), 60u);
  EXPECT_EQ(launches[0].as_array()[0], "lobby_1");
  EXPECT_EQ(launches[59].as_array()[0], "lobby_60");
  EXPECT_EQ(written.at("chatMessages").as_array().size(), 500u);
  // Only what is written is cut.
  EXPECT_EQ(store.matches().size(), 121u);
  // The written text and the compacted snapshot must apply the same limits.
  EXPECT_EQ(compactSnapshot(store.snapshot()), written);
}

// Default options seed the store. Collecting the addresses in a set proves that the six are
// distinct, since a repeated one would make the set smaller.
TEST(TovekStore, SeedGivesSixVerifiedDemoPlayers) {
  TovekStore store;
  EXPECT_EQ(storedRecords(store, "users").size(), 6u);
  std::set<std::string> emails;
  for (const auto& e : storedRecords(store, "users")) {
    const json::object u = Table<records::User>::of(e).toJson().as_object();
    EXPECT_EQ(u.at("emailVerified"), true);
    EXPECT_EQ(u.at("authProviders"), (json::array{"email"}));
    EXPECT_EQ(u.at("passwordHash"), nullptr);
    emails.insert(std::string(u.at("email").as_string()));
  }
  EXPECT_EQ(emails.size(), 6u);
}
