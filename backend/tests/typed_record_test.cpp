// Typed records: the stored text of a record read and written again is the text it was read from,
// whatever members it holds and in whatever order; changes made through a typed collection are
// undone with their unit and reach the snapshot text.
#include <string>
#include <vector>

#include <boost/describe/class.hpp>
#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "store/collection.h"
#include "store/records/matches.h"
#include "store/records/record.h"
#include "store/table.h"

namespace json = boost::json;
using namespace tovek::store;
using records::Nullable;
using records::Number;

namespace {

struct Step : records::RecordPart {
  std::string id;
  Number progress;
  std::optional<Nullable<std::string>> completedAt;
};
BOOST_DESCRIBE_STRUCT(Step, (), (id, progress, completedAt))

struct Sample : records::Record<Sample> {
  std::string name;
  bool active = false;
  Number score;
  Nullable<std::string> email;
  std::optional<std::string> avatar;
  std::vector<Step> steps;
  json::value extra;
};
BOOST_DESCRIBE_STRUCT(Sample, (), (name, active, score, email, avatar, steps, extra))

// Members named as C++ does not allow, stored under the name without the trailing '_'.
struct Reserved : records::Record<Reserved> {
  std::string operator_;
  std::optional<std::string> class_;
  std::string plain;
};
BOOST_DESCRIBE_STRUCT(Reserved, (), (operator_, class_, plain))

std::string roundTrip(std::string_view text) {
  auto record = Sample::decode(json::parse(text));
  EXPECT_TRUE(record.has_value());
  return record ? record->text() : std::string();
}

}  // namespace

TEST(TypedRecord, StoredTextComesBackByteForByte) {
  // Each stored text is written back exactly as read: member order, unknown members (also
  // between known ones and inside list items), number kinds, escapes, nulls, absences, and an
  // optional member whose kind does not fit (kept as it was).
  const std::vector<std::string> texts = {
      R"({"name":"a","active":true,"score":3,"email":null,"steps":[],"extra":null})",
      R"({"score":1E3,"name":"b","zzz":[1,{"q":2}],"active":false,"email":"x@y.z","steps":[],"extra":{"k":1}})",
      R"({"name":"\u0000\"\\\n\u2028\u00e9 ok","score":-9223372036854775808,"email":null,"extra":1.5E-7})",
      R"({"name":"c","score":18446744073709551615,"email":null,"avatar":7,"steps":[{"progress":2,"id":"s","other":true,"completedAt":null},{"id":"t","progress":2.5E0,"completedAt":"2026-01-01T00:00:00.000Z"},{"id":"u","progress":0}]})",
      R"({})",
      R"({"name":"d","name2":"e","score":0.1,"email":"e","avatar":"https://x/y.png","steps":[],"extra":"x"})",
  };
  for (const auto& text : texts) {
    SCOPED_TRACE(text);
    // The stored text as Boost.JSON itself writes it (how every stored row was written).
    const std::string stored = json::serialize(json::parse(text));
    EXPECT_EQ(roundTrip(stored), stored);
    // As a document (made without the text) it is what the text parses to, member for member.
    EXPECT_EQ(json::serialize(Sample::decode(json::parse(stored))->toJson()), stored);
  }
}

TEST(TypedRecord, NewAndChangedMembersAreWrittenWhereAnObjectWouldPutThem) {
  // Kept members stay in place, members set since follow in declaration order, a member taken
  // away disappears, a required member that did not fit takes its empty value, and required
  // members the record lacked stay out until they hold something.
  auto r = Sample::decode(json::parse(R"({"score":"7","zzz":1,"name":"n","avatar":5})"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->score.toInt(), 0);
  EXPECT_FALSE(r->avatar.has_value());
  r->name = "m";
  r->email = std::string("a@b.c");
  r->avatar = "https://a/b";
  EXPECT_EQ(r->text(),
            R"({"score":0,"zzz":1,"name":"m","avatar":"https://a/b","email":"a@b.c"})");
  r->active = true;
  r->steps.emplace_back();
  EXPECT_EQ(r->text(),
            R"({"score":0,"zzz":1,"name":"m","avatar":"https://a/b","active":true,"email":"a@b.c","steps":[{"id":"","progress":0}]})");
  EXPECT_EQ(json::serialize(r->toJson()), r->text());

  // Stored in declaration order but without an earlier member: what is set later still follows
  // the stored members.
  auto later = Sample::decode(json::parse(R"({"score":1,"email":null})"));
  ASSERT_TRUE(later);
  later->name = "late";
  later->active = true;
  EXPECT_EQ(later->text(), R"({"score":1,"email":null,"name":"late","active":true})");

  Sample fresh;
  fresh.name = "f";
  fresh.score = 2.5;
  fresh.steps.push_back(Step{{}, "s", 1, Nullable<std::string>{}});
  EXPECT_EQ(fresh.text(),
            R"({"name":"f","active":false,"score":2.5E0,"email":null,"steps":[{"id":"s","progress":1,"completedAt":null}],"extra":null})");
  EXPECT_EQ(json::serialize(fresh.toJson()), fresh.text());
}

TEST(TypedRecord, ChangesThroughATypedCollectionAreUndoneWithTheirUnit) {
  UndoLog* active = nullptr;
  Collection c(&active);
  c.setTyped(Table<Sample>::decode);
  Table<Sample> table(c);
  c.put("k1", json::parse(R"({"name":"one","zzz":true,"score":1})"));
  table.put("k2", Sample{});
  std::string before;
  for (const auto& e : c) e.appendSnapshotText(before);

  UndoLog undo;
  active = &undo;
  table.edit("k1")->name = "changed";
  table.put("k3", Sample{});
  table.erase("k2");
  Sample replaced;
  replaced.name = "replaced";
  table.put("k1", replaced);
  std::string during;
  for (const auto& e : c) e.appendSnapshotText(during);
  EXPECT_EQ(during, R"(["k1",{"name":"replaced","active":false,"score":0,"email":null,"steps":[],"extra":null}])"
                    R"(["k3",{"name":"","active":false,"score":0,"email":null,"steps":[],"extra":null}])");
  undo.rollback();
  active = nullptr;

  std::string after;
  for (const auto& e : c) e.appendSnapshotText(after);
  EXPECT_EQ(after, before);
  EXPECT_EQ(table.find("k1")->name, "one");
  EXPECT_THROW(c.find("k1"), std::logic_error);  // typed records are not read as JSON
}

TEST(TypedRecord, APackedTypedCollectionKeepsTextAndStructsInStep) {
  // Packed records decode into their struct when read, go back to packed text when released,
  // and every change (also of a record not decoded) is undone exactly.
  UndoLog* active = nullptr;
  Collection c(&active);
  c.setPacked();
  c.setTyped(Table<Sample>::decode);
  Table<Sample> table(c);
  const std::string stored = R"({"name":"p","zzz":[1],"score":2.5E0,"email":null,"steps":[]})";
  c.putPacked("a", Collection::pack(json::parse(stored)));
  c.putPacked("b", Collection::pack(json::parse(stored)));
  auto snapshotText = [&] {
    std::string out;
    for (const auto& e : c) e.appendSnapshotText(out);
    return out;
  };
  const std::string before = snapshotText();
  EXPECT_EQ(before, "[\"a\"," + stored + "][\"b\"," + stored + "]");
  EXPECT_EQ(c.decodedCount(), 0u);

  UndoLog undo;
  active = &undo;
  table.edit("a")->name = "edited";  // decoded, then changed
  Sample other;
  other.name = "other";
  table.put("b", other);  // replaced while packed
  table.put("c", other);
  EXPECT_EQ(c.decodedCount(), 3u);
  c.releaseDecoded();
  EXPECT_EQ(c.decodedCount(), 0u);
  EXPECT_EQ(table.find("a")->name, "edited");
  EXPECT_EQ(table.find("b")->name, "other");
  undo.rollback();
  active = nullptr;
  EXPECT_EQ(snapshotText(), before);
  EXPECT_EQ(table.find("b")->name, "p");
  c.releaseDecoded();
  EXPECT_EQ(snapshotText(), before);
}

TEST(TypedRecord, AMemberNamedAsCxxReservesIsStoredWithoutItsTrailingUnderscore) {
  auto r = Reserved::decode(json::parse(R"({"plain":"p","operator":"ops","operator_":1})"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->operator_, "ops");
  EXPECT_FALSE(r->class_.has_value());
  r->class_ = "c";
  EXPECT_EQ(r->text(), R"({"plain":"p","operator":"ops","operator_":1,"class":"c"})");
  Reserved fresh;
  fresh.operator_ = "o";
  EXPECT_EQ(fresh.text(), R"({"operator":"o","plain":""})");
}

TEST(TypedRecord, AMatchCompletedAsAStructIsTheTextTheJsonRecordWouldGive) {
  // Matches as the launches reserve them (ranked, lobby, Hero Survival lobby, single-player) and
  // as old states may hold them; an event and then a report change each one, once as the JSON
  // object and once as the struct.
  auto reserved = [](json::object launch) {
    json::object match{{"id", "match_1"},
                       {"status", "reserved"},
                       {"serverEndpoint", "127.0.0.1:7777"},
                       {"createdAt", "2026-01-01T00:00:00.000Z"}};
    for (const auto& m : launch) match[m.key()] = m.value();
    return match;
  };
  const json::array ranked{
      json::object{{"userId", "u1"}, {"displayName", "A"}, {"team", 0}, {"factionId", nullptr}},
      json::object{{"userId", "u2"}, {"displayName", "B"}, {"team", 1}, {"factionId", "orcs"}}};
  const json::array seated{json::object{{"userId", "u1"},
                                        {"displayName", "A"},
                                        {"team", 0},
                                        {"factionId", "orcs"},
                                        {"heroTovekStarter", "ranger"}}};
  const std::vector<json::object> stored = {
      reserved({{"kind", "ranked"}, {"queueId", "q"}, {"mapId", "m"}, {"participants", ranked}}),
      reserved({{"kind", "custom"}, {"lobbyId", "l"}, {"mapId", "m"},
                {"serverEndpoint", "10.0.0.1:7777"}, {"participants", seated}}),
      reserved({{"kind", "singleplayer"}, {"singlePlayerMode", "hero_survival"}, {"lobbyId", "l"},
                {"mapId", "m"}, {"serverEndpoint", "10.0.0.1:7777"}, {"participants", seated}}),
      reserved({{"kind", "singleplayer"}, {"singlePlayerMode", "campaign"}, {"mapId", "m"},
                {"serverEndpoint", "127.0.0.1:7777"}, {"participants", ranked}}),
      json::object{{"createdAt", "2026-01-01T00:00:00.000Z"}},
      json::object{{"id", 5}, {"status", false}, {"events", json::array{1}},
                   {"participants", json::array{1, json::object{}}}, {"report", nullptr}},
  };
  for (const json::object& match : stored) {
    SCOPED_TRACE(json::serialize(match));
    auto typed = records::Match::decode(match);
    ASSERT_TRUE(typed);
    EXPECT_EQ(typed->text(), json::serialize(match));

    json::object object = match;
    object["status"] = "running";
    object["winnerTeam"] = 0;
    typed->status = "running";
    typed->winnerTeam = 0;
    EXPECT_EQ(typed->text(), json::serialize(object));

    const json::object report{{"matchId", "match_1"}, {"winnerTeam", 1}};
    object["status"] = "completed";
    object["winnerTeam"] = 1;
    object["completedAt"] = "2026-01-01T00:10:00.000Z";
    object["report"] = report;
    object["ratingSnapshots"] = json::object{};
    typed->status = "completed";
    typed->winnerTeam = 1;
    typed->completedAt = "2026-01-01T00:10:00.000Z";
    typed->report = report;
    typed->ratingSnapshots = json::object{};
    EXPECT_EQ(typed->text(), json::serialize(object));
    EXPECT_EQ(typed->toJson(), object);
  }
}
