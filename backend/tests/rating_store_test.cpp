// Rating arithmetic of accepted reports on the store: Elo with its floor, the team performance
// adjustment, Hero Survival deltas, rounding and tiers.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "ranked_test_support.h"
#include "support/stored_records.h"
#include "domain/ratings.h"
#include "store/match_fields.h"
#include "store/rating_numbers.h"
#include "store/records/ranked.h"
#include "store/table.h"

using namespace tovek;
using namespace tovek::testing;
namespace json = boost::json;

namespace {

class Ratings : public PlayStoreTest, public ::testing::Test {
 protected:
  // A reserved ranked match of `queue` with `teams[i]` as the team of player i.
  json::object reserve(const std::string& queue, const std::vector<std::string>& players,
                       const std::vector<int>& teams, json::object extra = {}) {
    json::array participants;
    for (std::size_t i = 0; i < players.size(); ++i) {
      participants.emplace_back(json::object{{"userId", players[i]}, {"team", teams[i]},
                                             {"factionId", "tidescale"}});
    }
    json::object input{{"kind", "ranked"}, {"queueId", queue}, {"mapId", "ranked-tovek"},
                       {"participants", std::move(participants)}};
    for (auto& member : extra) input[member.key()] = member.value();
    return store_.reserveMatch(input);
  }
  json::object report(const json::object& launch, int winner, json::array players) {
    const auto& match = launch.at("match").as_object();
    return store_.submitMatchReport(
        match.at("id").as_string(), launch.at("launchTokens").at(0).at("token").as_string(),
        json::object{{"schemaVersion", 1}, {"matchId", match.at("id")}, {"winnerTeam", winner},
                     {"players", std::move(players)}, {"rounds", json::array()}});
  }
  json::object rating(const std::string& user, const std::string& queue) {
    return store_.ranked().ratingView(user, queue);
  }
};

// Without totals the member is left out altogether rather than sent as an empty object, which is
// how the tests report a player nobody has numbers for.
json::object player(const std::string& id, int team, json::object totals = {}) {
  json::object p{{"userId", id}, {"team", team}};
  if (!totals.empty()) p["totals"] = std::move(totals);
  return p;
}

TEST(RatingRules, RoundingHalvesTowardPositiveInfinityAndTiers) {
  EXPECT_EQ(store::fields::roundHalfUp(2.5), 3);
  EXPECT_EQ(store::fields::roundHalfUp(-2.5), -2);
  EXPECT_EQ(store::fields::roundHalfUp(-2.51), -3);
  EXPECT_EQ(store::fields::roundHalfUp(0.49999999999999994), 0);
  const std::pair<double, const char*> tiers[] = {{1800, "Legend"}, {1799, "Diamond"}, {1600, "Diamond"},
                                                  {1400, "Platinum"}, {1250, "Gold"}, {1249, "Silver"},
                                                  {1100, "Silver"}, {900, "Bronze"}, {899, "Iron"}};
  for (auto [elo, tier] : tiers) EXPECT_EQ(domain::tierForElo(elo), tier) << elo;
  // A fresh entry says "Unranked" until it is read again; stored text numbers are read leniently.
  const json::object read = domain::normalizeRating(
      json::object{{"mmr", "1250.5"}, {"wins", -3}, {"losses", 2}, {"visibleTier", "Unranked"}},
      "ranked_1v1_solo");
  EXPECT_EQ(read.at("elo"), 1251);
  EXPECT_EQ(read.at("adjustedElo"), 1251);
  EXPECT_EQ(read.at("visibleTier"), "Gold");
  EXPECT_EQ(read.at("wins"), 0);
  EXPECT_EQ(read.at("gamesPlayed"), 2);
}

// The ladder index reads a packed rating list from its text: it must give what reading the
// document gives, for every list a store may hold or be restored with.
TEST(RatingRules, ListTextGivesTheNumbersOfItsDocument) {
  const char* lists[] = {
      R"([])",
      R"({"queueId":"ranked_1v1_solo","elo":1500})",
      R"("ranked_1v1_solo")",
      R"(7)",
      R"(null)",
      R"([{"queueId":"ranked_1v1_solo","seasonId":"season-0","elo":1212,"adjustedElo":1190,"mmr":1212,"wins":4,"losses":1,"abandons":0}])",
      // the first entry of a queue counts; unknown queues and entries that are no objects do not
      R"([{"queueId":"ranked_3v3_solo","elo":1400},{"queueId":"ranked_3v3_solo","elo":900},3,"x",[{"queueId":"ranked_3v3_team","elo":1700}],{"queueId":"nope","elo":5}])",
      // the last of repeated keys, as parsing keeps it
      R"([{"queueId":"ranked_1v1_solo","elo":1300,"elo":1350,"wins":2,"wins":"4"}])",
      R"([{"queueId":"ranked_1v1_solo","queueId":"ranked_3v3_team","elo":1300}])",
      // numbers as text, blank text, doubles, huge and negative values, no elo but an mmr
      R"([{"queueId":"ranked_1v1_solo","mmr":"1250.5","wins":-3,"losses":" 2 ","abandons":""}])",
      R"([{"queueId":"ranked_3v3_solo","elo":1e300,"adjustedElo":18446744073709551615,"wins":2.5,"losses":1e30}])",
      R"([{"queueId":"ranked_3v3_team","elo":"abc","mmr":true,"adjustedElo":null,"wins":false}])",
      // members that are objects or arrays, with the watched names inside them
      R"([{"queueId":"ranked_1v1_solo","elo":{"elo":1900,"queueId":"ranked_3v3_solo"},"wins":[5],"losses":{}}])",
      R"([{"meta":{"queueId":"ranked_3v3_solo","elo":1900}},{"queueId":{"x":1},"elo":1800},{"queueId":"ranked_3v3_solo"}])",
      // escaped keys and values
      R"([{"\u0071ueueId":"ranked_1v1_\u0073olo","\u0065lo":"1\u003400","w\u0069ns":3}])",
  };
  auto same = [](const store::RatingNumbers& a, const store::RatingNumbers& b) {
    return a.elo == b.elo && a.adjustedElo == b.adjustedElo && a.wins == b.wins &&
           a.losses == b.losses && a.abandons == b.abandons;
  };
  for (const char* text : lists) {
    const json::value doc = json::parse(text);
    const auto fromText = store::ratingNumbersOfText(text);
    const auto fromList = store::ratingNumbersOfList(&doc);
    for (std::size_t q = 0; q < fromText.size(); ++q) {
      EXPECT_TRUE(same(fromText[q], fromList[q])) << text << " queue " << q;
    }
    // A list kept as its record (its odd items kept as their JSON) gives the same.
    if (const auto list = store::records::RatingList::decode(doc)) {
      const auto fromRecord = store::ratingNumbersOfList(*list);
      for (std::size_t q = 0; q < fromText.size(); ++q) {
        EXPECT_TRUE(same(fromRecord[q], fromList[q])) << text << " queue " << q;
      }
    }
  }
  const auto none = store::ratingNumbersOfList(nullptr);
  EXPECT_TRUE(same(store::ratingNumbersOfText("[]")[0], none[0]));
  EXPECT_EQ(none[0].elo, 1000);
  EXPECT_EQ(store::ratingNumbersOfText(lists[5])[0].elo, 1212);
  EXPECT_EQ(store::ratingNumbersOfText(lists[7])[0].wins, 4);
  for (const char* damaged : {"[{\"queueId\":", "[] []", "[{\"elo\":01}]", ""}) {
    EXPECT_THROW(store::ratingNumbersOfText(damaged), std::logic_error) << damaged;
  }
}

// A user's rating list is one normalised entry per queue, in queue order, whatever was stored;
// a list already so is given as it is stored and left untouched.
TEST_F(Ratings, RatingListIsCompletedAndNormalisedOnRead) {
  const std::string normal =
      R"({"queueId":"ranked_1v1_solo","seasonId":"season-0","visibleTier":"Silver","elo":1120,"adjustedElo":1130,"mmr":1120,"wins":3,"losses":1,"abandons":0,"gamesPlayed":4,"lastDelta":16,"lastAdjustedDelta":18})";
  auto others = [](std::string first) {
    for (std::size_t q = 1; q < domain::rankedQueueIds.size(); ++q) {
      first += "," + json::serialize(domain::normalizeRating(
                         domain::defaultRating(domain::rankedQueueIds[q]),
                         domain::rankedQueueIds[q]));
    }
    return "[" + first + "]";
  };
  auto with = [&](std::string_view from, std::string_view to) {
    std::string entry = normal;
    entry.replace(entry.find(from), from.size(), to);
    return others(entry);
  };
  const std::string lists[] = {
      others(normal),
      others(R"({"note":"kept","wins":3,"queueId":"ranked_1v1_solo","seasonId":"season-0","visibleTier":"Silver","elo":1120,"adjustedElo":1130,"mmr":1120,"losses":1,"abandons":0,"gamesPlayed":4,"lastDelta":16,"lastAdjustedDelta":18})"),
      with(R"("elo":1120)", R"("elo":1120.0)"),
      with(R"("wins":3)", R"("wins":"3")"),
      with(R"("wins":3)", R"("wins":-3)"),
      with(R"("mmr":1120)", R"("mmr":1000)"),
      with(R"("gamesPlayed":4)", R"("gamesPlayed":2)"),
      with(R"("gamesPlayed":4)", R"("gamesPlayed":9)"),
      with(R"("lastDelta":16)", R"("lastDelta":15.5)"),
      with(R"(,"lastAdjustedDelta":18)", ""),
      with(R"("visibleTier":"Silver")", R"("visibleTier":"Unranked")"),
      with(R"("seasonId":"season-0")", R"("seasonId":"")"),
      with(R"("queueId":"ranked_1v1_solo")", R"("queueId":"ranked_3v3_team")"),
      with(R"("adjustedElo":1130)", R"("adjustedElo":18446744073709551615)"),
      "[" + normal + "]",
      others(normal).substr(0, others(normal).size() - 1) + "," + normal + "]",
      "[]",
      R"({"queueId":"ranked_1v1_solo"})",
  };
  for (const std::string& text : lists) {
    const json::value stored = json::parse(text);
    // What the list reads as: for each queue its first stored entry, normalised, or a fresh one.
    json::array expected;
    for (std::string_view queue : domain::rankedQueueIds) {
      const json::value* found = nullptr;
      if (stored.is_array()) {
        for (const json::value& e : stored.get_array()) {
          if (!found && e.is_object() && e.get_object().contains("queueId") &&
              e.at("queueId") == json::value(json::string(queue))) {
            found = &e;
          }
        }
      }
      expected.emplace_back(found ? domain::normalizeRating(*found, queue)
                                  : domain::defaultRating(queue));
    }
    if (!stored.is_array()) {
      // The ratings are kept as lists: a record that is none is refused (restore refuses it
      // before it gets here).
      EXPECT_THROW(storedRecords(store_, "userRatings").put("someone", stored), std::invalid_argument);
      continue;
    }
    storedRecords(store_, "userRatings").put("someone", stored);
    const json::array read = store_.ranked().ratingsForUser("someone");
    EXPECT_EQ(json::serialize(read), json::serialize(expected)) << text;
    const bool normalAlready = stored == json::value(expected);
    const store::Table<store::records::RatingList> lists(storedRecords(store_, "userRatings"));
    EXPECT_EQ(lists.find("someone")->text(),
              normalAlready ? json::serialize(stored) : json::serialize(expected))
        << text;
  }
}

// Every view of an entry shows it as the JSON rule normalises it, byte for byte: an entry read
// as its record (members it lacked or held as 0 included, which normalising writes) and one kept
// as its JSON (a number stored as text, say).
TEST_F(Ratings, EachEntryIsShownAsTheJsonRuleNormalisesIt) {
  const std::string queue = "ranked_1v1_solo";
  const char* entries[] = {
      R"({"queueId":"ranked_1v1_solo"})",
      R"({"queueId":"ranked_1v1_solo","elo":0,"wins":0,"lastDelta":0,"seasonId":"","visibleTier":""})",
      R"({"note":"x","queueId":"ranked_1v1_solo","mmr":1250.5,"adjustedElo":18446744073709551615,)"
      R"("wins":2.5,"losses":-3,"visibleTier":"Unranked"})",
      R"({"lastAdjustedDelta":-0.5,"gamesPlayed":99,"abandons":1e300,"queueId":"ranked_1v1_solo",)"
      R"("visibleTier":"Gold","seasonId":"s-9","elo":1399.5})",
      R"({"queueId":"ranked_1v1_solo","elo":"1300","wins":" 2 ","extra":{"elo":5}})",
      R"({"queueId":"ranked_1v1_solo","elo":null,"adjustedElo":1450})",
  };
  int n = 0;
  for (const char* text : entries) {
    SCOPED_TRACE(text);
    const json::value entry = json::parse(text);
    const std::string expected = json::serialize(domain::normalizeRating(entry, queue));
    const std::string user = "rated-" + std::to_string(n++);
    store_.ranked().putRatings(user, json::array{entry, 7});
    EXPECT_EQ(json::serialize(store_.ranked().ratingView(user, queue)), expected);
    EXPECT_EQ(store_.ranked().ratingsText(user).substr(0, expected.size() + 2), "[" + expected + ",");
    EXPECT_EQ(store::records::toJsonText(store_.ranked().rating(user, queue)), expected);
    // Completed and written back: the stored list starts with it.
    EXPECT_EQ(json::serialize(store_.ranked().ratingsForUser(user).at(0)), expected);
    EXPECT_EQ(json::serialize(store_.ranked().storedRatings(user).at(0)), expected);
  }
}

TEST_F(Ratings, DuelAtEqualRatingsMovesSixteenAndRespectsTheFloor) {
  const auto a = makePlayer(store_, "A"), b = makePlayer(store_, "B");
  const json::object done = report(reserve("ranked_1v1_solo", {a, b}, {0, 1}), 0,
                                   json::array{player(a, 0), player(b, 1)});
  // Both players start at 1000, so each is expected to score one half. The winner gains 16 and the
  // loser drops by the same 16.
  EXPECT_EQ(rating(a, "ranked_1v1_solo").at("elo"), 1016);
  EXPECT_EQ(rating(b, "ranked_1v1_solo").at("elo"), 984);
  EXPECT_EQ(rating(b, "ranked_1v1_solo").at("visibleTier"), "Bronze");
  EXPECT_EQ(rating(a, "ranked_1v1_solo").at("wins"), 1);
  EXPECT_EQ(done.at("ratingSnapshots").at(b).at("eloDelta"), -16);

  const auto c = makePlayer(store_, "C"), d = makePlayer(store_, "D");
  // At 110 a loss of 16 would end at 94, below the floor of 100, so this pair makes the floor take
  // effect.
  setRating(store_, c, "ranked_1v1_solo", 110);
  setRating(store_, d, "ranked_1v1_solo", 110);
  const json::object floored = report(reserve("ranked_1v1_solo", {c, d}, {0, 1}), 0,
                                      json::array{player(c, 0), player(d, 1)});
  const json::object& snap = floored.at("ratingSnapshots").at(d).as_object();
  EXPECT_EQ(snap.at("matchStartElo"), 110);
  EXPECT_EQ(snap.at("matchEndElo"), 100);
  // The snapshot holds the change that really happened, 100 - 110 = -10, whereas `lastDelta` below
  // keeps the computed -16 from before the floor.
  EXPECT_EQ(snap.at("eloDelta"), -10);
  EXPECT_EQ(rating(d, "ranked_1v1_solo").at("lastDelta"), -16);
  EXPECT_EQ(rating(d, "ranked_1v1_solo").at("visibleTier"), "Iron");
}

TEST_F(Ratings, TeamAdjustmentIsBoundedAndLosersLoseAtMostFourExtra) {
  std::vector<std::string> ids;
  for (int i = 0; i < 6; ++i) ids.push_back(makePlayer(store_, "P" + std::to_string(i)));
  const json::object star{{"kills", 100}};
  // Team 0 (players 0-2) wins; on each team player 0 of the three carries.
  const json::object done = report(
      reserve("ranked_3v3_solo", ids, {0, 0, 0, 1, 1, 1}), 0,
      json::array{player(ids[0], 0, star), player(ids[1], 0, {{"kills", 0}}), player(ids[2], 0, {{"kills", 0}}),
                  player(ids[3], 1, star), player(ids[4], 1, {{"deaths", 50}}), player(ids[5], 1, {{"kills", 0}})});
  const std::pair<std::size_t, std::int64_t> expected[] = {
      {0, 12 + 8}, {1, 12 - 8}, {3, -12 + 8}, {4, -12 - 4}, {5, -12 - 4}};
  for (auto [i, adjusted] : expected) {
    const json::object& snap = done.at("ratingSnapshots").at(ids[i]).as_object();
    EXPECT_EQ(snap.at("eloDelta").as_int64(), i < 3 ? 12 : -12) << i;
    EXPECT_EQ(snap.at("adjustedEloDelta").as_int64(), adjusted) << i;
  }
  // A team player without totals counts as the lowest performance instead of failing the report.
  EXPECT_EQ(domain::performanceScore(json::object{{"userId", "x"}}), 1);
}

TEST_F(Ratings, HeroSurvivalDeltasAndBounds) {
  const auto h1 = makePlayer(store_, "H1"), h2 = makePlayer(store_, "H2"), h3 = makePlayer(store_, "H3");
  auto heroRun = [&](int winner, json::array players) {
    // The extra members overwrite the ranked defaults, including the queue id, which becomes null.
    // The results are still filed under hero_survival_coop, as the reads below show.
    return report(reserve("hero_survival_coop", {h1, h2, h3}, {0, 0, 0},
                          {{"kind", "custom"}, {"mapId", "hero-survival"}, {"queueId", nullptr}}),
                  winner, std::move(players));
  };
  const json::object cleared = heroRun(
      0, json::array{player(h1, 0, {{"heroLevel", 10}, {"heroBossesDefeated", 2}, {"heroKills", 150}}),
                     player(h2, 0, {{"heroLevel", 60}}), player(h3, 0)});
  EXPECT_EQ(cleared.at("ratingSnapshots").at(h1).at("eloDelta"), 40);
  EXPECT_EQ(cleared.at("ratingSnapshots").at(h2).at("eloDelta"), 48);  // capped
  // 19.15 is rounded to 19.
  EXPECT_EQ(cleared.at("ratingSnapshots").at(h3).at("eloDelta"), 19);  // 18 + 1.15, no totals
  EXPECT_EQ(rating(h1, "hero_survival_coop").at("adjustedElo"), 1040);
  EXPECT_EQ(rating(h1, "hero_survival_coop").at("wins"), 1);

  // Winner team 1 with every hero on team 0 is accepted and counts as not cleared for everyone.
  const json::object failed = heroRun(1, json::array{player(h1, 0, {{"kills", 20}}), player(h2, 0), player(h3, 0)});
  // The sum is -6.25, which rounds to -6. Without the 0.6 for kills it would be -6.85 and round to
  // -7, so this line also proves that the plain `kills` total counts.
  EXPECT_EQ(failed.at("ratingSnapshots").at(h1).at("eloDelta"), -6);  // -8 + 1.15 + 0.6
  EXPECT_EQ(rating(h3, "hero_survival_coop").at("losses"), 1);
  // Queues are rated apart: two Hero Survival runs leave the 1v1 entry untouched.
  EXPECT_EQ(rating(h3, "ranked_1v1_solo").at("gamesPlayed"), 0);
}

}  // namespace

TEST_F(Ratings, ReportWithAnExpiredHostTokenIsRefusedAndChangesNothing) {
  const auto a = makePlayer(store_, "A"), b = makePlayer(store_, "B");
  // Reserved once and reported twice below, so both attempts use the same match and the same
  // token.
  const json::object launch = reserve("ranked_1v1_solo", {a, b}, {0, 1});
  // Launch tokens live six hours: at the expiry instant the report is refused, one millisecond
  // earlier it is accepted.
  now_ += 6LL * 60 * 60 * 1000;
  try {
    report(launch, 0, json::array{player(a, 0), player(b, 1)});
    // Reached only when the report goes through. FAIL() returns from the test, so the checks below
    // do not run on a changed store.
    FAIL() << "expected the report to be refused";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "Game server report token expired.");
  }
  EXPECT_EQ(rating(a, "ranked_1v1_solo").at("elo"), 1000);
  EXPECT_EQ(rating(a, "ranked_1v1_solo").at("wins"), 0);

  // Steps the clock back to the last valid millisecond. That the same launch now settles shows the
  // refused attempt neither used up the token nor closed the match.
  now_ -= 1;
  const json::object done = report(launch, 0, json::array{player(a, 0), player(b, 1)});
  EXPECT_EQ(rating(a, "ranked_1v1_solo").at("elo"), 1016);
  EXPECT_EQ(done.at("ratingSnapshots").at(a).at("eloDelta"), 16);
}
