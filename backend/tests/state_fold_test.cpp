// Folding journal entries onto a stored row that is split into its entries rather than parsed
// whole: rows in any JSON layout, escaped keys, repeated keys, and the errors of a wrong shape.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "domain/errors.h"
#include "persistence/state_fold.h"
#include "store/tovek_store.h"

using tovek::persistence::StateFold;
namespace json = boost::json;

namespace {

// Starts each expected snapshot with an empty list per collection spec, because a fold's result
// names even the collections its row leaves out.
json::object emptySnapshot() {
  json::object out;
  for (const auto& spec : tovek::store::TovekStore::collectionSpecs()) out.emplace(spec.name, json::array());
  return out;
}

TEST(StateFold, SplitsAnyLayoutAndAppliesEntriesInPlace) {
  // Brackets and escaped quotes inside strings must not end an entry early. The key u"1 comes
  // twice: it keeps its first position but takes the later record, {"id":"again"}.
  const std::string row = R"( {
    "users" : [ [ "u\"1" , {"id":"a \"]\" b", "n":[1,{"y":"]}"}]} ] ,
                ["u2",{"x":1}], ["u\"1", {"id":"again"}], ["u\u00e9", true] ],
    "lobbies": null, "unknown": {"k": [1, 2]}, "release": {"v": 1} } )";
  StateFold fold(row);
  // "p" replaces u2 where it stands, "a" adds u3 at the end, and "d" finds its key although it is
  // written with an escape.
  fold.apply(R"([["p","users","u2",{"x":2}],["a","users","u3",{}],["d","users","u\u00e9"]])");
  // The null lobbies count as an empty list that can still take l1, while an entry for a
  // collection without a spec changes nothing.
  fold.apply(R"([["p","lobbies","l1",{"id":"l1"}],["p","elsewhere","k",1]])");

  json::object expected = emptySnapshot();
  expected["users"] = json::parse(R"([["u\"1",{"id":"again"}],["u2",{"x":2}],["u3",{}]])");
  expected["lobbies"] = json::parse(R"([["l1",{"id":"l1"}]])");
  expected["release"] = json::parse(R"({"v":1})");
  EXPECT_EQ(fold.take(), expected);
  // Written out directly, it reads as the serialiser writes the folded snapshot.
  StateFold written(row);
  written.apply(R"([["p","users","u2",{"x":2}],["a","users","u3",{}],["d","users","u\u00e9"]])");
  written.apply(R"([["p","lobbies","l1",{"id":"l1"}]])");
  // Comparing text also checks the order of members, which comparing two json::object values does
  // not.
  EXPECT_EQ(written.text(), json::serialize(expected));
  // Numbers must come out in the serialiser's form, so 1.5 becomes 1.5E0 and the row's own text
  // cannot simply be copied.
  StateFold numbers(std::string(R"({"matches":[["m",{"t":1.5,"n":-2,"e":1e3,"b":true}]]})"));
  json::object withNumbers = emptySnapshot();
  withNumbers["matches"] = json::parse(R"([["m",{"t":1.5,"n":-2,"e":1e3,"b":true}]])");
  EXPECT_EQ(numbers.text(), json::serialize(withNumbers));

  // Handed out collection by collection: row records as text, journal records as values.
  StateFold visited(row);
  visited.apply(R"([["p","users","u2",{"x":2}]])");
  json::object seen;
  visited.visit([&](std::string_view name, std::vector<StateFold::Record>& records) {
    json::array list;
    // A record with empty text came from the journal and is held in value; otherwise the text
    // still has to be parsed.
    for (auto& r : records) {
      list.push_back(json::array{json::string(r.key),
                                 r.text.empty() ? r.value : tovek::persistence::parseStored(r.text)});
    }
    seen.emplace(name, std::move(list));
  });
  // No lobbies entry was applied here, so that list stays empty, and release is absent because
  // visit passes on collections only.
  expected = emptySnapshot();
  expected["users"] = json::parse(
      R"([["u\"1",{"id":"again"}],["u2",{"x":2}],["u\u00e9",true]])");
  EXPECT_EQ(seen, expected);
}

// A row of several megabytes per collection: text() and visit() give the front of the row back
// as they go, and must still read every record they copy or hand out (plain or not) and the
// row's release, whatever order the row's members come in.
TEST(StateFold, LargeRowsFoldTheSameInAnyMemberOrder) {
  const auto& specs = tovek::store::TovekStore::collectionSpecs();
  ASSERT_GE(specs.size(), 3u);
  // The members of the first three collections, each about 2 MB: plain records, escaped and
  // fractional ones (copied through the parser), as the stored row holds them.
  std::vector<std::string> members;
  for (std::size_t c = 0; c < 3; ++c) {
    std::string list = "[";
    for (int i = 0; i < 20000; ++i) {
      if (i > 0) list += ',';
      const std::string key = "k" + std::to_string(c) + "-" + std::to_string(i);
      list += "[\"" + key + "\",";
      list += i % 7 == 0 ? R"({"t":)" + std::to_string(i) + R"(.5,"s":"a\"b"})"
                         : R"({"n":)" + std::to_string(i) + R"(,"pad":"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"})";
      list += ']';
    }
    members.push_back(list + "]");
  }
  const std::string release = R"({"version":"9.1"})";
  auto member = [&](std::size_t c) {
    return json::serialize(json::string_view(specs[c].name)) + ":" + members[c];
  };
  const std::string layouts[] = {
      "{" + member(0) + "," + member(1) + "," + member(2) + ",\"release\":" + release + "}",
      "{\"release\":" + release + "," + member(2) + "," + member(1) + "," + member(0) + "}",
      "{" + member(1) + ",\"release\":" + release + "," + member(0) + "," + member(2) + "}",
  };
  const std::string first(specs[0].name);
  const std::string second(specs[1].name);
  const std::string entries[] = {
      R"([["p",")" + first + R"(","k0-5",{"changed":true}],["d",")" + second + R"(","k1-7"]])",
      R"([["a",")" + first + R"(","k0-14",{"moved":1}],["p",")" + second + R"(","new",{}]])",
      R"([["c",")" + std::string(specs[2].name) + R"("],["p",")" + std::string(specs[2].name) +
          R"(","only",[1]]])",
  };
  for (const std::string& row : layouts) {
    SCOPED_TRACE(row.substr(0, 40));
    StateFold parsed(row);
    StateFold written(row);
    StateFold visited(row);
    for (const std::string& e : entries) {
      parsed.apply(e);
      written.apply(e);
      visited.apply(e);
    }
    json::object expected = parsed.take();
    ASSERT_EQ(json::value_to<std::string>(expected.at("release").at("version")), "9.1");
    ASSERT_EQ(expected.at(specs[0].name).as_array().size(), 20000u);
    EXPECT_EQ(written.text(), json::serialize(expected));
    // Handed out as the loader takes it, each collection read while it is handed out.
    json::object seen;
    visited.visit([&](std::string_view name, std::vector<StateFold::Record>& records) {
      json::array list;
      for (auto& r : records) {
        list.push_back(json::array{json::string(r.key),
                                   r.text.empty() ? r.value : tovek::persistence::parseStored(r.text)});
      }
      seen.emplace(name, std::move(list));
    });
    expected.erase("release");
    EXPECT_EQ(seen, expected);
  }
}

TEST(StateFold, WrongShapesFailWithTheirMessage) {
  const std::string pair = "Invalid stored state: users holds an entry that is not a [key, record] pair.";
  const std::pair<const char*, std::string> cases[] = {
      {"[]", "Invalid stored state: the snapshot is not an object."},
      {R"({"users":{}})", "Invalid stored state: users is not a list."},
      {R"({"users":[["k"]]})", pair},
      {R"({"users":[[1,{}]]})", pair},
      {R"({"users":[{}]})", pair},
      {R"({"users":[["k",1,2]]})", pair},
      {R"({"users":[]} x)", ""},   // no JSON: the parser's own message
      {R"({"users":[["k",]]})", ""},
  };
  for (const auto& [row, message] : cases) {
    SCOPED_TRACE(row);
    try {
      StateFold fold{std::string(row)};
      // Either the constructor or take() may raise the error; the test accepts both.
      fold.take();
      ADD_FAILURE() << "no error";
    } catch (const tovek::ServiceError& e) {
      if (message.empty()) {
        EXPECT_EQ(std::string(e.what()).rfind("Invalid stored state", 0), std::string::npos) << e.what();
        EXPECT_FALSE(std::string(e.what()).empty());
      } else {
        EXPECT_EQ(e.what(), message);
      }
    }
  }
  // The row is valid and folded outside the EXPECT_THROW, so the error must come from apply()
  // meeting an entry without a key.
  StateFold fold{std::string(R"({"users":[]})")};
  EXPECT_THROW(fold.apply(R"([["p","users"]])"), tovek::ServiceError);
}

}  // namespace
