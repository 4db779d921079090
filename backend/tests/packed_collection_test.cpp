// Packed collections: every operation, its undo and releasing decoded records between any two
// steps leave a packed collection exactly as an ordinary one given the same steps.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "store/collection.h"

namespace json = boost::json;
using tovek::store::Collection;
using tovek::store::UndoLog;

namespace {

json::value sample(int n) {
  json::array quests;
  for (int i = 0; i < 6; ++i) {
    quests.push_back(json::object{{"questId", "quest-" + std::to_string(i)},
                                  {"progress", n * i},
                                  {"ratio", n / 7.0},
                                  {"completed", i % 2 == 0}});
  }
  return json::object{{"n", n}, {"quests", std::move(quests)}, {"note", nullptr}};
}

// Each entry as key, position and record text; the texts a packed entry gives out must be what
// serialising its record gives.
std::vector<std::string> dump(const Collection& c) {
  std::vector<std::string> out;
  for (const auto& e : c) {
    const std::string text = json::serialize(e.record());
    std::string written;
    e.appendRecordText(written);
    EXPECT_EQ(written, text) << e.key;
    std::string snapshot;
    e.appendSnapshotText(snapshot);
    EXPECT_EQ(snapshot, "[" + json::serialize(json::string(e.key)) + "," + text + "]") << e.key;
    out.push_back(e.key + "@" + std::to_string(e.position) + "=" + text);
  }
  return out;
}

struct Step {
  char op;  // p put, k put packed text, e edit, d erase, c clear, f find, r release
  const char* key;
  int n;
};

void run(Collection& c, const Step& s) {
  switch (s.op) {
    case 'p':
      c.put(s.key, sample(s.n));
      break;
    case 'k':
      if (c.packed()) {
        c.putPacked(s.key, Collection::pack(sample(s.n)));
      } else {
        c.put(s.key, sample(s.n));
      }
      break;
    case 'e':
      if (json::value* v = c.edit(s.key)) v->as_object()["n"] = s.n;
      break;
    case 'd':
      c.erase(s.key);
      break;
    case 'c':
      c.clear();
      break;
    case 'f':
      c.find(s.key);
      break;
    case 'r':
      if (c.packed()) c.releaseDecoded();
      break;
  }
}

TEST(PackedCollection, StepsUndoAndReleaseAnywhereMatchAnOrdinaryCollection) {
  const std::vector<std::vector<Step>> cases = {
      {{'f', "a", 0}, {'e', "a", 1}, {'r', "", 0}, {'e', "a", 2}},
      {{'p', "b", 5}, {'r', "", 0}, {'p', "b", 6}, {'f', "b", 0}},
      {{'f', "c", 0}, {'d', "c", 0}, {'r', "", 0}, {'e', "d", 4}},
      {{'p', "z", 1}, {'r', "", 0}, {'e', "z", 2}, {'d', "a", 0}},
      {{'f', "a", 0}, {'e', "b", 3}, {'c', "", 0}, {'p', "a", 9}, {'r', "", 0}},
      {{'d', "a", 0}, {'p', "a", 4}, {'r', "", 0}, {'f', "a", 0}},
      {{'e', "d", 1}, {'e', "d", 2}, {'p', "d", 3}, {'d', "b", 0}, {'p', "b", 8}},
      {{'e', "a", 1}, {'k', "a", 7}, {'r', "", 0}, {'f', "a", 0}, {'k', "y", 2}, {'e', "y", 3}},
      {{'c', "", 0}, {'r', "", 0}, {'k', "a", 1}, {'p', "b", 2}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    for (const bool releaseEveryStep : {false, true}) {
      SCOPED_TRACE("case " + std::to_string(i) + (releaseEveryStep ? ", released every step" : ""));
      UndoLog* packedSlot = nullptr;
      UndoLog* plainSlot = nullptr;
      Collection packed(&packedSlot), plain(&plainSlot);
      packed.setPacked();
      for (const char* key : {"a", "b", "c", "d"}) {
        packed.putPacked(key, Collection::pack(sample(key[0])));
        plain.put(key, sample(key[0]));
      }
      packed.find("b");  // one decoded before the unit starts
      const auto before = dump(plain);
      ASSERT_EQ(dump(packed), before);

      UndoLog packedUndo, plainUndo;
      packedSlot = &packedUndo;
      plainSlot = &plainUndo;
      for (const Step& s : cases[i]) {
        run(packed, s);
        run(plain, s);
        if (releaseEveryStep) packed.releaseDecoded();
        ASSERT_EQ(dump(packed), dump(plain));
      }
      packedSlot = plainSlot = nullptr;
      packed.releaseDecoded();
      EXPECT_EQ(packed.decodedCount(), 0u);
      EXPECT_EQ(dump(packed), dump(plain));

      // Changes made after a release are undone as exactly as those before it.
      packedUndo.rollback();
      plainUndo.rollback();
      EXPECT_EQ(dump(plain), before);
      EXPECT_EQ(dump(packed), before);
      packed.releaseDecoded();
      EXPECT_EQ(packed.decodedCount(), 0u);
      EXPECT_EQ(dump(packed), before);
    }
  }
}

TEST(PackedCollection, RecordsStayDecodedUntilReleasedAndReadsOnSeveralThreadsAgree) {
  UndoLog* slot = nullptr;
  Collection c(&slot);
  c.setPacked();
  constexpr int kRecords = 400;
  for (int i = 0; i < kRecords; ++i) c.putPacked("k" + std::to_string(i), Collection::pack(sample(i)));
  EXPECT_EQ(c.decodedCount(), 0u);

  // A pass that does not keep them decoded.
  json::value scratch;
  EXPECT_EQ(*c.read("k7", scratch), sample(7));
  EXPECT_EQ(c.decodedCount(), 0u);

  const json::value* first = c.find("k7");
  EXPECT_EQ(c.find("k7"), first);  // the same decoded value until released
  EXPECT_EQ(c.decodedCount(), 1u);
  c.releaseDecoded();
  EXPECT_EQ(c.decodedCount(), 0u);

  // Start-up normalisers read on several threads at once.
  std::vector<std::thread> readers;
  std::vector<int> wrong(4, 0);
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&, t] {
      for (int i = 0; i < kRecords; ++i) {
        const int k = (i * (t + 1)) % kRecords;
        if (*c.find("k" + std::to_string(k)) != sample(k)) ++wrong[t];
      }
    });
  }
  for (auto& r : readers) r.join();
  EXPECT_EQ(wrong, std::vector<int>(4, 0));
  EXPECT_EQ(c.decodedCount(), static_cast<std::size_t>(kRecords));

  // Letting go of some at a time: changed ones are packed, and the rest stay listed so that a
  // later release reaches them.
  c.edit("k5")->as_object()["changed"] = true;
  EXPECT_EQ(c.releaseDecoded(150), 150u);
  EXPECT_EQ(c.decodedCount(), static_cast<std::size_t>(kRecords - 150));
  c.erase("k6");  // an entry leaving the collection, listed or not
  const std::size_t left = c.decodedCount();
  EXPECT_GE(left, static_cast<std::size_t>(kRecords - 151));
  EXPECT_EQ(c.releaseDecoded(), left);
  EXPECT_EQ(c.decodedCount(), 0u);
  EXPECT_EQ(c.find("k5")->at("changed"), true);
  EXPECT_EQ(c.find("k6"), nullptr);
  EXPECT_EQ(*c.find("k399"), sample(399));
}

// A per-user list as the progress collections hold: the same entries for everyone, a few
// numbers apart.
json::value progressList(int n) {
  json::array list;
  for (int i = 0; i < 12; ++i) {
    list.push_back(json::object{{"questId", "quest-" + std::to_string(i)},
                                {"progress", (n * (i + 1)) % 7},
                                {"target", 10},
                                {"completed", (n + i) % 5 == 0},
                                {"periodId", "2027-01-03"},
                                {"uniqueKeys", json::array{}}});
  }
  return list;
}

// Records packed for their collection on several threads at once (as loading packs them) are
// packed against the collection's dictionary, made from one of them while the others pack: each
// reads back as it was, beside records packed without the dictionary, and records that share
// most of their text take far less than packed alone.
TEST(PackedCollection, RecordsPackedForTheCollectionOnSeveralThreadsReadBackAndTakeLess) {
  UndoLog* slot = nullptr;
  Collection c(&slot);
  c.setPacked();
  constexpr int kRecords = 400;
  std::vector<std::string> packed(kRecords);
  std::vector<std::thread> packers;
  for (int t = 0; t < 4; ++t) {
    packers.emplace_back([&, t] {
      for (int i = t; i < kRecords; i += 4) packed[i] = c.packRecord(progressList(i));
    });
  }
  for (auto& p : packers) p.join();
  std::size_t alone = 0, against = 0;
  for (int i = 0; i < kRecords; ++i) {
    alone += Collection::pack(progressList(i)).size();
    against += packed[i].size();
    c.putPacked("k" + std::to_string(i), std::move(packed[i]));
  }
  c.putPacked("plain", Collection::pack(progressList(1000)));
  EXPECT_LT(against * 2, alone);

  json::value scratch;
  for (int i = 0; i < kRecords; ++i) {
    ASSERT_EQ(*c.read("k" + std::to_string(i), scratch), progressList(i)) << i;
  }
  EXPECT_EQ(*c.find("plain"), progressList(1000));
  // Changed records are packed against it again on release.
  c.edit("k3")->as_array()[0].as_object()["progress"] = -3;
  c.edit("plain")->as_array()[1].as_object()["progress"] = -1000;
  c.releaseDecoded();
  EXPECT_EQ(c.find("k3")->at(0).at("progress"), -3);
  EXPECT_EQ(c.find("plain")->at(1).at("progress"), -1000);
  std::string text;
  c.findEntry("k9")->appendRecordText(text);
  EXPECT_EQ(text, json::serialize(progressList(9)));
}

}  // namespace
