// Typed records stored as JSON arrays (records::List): a stored list read and written again is
// the text it was read from, odd items included; changes are written as the JSON array would be
// changed; a typed collection of lists, plain or packed, undoes every change with its unit and
// keeps its indexes and text caches in step; the list records of the store declare their members
// in the order the service makes them.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/describe/class.hpp>
#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "domain/faction_access.h"
#include "domain/progression_records.h"
#include "domain/ratings.h"
#include "domain/progression_tables.h"
#include "store/collection.h"
#include "store/record_text_cache.h"
#include "store/records/economy.h"
#include "store/records/progression.h"
#include "store/records/ranked.h"
#include "store/records/record.h"
#include "store/sorted_tag_index.h"
#include "store/table.h"
#include "store/tag_index.h"
#include "store/tovek_store.h"

namespace json = boost::json;
using namespace tovek::store;
using records::Number;

namespace {

struct Mark : records::RecordPart {
  std::string key;
  Number at;
};
BOOST_DESCRIBE_STRUCT(Mark, (), (key, at))

struct Row : records::RecordPart {
  std::string id;
  Number score;
  std::optional<std::string> note;
  std::vector<std::string> tags;
  std::vector<Mark> marks;
};
BOOST_DESCRIBE_STRUCT(Row, (), (id, score, note, tags, marks))

struct Rows : records::List<Rows, Row> {};
struct Names : records::List<Names, std::string> {};
struct Numbers : records::List<Numbers, Number> {};
// A record stored as an object, beside the lists.
struct Single : records::Record<Single> {
  std::string id;
};
BOOST_DESCRIBE_STRUCT(Single, (), (id))

// Decodes `stored` as L and answers its text, its text as a document, and how many of its items
// read as L's items (the rest are kept values).
template <class L>
void expectRoundTrip(const std::string& stored, std::size_t fitting) {
  auto list = L::decode(json::parse(stored));
  ASSERT_TRUE(list.has_value());
  EXPECT_EQ(list->text(), stored);
  EXPECT_EQ(json::serialize(list->toJson()), stored);
  std::size_t n = 0;
  for (const auto& e : list->entries()) {
    (void)e;
    ++n;
  }
  EXPECT_EQ(n, fitting);
}

std::string snapshotText(const Collection& c) {
  std::string out;
  for (const auto& e : c) e.appendSnapshotText(out);
  return out;
}

}  // namespace

TEST(ListRecord, StoredTextComesBackByteForByte) {
  // Each stored list, as Boost.JSON writes it (how every stored row was written), is written
  // back exactly: empty lists, odd items (values of another kind, objects whose required member
  // is of the wrong kind at any depth), unknown members, member order, numbers of every kind,
  // escapes. The second field counts the items read as structs (or strings, or numbers).
  struct Case {
    char kind;  // r: Rows, n: Names, d: Numbers
    const char* text;
    std::size_t fitting;
  };
  const std::vector<Case> cases = {
      {'r', R"([])", 0},
      {'n', R"([])", 0},
      {'r', R"([{"id":"a","score":1,"tags":[],"marks":[]}])", 1},
      {'r', R"([{"score":2.5E0,"zzz":{"q":[1]},"id":"b","note":7,"marks":[{"at":3,"key":"k","x":null}]}])", 1},
      {'r', R"([null,5,"x",[1],{},true])", 1},
      {'r', R"([{"id":3},{"id":"c","tags":["t",1]},{"id":"d","marks":[{"key":"k","at":"late"}]},{"id":"e","marks":{}},{"id":"f","score":-0.0}])", 1},
      {'r', R"([{"id":"\u0000\"\\\n\u2028\u00e9 \ud83d\ude00","score":-9223372036854775808},{"id":"g","score":18446744073709551615},{"id":"h","score":1.5E-7,"note":"1E300"}])", 3},
      {'n', R"(["orcs","undead"])", 2},
      {'n', R"(["orcs",1,null,"\u00e9\ud83d\ude00\u001f",{"x":1},["y"],"orcs"])", 3},
      {'d', R"([0,-1,-9223372036854775808,18446744073709551615,1.5E-7,-0.0,1E3,1.0,"5",null,[],{}])", 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string stored = json::serialize(json::parse(c.text));
    switch (c.kind) {
      case 'r':
        expectRoundTrip<Rows>(stored, c.fitting);
        break;
      case 'n':
        expectRoundTrip<Names>(stored, c.fitting);
        break;
      default:
        expectRoundTrip<Numbers>(stored, c.fitting);
    }
  }
  // No list: nothing to decode.
  EXPECT_FALSE(Rows::decode(json::parse(R"({"id":"a"})")).has_value());
  EXPECT_FALSE(Names::decode(json::parse(R"("orcs")")).has_value());

  // A kept item is the value as stored, in its place.
  auto odd = Rows::decode(json::parse(R"([{"id":"a"},{"id":3,"zz":1}])"));
  ASSERT_TRUE(odd);
  ASSERT_EQ(odd->items.size(), 2u);
  ASSERT_NE(odd->items[0].get(), nullptr);
  EXPECT_EQ(odd->items[1].get(), nullptr);
  ASSERT_NE(odd->items[1].kept(), nullptr);
  EXPECT_EQ(*odd->items[1].kept(), json::parse(R"({"id":3,"zz":1})"));
}

TEST(ListRecord, ChangesAreWrittenAsTheJsonArrayWouldBeChanged) {
  // The same changes made to the stored array as JSON and to the list as structs give the same
  // text: members changed in place, members set since reading after the stored ones, items
  // appended after every stored one (odd ones too), items erased and inserted by position.
  const std::string stored =
      R"([{"score":1,"zzz":true,"id":"a"},7,{"id":"b","score":2,"tags":[],"marks":[]},"odd"])";
  json::array dom = json::parse(stored).as_array();
  auto list = Rows::decode(json::parse(stored));
  ASSERT_TRUE(list);

  dom[0].as_object()["id"] = "A";
  dom[0].as_object()["note"] = "n";
  Row* a = list->findIf([](const Row& r) { return r.id == "a"; });
  ASSERT_NE(a, nullptr);
  a->id = "A";
  a->note = "n";

  dom[2].as_object()["tags"].as_array().emplace_back("t");
  dom[2].as_object()["score"] = 2.5;
  list->items[2].get()->tags.push_back("t");
  list->items[2].get()->score = 2.5;

  dom.emplace_back(json::object{{"id", "c"}, {"score", 3}, {"tags", json::array()}, {"marks", json::array()}});
  Row c;
  c.id = "c";
  c.score = 3;
  list->append(std::move(c));
  EXPECT_EQ(list->text(), json::serialize(dom));

  dom.erase(dom.begin() + 1);
  list->items.erase(list->items.begin() + 1);
  Row first;
  first.id = "0";
  first.marks.push_back(Mark{{}, "k", std::int64_t{-4}});
  dom.insert(dom.begin(),
             json::object{{"id", "0"},
                          {"score", 0},
                          {"tags", json::array()},
                          {"marks", json::array{json::object{{"key", "k"}, {"at", -4}}}}});
  list->items.insert(list->items.begin(), std::move(first));
  EXPECT_EQ(list->text(), json::serialize(dom));
  EXPECT_EQ(list->toJson(), json::value(dom));

  // As for parts of objects, a required member the stored item lacked stays out until it holds
  // something other than its empty value.
  auto sparse = Rows::decode(json::parse(R"([{"id":"x"}])"));
  ASSERT_TRUE(sparse);
  Row& x = *sparse->items[0].get();
  x.score = 0;
  EXPECT_EQ(sparse->text(), R"([{"id":"x"}])");
  x.score = 4;
  x.tags.push_back("t");
  EXPECT_EQ(sparse->text(), R"([{"id":"x","score":4,"tags":["t"]}])");

  Names names;
  names.append("orcs");
  names.items.push_back(records::ListItem<std::string>::kept(json::value(nullptr)));
  names.append("\u00e9\"");
  EXPECT_EQ(names.text(), "[\"orcs\",null,\"\u00e9\\\"\"]");
}

TEST(ListRecord, ChangesInATypedCollectionOfListsAreUndoneWithTheirUnit) {
  // Plain and packed alike: every change (edits, replacements, new and erased lists, of records
  // decoded or still packed) reaches the snapshot text and is undone exactly; released records
  // are packed as their text.
  for (const bool packed : {false, true}) {
    SCOPED_TRACE(packed ? "packed" : "plain");
    UndoLog* active = nullptr;
    Collection c(&active);
    if (packed) c.setPacked();
    c.setTyped(Table<Rows>::decode);
    Table<Rows> table(c);
    const std::vector<std::pair<std::string, std::string>> stored = {
        {"u1", R"([{"score":1,"id":"a","zzz":[1]},"odd"])"},
        {"u2", R"([])"},
        {"u3", R"([{"id":"c","score":1.5E0,"tags":["t"],"marks":[]}])"},
    };
    for (const auto& [key, text] : stored) {
      if (packed) {
        c.putPacked(key, Collection::packText(text));
      } else {
        c.put(key, json::parse(text));
      }
    }
    const std::string before = snapshotText(c);
    EXPECT_EQ(before, R"(["u1",)" + stored[0].second + R"(]["u2",[]]["u3",)" + stored[2].second + "]");

    UndoLog undo;
    active = &undo;
    Rows* u1 = table.edit("u1");
    ASSERT_NE(u1, nullptr);
    u1->items[0].get()->note = "n";
    Row b;
    b.id = "b";
    u1->append(std::move(b));
    table.put("u2", *Rows::decode(json::parse(R"([1,{"id":"z"}])")));  // replaced while packed
    table.erase("u3");
    table.put("u4", Rows{});
    const std::string during =
        R"(["u1",[{"score":1,"id":"a","zzz":[1],"note":"n"},"odd",{"id":"b","score":0,"tags":[],"marks":[]}]])"
        R"(["u2",[1,{"id":"z"}]]["u4",[]])";
    EXPECT_EQ(snapshotText(c), during);
    if (packed) {
      EXPECT_EQ(c.decodedCount(), 3u);
      c.releaseDecoded();
      EXPECT_EQ(c.decodedCount(), 0u);
      EXPECT_EQ(snapshotText(c), during);
    }
    json::value scratch;
    EXPECT_EQ(c.findEntry("u2")->readRecord(scratch), json::parse(R"([1,{"id":"z"}])"));
    undo.rollback();
    active = nullptr;

    EXPECT_EQ(snapshotText(c), before);
    ASSERT_NE(table.find("u3"), nullptr);
    EXPECT_EQ(table.find("u1")->text(), stored[0].second);
    EXPECT_FALSE(table.contains("u4"));
    if (packed) c.releaseDecoded();
    EXPECT_EQ(snapshotText(c), before);
    EXPECT_THROW(c.find("u1"), std::logic_error);  // typed records are not read as JSON
  }
}

TEST(ListRecord, ACollectionOfListsTakesArraysAndNamesWhatItRefuses) {
  // put() of a JSON record decodes it: a collection of lists takes arrays only, one of records
  // objects only. A record of the wrong shape is refused, named as what it is not, and the
  // record stored before stays.
  struct Case {
    bool lists;
    const char* record;
    const char* refused;  // null: taken
  };
  const Case cases[] = {
      {true, R"([])", nullptr},
      {true, R"([{"id":"a"},7])", nullptr},
      {true, R"({"id":"a"})", "the record stored under \"k\" is not a list"},
      {true, R"("[]")", "the record stored under \"k\" is not a list"},
      {true, R"(null)", "the record stored under \"k\" is not a list"},
      {false, R"({"id":"a"})", nullptr},
      {false, R"([{"id":"a"}])", "the record stored under \"k\" is not an object"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.record);
    UndoLog* active = nullptr;
    Collection collection(&active);
    collection.setTyped(c.lists ? Table<Rows>::decode : Table<Single>::decode);
    EXPECT_EQ(collection.typedLists(), c.lists);
    const std::string before = c.lists ? R"([{"id":"z"}])" : R"({"id":"z"})";
    collection.put("k", json::parse(before));
    if (!c.refused) {
      collection.put("k", json::parse(c.record));
      EXPECT_EQ(snapshotText(collection), std::string(R"(["k",)") + c.record + "]");
      continue;
    }
    try {
      collection.put("k", json::parse(c.record));
      ADD_FAILURE() << "taken";
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), c.refused);
    }
    EXPECT_EQ(snapshotText(collection), R"(["k",)" + before + "]");
  }
}

namespace {

void tagRowIds(const records::TypedRecord& record, std::vector<std::string>& tags) {
  for (const Row& r : static_cast<const Rows&>(record).entries()) tags.push_back(r.id);
}

// Every list under "all", the longest first.
void tagByLength(const records::TypedRecord& record, std::vector<std::string>& tags,
                 std::string& sortText) {
  tags.push_back("all");
  sortText = SortedTagIndex::orderedText(
      static_cast<std::int64_t>(static_cast<const Rows&>(record).items.size()));
}

}  // namespace

TEST(ListRecord, IndexesAndTextCachesOfAPackedListCollectionFollowChangesAndUndos) {
  UndoLog* active = nullptr;
  Collection c(&active);
  c.setPacked();
  c.setTyped(Table<Rows>::decode);
  Table<Rows> table(c);
  TagIndex byId(c, tagRowIds);
  SortedTagIndex byLength(c, tagByLength, SortedTagIndex::Direction::Descending);
  RecordTextCache texts({&c}, 8);
  c.putPacked("u1", Collection::packText(R"([{"id":"a"},{"id":"b"}])"));
  c.putPacked("u2", Collection::packText(R"([{"id":"b"},5])"));
  c.putPacked("u3", Collection::packText(R"([{"id":"d"}])"));
  using Keys = std::vector<std::string>;
  EXPECT_EQ(byId.keys("b"), (Keys{"u1", "u2"}));
  EXPECT_EQ(byLength.keys("all"), (Keys{"u1", "u2", "u3"}));
  EXPECT_EQ(c.decodedCount(), 0u);  // the indexes read the lists without keeping them decoded
  texts.keep("u2", {table.find("u2")->text()});
  ASSERT_NE(texts.find("u2", 0), nullptr);

  UndoLog undo;
  active = &undo;
  Rows* u2 = table.edit("u2");
  u2->items.erase(u2->items.begin());
  Row c1, c2;
  c1.id = "c";
  c2.id = "c2";
  u2->append(c1);
  u2->append(c2);
  EXPECT_EQ(texts.find("u2", 0), nullptr);
  EXPECT_EQ(byId.keys("b"), (Keys{"u1"}));
  EXPECT_EQ(byId.keys("c"), (Keys{"u2"}));
  EXPECT_EQ(byLength.keys("all"), (Keys{"u2", "u1", "u3"}));
  texts.keep("u2", {table.find("u2")->text()});
  undo.rollback();
  active = nullptr;

  EXPECT_EQ(texts.find("u2", 0), nullptr);
  EXPECT_EQ(byId.keys("b"), (Keys{"u1", "u2"}));
  EXPECT_TRUE(byId.keys("c").empty());
  EXPECT_EQ(byLength.keys("all"), (Keys{"u1", "u2", "u3"}));
  EXPECT_EQ(table.find("u2")->text(), R"([{"id":"b"},5])");
}

TEST(ListRecord, TheStoresListsDeclareTheirMembersInTheOrderTheServiceMakesThem) {
  // Each entry as the service makes it today (every member set), read and then written as a new
  // struct (no stored layout): the members come out in the same order.
  const std::int64_t now = *parseTimestamp("2026-06-01T00:00:00.000Z");
  const tovek::domain::QuestDefinition& quest = tovek::domain::questDefinitions().front();
  const std::string period = tovek::domain::periodIdForQuest(quest.cadence, now);
  const json::array quests = tovek::domain::normalizeQuestProgress(
      json::array{json::object{{"uniqueKeys", json::array{"k"}},
                               {"questId", quest.id},
                               {"rewardedAt", "2026-06-01T00:00:00.000Z"},
                               {"periodId", period}}},
      now);
  const json::array achievements = tovek::domain::normalizeAchievementProgress(json::array{
      json::object{{"rewardedAt", "2026-06-01T00:00:00.000Z"},
                   {"achievementId", tovek::domain::achievementDefinitions().front().id}}});
  const json::array entitlements = tovek::domain::normalizeEntitlements(
      json::array{json::object{{"createdAt", "2026-01-01T00:00:00.000Z"},
                               {"sku", "sku_orcs"},
                               {"contentId", "orcs"},
                               {"contentType", "faction"}}},
      "usr_1", "2026-06-01T00:00:00.000Z", [] { return std::string("ent_1"); });
  const json::array ratings{tovek::domain::defaultRating("ranked_1v1_solo"),
                            tovek::domain::normalizeRating(json::object(), "ranked_3v3_team")};

  auto expectOrder = [](auto list, const json::array& made) {
    ASSERT_EQ(list.items.size(), made.size());
    for (std::size_t i = 0; i < made.size(); ++i) {
      auto* entry = list.items[i].get();
      ASSERT_NE(entry, nullptr) << json::serialize(made[i]);
      EXPECT_TRUE(entry->layout.unknown.empty()) << json::serialize(made[i]);
      entry->layout = {};
      EXPECT_EQ(records::toJsonText(*entry), json::serialize(made[i]));
    }
  };
  expectOrder(*records::QuestProgressList::decode(quests), quests);
  expectOrder(*records::AchievementProgressList::decode(achievements), achievements);
  expectOrder(*records::EntitlementList::decode(entitlements), entitlements);
  expectOrder(*records::RatingList::decode(ratings), ratings);
  ASSERT_NE(quests[0].as_object().if_contains("rewardedAt"), nullptr);
  ASSERT_NE(entitlements[0].as_object().if_contains("sku"), nullptr);
}

TEST(ListRecord, ACollectionKeptAsListsKnowsItAndTakesListsOnly) {
  // Restore asks the collection which shape its records have (see TovekStore::restore).
  UndoLog* none = nullptr;
  Collection lists(&none), objects(&none), plain(&none);
  lists.setPacked();
  lists.setTyped(Table<Rows>::decode);
  objects.setTyped(Table<records::Ticket>::decode);
  EXPECT_TRUE(lists.typedLists());
  EXPECT_FALSE(objects.typedLists());
  EXPECT_FALSE(plain.typedLists());
  auto refusal = [](Collection& c, const json::value& record) {
    try {
      c.put("k", record);
    } catch (const std::invalid_argument& e) {
      return std::string(e.what());
    }
    return std::string("(taken)");
  };
  EXPECT_EQ(refusal(lists, json::object{{"id", "a"}}), R"(the record stored under "k" is not a list)");
  EXPECT_EQ(refusal(objects, json::array{}), R"(the record stored under "k" is not an object)");
  EXPECT_EQ(refusal(lists, json::array{}), "(taken)");
  EXPECT_EQ(lists.size(), 1u);
  EXPECT_TRUE(objects.empty());
}
