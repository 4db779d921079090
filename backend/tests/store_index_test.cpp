// The lookups the store keeps beside its collections (players' matches, queued tickets, open
// ranked matches, addresses, the ordered ladder) must answer exactly what a pass over the whole
// collection answers: after every kind of change, after a failed unit of work is rolled back
// (also when the lookups were consulted in the middle of it) and after restore().
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <set>
#include <stdexcept>

#include <boost/json.hpp>

#include "domain/catalogue.h"
#include "domain/ratings.h"
#include "domain/unicode_text.h"
#include "ranked_test_support.h"
#include "store/collection.h"
#include "store/undo_log.h"
#include "support/stored_records.h"

using namespace tovek;
using namespace tovek::testing;
namespace json = boost::json;
using store::Collection;
using store::UndoLog;

namespace {

constexpr const char* kDuel = "ranked_1v1_solo";

struct Recorder final : store::CollectionWatcher {
  std::vector<std::string> notices;
  void keyChanged(std::string_view key) override { notices.emplace_back(key); }
  void allChanged() override { notices.emplace_back("*"); }
};

std::vector<std::string> keysOf(const Collection& c) {
  std::vector<std::string> out;
  for (const auto& e : c) out.push_back(e.key);
  return out;
}

TEST(CollectionWatch, EveryChangeAndEveryUndoIsReportedAndPositionsFollowTheOrder) {
  UndoLog* active = nullptr;
  Collection c(&active);
  Recorder seen;
  c.watch(seen);
  c.put("a", 1);
  c.put("b", 2);
  EXPECT_EQ(seen.notices, (std::vector<std::string>{"a", "b"}));

  UndoLog undo;
  active = &undo;
  seen.notices.clear();
  c.put("c", 3);  // new
  c.put("a", 10);  // replaced
  c.edit("b")->as_int64() = 20;
  c.erase("a");
  c.erase("missing");
  c.clear();
  EXPECT_EQ(seen.notices, (std::vector<std::string>{"c", "a", "b", "a", "*"}));

  seen.notices.clear();
  undo.rollback();
  EXPECT_EQ(seen.notices, (std::vector<std::string>{"*", "a", "b", "a", "c"}));
  EXPECT_EQ(keysOf(c), (std::vector<std::string>{"a", "b"}));
  // The undone removal put "a" back before "b", with the position it had.
  EXPECT_LT(c.findEntry("a")->position, c.findEntry("b")->position);
  EXPECT_EQ(*c.find("a"), json::value(1));

  active = nullptr;
  c.put("d", 4);
  EXPECT_GT(c.findEntry("d")->position, c.findEntry("b")->position);
  c.unwatch(seen);
  seen.notices.clear();
  c.put("e", 5);
  EXPECT_TRUE(seen.notices.empty());
}

// Lookups by key after many insertions and removals in a scattered order (the table of keys grows
// and closes the gaps removals leave), through an undone unit and a clear, agree with a plain set
// of the keys stored: every stored key is found with its own record, no other key is.
TEST(CollectionLookup, EveryStoredKeyAndNoOtherIsFoundThroughRemovalsUndoAndClear) {
  UndoLog* active = nullptr;
  Collection c(&active);
  std::set<std::string> stored;
  auto key = [](int i) { return "k" + std::to_string(i); };
  auto expectAgrees = [&](const char* when) {
    SCOPED_TRACE(when);
    EXPECT_EQ(c.size(), stored.size());
    for (int i = 0; i < 3000; ++i) {
      const json::value* found = c.find(key(i));
      ASSERT_EQ(found != nullptr, stored.count(key(i)) == 1) << key(i);
      if (found) {
        EXPECT_EQ(*found, json::value(i)) << key(i);
      }
    }
  };
  std::mt19937 order(7);
  for (int i = 0; i < 2000; ++i) {
    c.put(key(i), i);
    stored.insert(key(i));
  }
  for (int n = 0; n < 1500; ++n) {
    const int i = static_cast<int>(order() % 2000);
    EXPECT_EQ(c.erase(key(i)), stored.erase(key(i)) == 1);
  }
  expectAgrees("after removals");

  const std::set<std::string> before = stored;
  UndoLog undo;
  active = &undo;
  for (int n = 0; n < 800; ++n) {
    const int i = static_cast<int>(order() % 3000);
    if (n % 3 == 0) {
      c.erase(key(i));
      stored.erase(key(i));
    } else {
      c.put(key(i), i);
      stored.insert(key(i));
    }
  }
  expectAgrees("in the unit");
  c.clear();
  stored.clear();
  expectAgrees("cleared");
  active = nullptr;
  undo.rollback();
  stored = before;
  expectAgrees("rolled back");
}

// The documented ladder order, worked out by sorting every user.
std::vector<std::string> ladderByFullSort(const store::TovekStore& s, const std::string& queue,
                                          bool adjusted) {
  struct Row {
    std::string id, name;
    std::int64_t elo, wins, losses;
  };
  std::vector<Row> rows;
  for (const auto& e : storedRecords(s, "users")) {
    const json::object rating = s.ranked().ratingView(e.key, queue);
    std::string name = store::Table<store::records::User>::of(e).displayName;
    rows.push_back({e.key, name, rating.at(adjusted ? "adjustedElo" : "elo").as_int64(),
                    rating.at("wins").as_int64(), rating.at("losses").as_int64()});
  }
  std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
    if (a.elo != b.elo) return a.elo > b.elo;
    if (a.wins != b.wins) return a.wins > b.wins;
    if (a.losses != b.losses) return a.losses < b.losses;
    const auto la = domain::lowerText(a.name), lb = domain::lowerText(b.name);
    if (la != lb) return la < lb;
    return a.name < b.name;
  });
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.id);
  return out;
}

std::vector<std::string> ladderIds(store::TovekStore& s, const std::string& queue, bool adjusted) {
  std::vector<std::string> out;
  for (const auto& row : s.ranked().ladder(queue, adjusted, "250")) {
    out.emplace_back(row.at("userId").as_string());
  }
  return out;
}

// The answer of `f`, or the message it fails with.
template <class F>
json::value answerOf(F&& f) {
  try {
    return f();
  } catch (const ServiceError& e) {
    return json::value(e.what());
  }
}

class Indexes : public PlayStoreTest, public ::testing::Test {
 protected:
  // Every indexed answer about the players, as one text.
  std::string views(store::TovekStore& s) {
    json::object out;
    out["ladder"] = json::value_from(ladderIds(s, kDuel, false));
    out["adjustedLadder"] = json::value_from(ladderIds(s, kDuel, true));
    for (const auto& [who, id] : players_) {
      json::object p;
      const auto& accounts = s.accounts();
      p["byEmail"] =
          json::value_from(accounts.findUserIdByEmail(who + "@example.org").value_or("-"));
      p["bySteam"] = json::value_from(accounts.findUserIdBySteamId("steam-" + who).value_or("-"));
      p["presence"] = s.presenceForUser(id);
      p["recent"] = s.matches().recentMatchesForUser(id);
      p["session"] = s.rankedSession(id);
      p["unlocks"] = answerOf([&] { return json::value(s.progressionUnlocksForUser(id)); });
      p["friends"] = answerOf([&] { return json::value(s.friendList(id)); });
      out[who] = std::move(p);
    }
    return json::serialize(out);
  }

  // Runs `change` as a unit of work that fails after it: the views it produced must differ, and
  // rolling back must bring back exactly the views from before.
  void expectRolledBack(const char* what, const std::function<void()>& change) {
    SCOPED_TRACE(what);
    const std::string before = views(store_);
    UndoLog undo;
    store_.beginUnit(undo);
    change();
    const std::string during = views(store_);  // consults (and refreshes) every index mid-unit
    store_.endUnit();
    undo.rollback();
    EXPECT_NE(during, before);
    EXPECT_EQ(views(store_), before);
  }

  void addPlayers() {
    for (const auto& [name, elo] : {std::pair<std::string, int>{"ann", 1500}, {"bob", 1100},
                                    {"cat", 1100}, {"dan", 1050}}) {
      players_.emplace_back(name, makeRankedPlayer(store_, name, elo));
    }
  }
  const std::string& id(const std::string& who) {
    for (const auto& [name, id] : players_) {
      if (name == who) return id;
    }
    throw std::logic_error("no such player");
  }

  std::vector<std::pair<std::string, std::string>> players_;
};

TEST_F(Indexes, LookupsFollowEveryRolledBackChange) {
  addPlayers();
  store_.joinRankedQueue(id("dan"), kDuel, nullptr);  // a queued ticket that stays

  expectRolledBack("renames and new ratings", [&] {
    editUser(store_, id("dan")).displayName = "Aaron";
    setRating(store_, id("cat"), kDuel, 2000);
  });
  expectRolledBack("a changed address and a linked Steam account", [&] {
    auto& ann = editUser(store_, id("ann"));
    ann.email = std::string("bob@example.org");
    ann.steamId = std::string("steam-ann");
  });
  expectRolledBack("a queue join", [&] { store_.joinRankedQueue(id("ann"), kDuel, nullptr); });
  expectRolledBack("a ranked match formed, accepted and canceled", [&] {
    // dan's queued ticket is the anchor: bob is close enough to be matched with him.
    const auto formed = store_.joinRankedQueue(id("bob"), kDuel, nullptr);
    const std::string rankedId(formed.at("id").as_string());
    ASSERT_EQ(rankedId.rfind("rmatch_", 0), 0u);
    store_.acceptRankedMatch(rankedId, id("bob"));
    now_ += 46'000;  // past the accept time-out: the next operation cancels and requeues bob
    EXPECT_TRUE(store_.rankedSession(id("bob")).as_object().contains("ticket"));
    now_ -= 46'000;
  });
  expectRolledBack("the queue left", [&] { store_.leaveRankedQueue(id("dan")); });
  expectRolledBack("a running match and a forming lobby", [&] {
    const std::string matchId = store::TovekStore::id("match");
    storedRecords(store_, "matches")
        .put(matchId, json::object{{"id", matchId},
                                   {"kind", "custom"},
                                   {"status", "running"},
                                   {"createdAt", store_.now()},
                                   {"participants", json::array{json::object{
                                                        {"userId", id("ann")}, {"team", 0}}}}});
    storedRecords(store_, "lobbies").put("lobby_x", json::object{{"id", "lobby_x"},
                                               {"status", "forming"},
                                               {"members", json::array{json::object{
                                                               {"userId", id("bob")}}}}});
  });
  expectRolledBack("friend requests, one accepted by a crossing request", [&] {
    store_.createFriendRequest(id("ann"), id("bob"));
    store_.createFriendRequest(id("bob"), id("ann"));
    store_.createFriendRequest(id("cat"), id("ann"));
  });
  store_.createFriendRequest(id("dan"), id("cat"));
  expectRolledBack("a friendship removed", [&] {
    const auto list = store_.friendList(id("dan"));
    store_.social().removeFriendship(std::string(list.at(0).at("id").as_string()), id("dan"));
  });
  expectRolledBack("records removed and collections cleared", [&] {
    storedRecords(store_, "users").erase(id("cat"));
    storedRecords(store_, "matches").clear();
    storedRecords(store_, "tickets").clear();
  });
}

TEST_F(Indexes, RestoreRebuildsEveryLookup) {
  addPlayers();
  store_.joinRankedQueue(id("dan"), kDuel, nullptr);
  const auto formed = store_.joinRankedQueue(id("bob"), kDuel, nullptr);  // matched with dan
  store_.acceptRankedMatch(std::string(formed.at("id").as_string()), id("bob"));
  store_.joinRankedQueue(id("cat"), kDuel, nullptr);
  store_.createFriendRequest(id("ann"), id("dan"));
  auto& ann = editUser(store_, id("ann"));
  ann.email = std::string("  ANN@Example.org ");  // an address stored before addresses were normalised
  ann.steamId = std::string("steam-ann");
  const std::string expected = views(store_);

  // A store whose lookups were built over other records, then replaced.
  store::TovekStore other(store::StoreOptions{false, [this] { return now_; }, kTestLaunchSecret});
  for (const auto& [name, elo] : {std::pair<std::string, int>{"ann", 3000}, {"eve", 10}}) {
    const std::string otherId = makeRankedPlayer(other, name, elo);
    other.joinRankedQueue(otherId, kDuel, nullptr);
  }
  views(other);
  other.restore(store_.snapshot());
  EXPECT_EQ(views(other), expected);

  // The same with every lookup built at once (on several threads) before the first query.
  store::TovekStore warmed(store::StoreOptions{false, [this] { return now_; }, kTestLaunchSecret});
  warmed.restore(store_.snapshot());
  warmed.warmIndexes();
  EXPECT_EQ(views(warmed), expected);
}

TEST_F(Indexes, LadderKeepsTheFullSortOrderThroughChanges) {
  store::Collection& users = storedRecords(store_, "users");
  // Few distinct ratings, records and names, so that every tie-break is exercised.
  std::mt19937 random(7);
  auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  const char* names[] = {"amy", "Amy", "AMY", "bo", "Bo", "cy", "", "Zed"};
  std::vector<std::string> ids;
  auto rate = [&](const std::string& userId) {
    json::array ratings;
    for (std::string_view queue : domain::rankedQueueIds) {
      json::object entry = domain::defaultRating(queue);
      entry["elo"] = 1000 + 50 * pick(3);
      entry["adjustedElo"] = 1000 + 50 * pick(3);
      entry["wins"] = pick(3);
      entry["losses"] = pick(3);
      if (pick(5) == 0) {
        // An old entry: only `mmr`, halves, counts as text or below zero.
        entry = json::object{{"queueId", queue}, {"mmr", 1049.5 + 50 * pick(2)},
                             {"wins", pick(2) ? json::value("1.5") : json::value(-2)},
                             {"losses", 0.5}};
      }
      ratings.emplace_back(std::move(entry));
    }
    store_.ranked().putRatings(userId, std::move(ratings));
  };
  for (int i = 0; i < 80; ++i) {
    const std::string userId = "usr_" + std::to_string(i);
    users.put(userId, json::object{{"id", userId}, {"displayName", names[pick(8)]}});
    if (pick(4) != 0) rate(userId);  // some users have no ratings stored at all
    ids.push_back(userId);
  }
  auto check = [&](const char* when) {
    SCOPED_TRACE(when);
    for (std::string_view queue : domain::rankedQueueIds) {
      for (bool adjusted : {false, true}) {
        ASSERT_EQ(ladderIds(store_, std::string(queue), adjusted),
                  ladderByFullSort(store_, std::string(queue), adjusted))
            << queue << (adjusted ? " adjusted" : "");
      }
    }
  };
  check("built");
  for (int round = 0; round < 40; ++round) {
    const std::string& userId = ids[static_cast<std::size_t>(pick(static_cast<int>(ids.size())))];
    switch (pick(4)) {
      case 0: rate(userId); break;
      case 1:
        editUser(store_, userId).displayName = names[pick(8)];
        break;
      case 2: storedRecords(store_, "userRatings").erase(userId); break;
      default: storedRecords(store_, "users").put(userId, json::object{{"id", userId}}); break;  // no name
    }
    if (round % 4 == 0) check("changed");
  }
  check("changed");
  // Equal in every respect: the older user first.
  storedRecords(store_, "users").clear();
  storedRecords(store_, "userRatings").clear();
  for (const char* userId : {"usr_b", "usr_a"}) {
    users.put(userId, json::object{{"displayName", "Same"}});
  }
  EXPECT_EQ(ladderIds(store_, kDuel, false), (std::vector<std::string>{"usr_b", "usr_a"}));
}

}  // namespace
