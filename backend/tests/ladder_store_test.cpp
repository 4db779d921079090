// The read-only views over finished games: ladder limits and order, player search, faction
// statistics, single-player history and the best-run ladder.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "domain/match_stats.h"
#include "domain/ratings.h"
#include "ranked_test_support.h"
#include "store/records/accounts.h"
#include "store/table.h"
#include "support/stored_records.h"

using namespace tovek;
using namespace tovek::testing;
namespace json = boost::json;

namespace {

// Fixture for the read-only views. Its helpers mostly write user and match rows straight into the
// stored records, so each test controls exactly what a view reads; only ratings go in through the
// store, with putRatings.
class Views : public PlayStoreTest, public ::testing::Test {
 protected:
  // Stores a user with no rating. The ladder and the player search still list such users, with
  // default values, so a test needs setRecord only when the numbers matter.
  std::string addUser(const std::string& name) {
    const std::string id = store::TovekStore::id("usr");
    storedRecords(store_, "users").put(id, json::object{{"id", id},
                                                   {"displayName", name},
                                                   {"authProviders", json::array{"email"}}});
    return id;
  }
  // Starts from the default rating, so fields not set here keep their defaults. Both elo and
  // adjustedElo get the same value, so a player set this way stands on equal numbers in either
  // ladder order.
  void setRecord(const std::string& user, std::int64_t elo, std::int64_t wins, std::int64_t losses) {
    json::object entry = domain::defaultRating("ranked_1v1_solo");
    entry["elo"] = elo;
    entry["adjustedElo"] = elo;
    entry["wins"] = wins;
    entry["losses"] = losses;
    store_.ranked().putRatings(user, json::array{entry});
  }
  // Overwrites any id, status and times in the given match, then moves now_ on, so matches made
  // one after another never share a completion time.
  std::string finished(json::object match) {
    const std::string id = store::TovekStore::id("match");
    match["id"] = id;
    match["status"] = "completed";
    match["createdAt"] = store::formatTimestamp(now_);
    match["completedAt"] = store::formatTimestamp(now_);
    now_ += 1000;
    storedRecords(store_, "matches").put(id, std::move(match));
    return id;
  }
  // The winner is a team number, not a faction: team 0 plays factionA and team 1 plays factionB,
  // so duel("undead", "tidescale", 0) is a win for undead.
  std::string duel(const std::string& factionA, const std::string& factionB, int winner) {
    return finished({{"kind", "ranked"}, {"queueId", "ranked_1v1_solo"}, {"mapId", "ranked-tovek"},
                     {"winnerTeam", winner},
                     {"participants", json::array{
                          json::object{{"userId", "u1"}, {"team", 0}, {"factionId", factionA}},
                          json::object{{"userId", "u2"}, {"team", 1}, {"factionId", factionB}}}}});
  }
  // Builds a won campaign run. The result sits in the report, not on the match itself: winnerTeam
  // 0 is the player's side, and the round reached is finalScore.team0.
  std::string campaignRun(const std::string& user, int round, json::value totals) {
    json::object player{{"userId", user}, {"team", 0}};
    // Null totals leave the key out instead of storing a null, which gives the report without
    // totals that the history has to cope with.
    if (!totals.is_null()) player["totals"] = totals;
    return finished({{"kind", "singleplayer"}, {"singlePlayerMode", "campaign"},
                     {"mapId", "singleplayer-campaign"},
                     {"participants", json::array{
                          json::object{{"userId", user}, {"displayName", "Runner"}, {"team", 0}, {"factionId", "tidescale"}},
                          json::object{{"userId", "singleplayer-ai-" + user}, {"team", 1}, {"factionId", "undead"}}}},
                     {"report", json::object{{"winnerTeam", 0}, {"finalScore", json::object{{"team0", round}}},
                                             {"players", json::array{player}}}}});
  }
};

TEST_F(Views, LadderLimitsAreClampedAndTextGivesNothing) {
  // More users than the largest limit, so that "1000" giving 250 rows proves the clamp and not a
  // shortage of players.
  for (int i = 0; i < 260; ++i) addUser("Player " + std::to_string(i));
  // With no limit the ladder has 100 rows. Numbers are cut to whole ones and held between 1 and
  // 250, so "-4" gives 1 and "2.9" gives 2, while text that is no number gives an empty ladder.
  const std::pair<std::optional<std::string>, std::size_t> cases[] = {
      {std::nullopt, 100}, {"0", 1}, {"-4", 1}, {"1000", 250}, {"2.9", 2}, {"abc", 0}, {"", 1}};
  for (const auto& [limit, size] : cases) {
    EXPECT_EQ(store_.ranked().ladder("ranked_1v1_solo", false, limit).size(), size) << limit.value_or("(none)");
  }
  // An unknown queue is an error, not an empty ladder.
  EXPECT_EQ(failureOf([&] { store_.ranked().ladder("nope", false, std::nullopt); }), "Invalid ranked queue.");
}

TEST_F(Views, LadderOrderAndTieBreaks) {
  const auto zed = addUser("zed"), amy = addUser("Amy"), bob = addUser("bob"), top = addUser("Top");
  // Three players share elo 1200 and five wins. zed leads them with one loss against two; amy and
  // bob have identical records and must still come out in a fixed order.
  setRecord(zed, 1200, 5, 1);
  setRecord(amy, 1200, 5, 2);
  setRecord(bob, 1200, 5, 2);
  // Elo outweighs the record: 1300 with no wins and nine losses still comes first.
  setRecord(top, 1300, 0, 9);
  // The two ratings are set far apart so the orders differ: riser is last by elo (900) and first
  // by adjustedElo (1500).
  json::object adjusted = domain::defaultRating("ranked_1v1_solo");
  adjusted["elo"] = 900;
  adjusted["adjustedElo"] = 1500;
  const auto riser = addUser("Riser");
  store_.ranked().putRatings(riser, json::array{adjusted});

  auto order = [&](bool byAdjusted) {
    std::vector<std::string> ids;
    for (const auto& e : store_.ranked().ladder("ranked_1v1_solo", byAdjusted, std::nullopt)) {
      ids.emplace_back(e.at("userId").as_string());
    }
    return ids;
  };
  EXPECT_EQ(order(false), (std::vector<std::string>{top, zed, amy, bob, riser}));
  EXPECT_EQ(order(true).front(), riser);
  const json::array ladder = store_.ranked().ladder("ranked_1v1_solo", false, std::nullopt);
  // Ranks count from 1, so the entry at index 1 has rank 2.
  EXPECT_EQ(ladder.at(1).at("rank"), 2);
  EXPECT_EQ(ladder.at(1).at("visibleTier"), "Silver");

  // Placed again from packed rating lists (read from their text): the same order.
  store_.releaseDecoded();
  // Writing the same name back changes no value but touches the user, so the ladder has to place
  // them again. The assertion first makes sure the rating list is still packed; otherwise the
  // check could pass on a decoded copy. zed depends on the loss count and riser on adjustedElo, so
  // both must survive being read from text.
  for (const auto& id : {zed, riser}) {
    ASSERT_FALSE(storedRecords(store_, "userRatings").findEntry(id)->decoded());
    store::Table<store::records::User>(storedRecords(store_, "users")).edit(id)->displayName =
        id == zed ? "zed" : "Riser";
  }
  EXPECT_EQ(order(false), (std::vector<std::string>{top, zed, amy, bob, riser}));
  EXPECT_EQ(order(true).front(), riser);
}

TEST_F(Views, PlayerSearchNeedsTwoCharacters) {
  addUser("Annabel");
  addUser("Joanna");
  addUser("Bob");
  EXPECT_TRUE(store_.rankedPlayerSearch("a", "ranked_1v1_solo", std::nullopt).empty());
  // The query is trimmed and matched without regard to case anywhere in the name: "AN" finds the
  // start of Annabel and the middle of Joanna.
  const json::array found = store_.rankedPlayerSearch("  AN ", "ranked_1v1_solo", std::nullopt);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found.at(0).at("displayName"), "Annabel");
  // Joanna has no stored rating, so the search shows the default elo.
  EXPECT_EQ(found.at(1).at("elo"), 1000);
  EXPECT_EQ(found.at(1).at("status"), "online");
}

TEST_F(Views, FactionStatisticsAndMatchups) {
  // Undead wins the second and third duels and tidescale the first, from both team positions: 2 of
  // 3 is 66.7 and 1 of 3 is 33.3.
  duel("tidescale", "undead", 0);
  duel("tidescale", "undead", 1);
  duel("undead", "tidescale", 0);
  finished({{"kind", "ranked"}, {"queueId", "ranked_1v1_solo"}, {"status", "completed"}});  // no winner
  const json::object stats = store_.matches().rankedFactionStats("ranked_1v1_solo", std::nullopt);
  // The match without a winner is left out, so the count is 3, not 4.
  EXPECT_EQ(stats.at("matchesCount"), 3);
  const json::array& factions = stats.at("factions").as_array();
  ASSERT_EQ(factions.size(), 2u);
  EXPECT_EQ(factions.at(0).at("factionId"), "undead");  // equal games: higher win rate first
  EXPECT_EQ(factions.at(0).at("winRate"), 66.7);
  EXPECT_EQ(factions.at(1).at("wins"), 1);
  EXPECT_EQ(factions.at(1).at("winRate"), 33.3);
  const json::array& matchups = stats.at("matchups").as_array();
  // One pairing gives two rows, and its games are added up whichever team each faction played on.
  ASSERT_EQ(matchups.size(), 2u);
  EXPECT_EQ(matchups.at(0).at("games"), 3);
  // The limit cuts how many matches are counted, not how many factions are listed.
  EXPECT_EQ(store_.matches().rankedFactionStats("ranked_1v1_solo", "1").at("matchesCount"), 1);
  // No games gives a rate of 0 instead of a division by zero.
  EXPECT_EQ(tovek::domain::winRate(0, 0), 0);
}

TEST_F(Views, CampaignLadderKeepsTheCheaperRunAndMissingTotalsReadAsZero) {
  const auto runner = addUser("Runner");
  // The round reached counts before the gold spent: the run to round 7 is cheapest at 100 but
  // loses to both runs to round 8, and of those 900 beats 1200.
  campaignRun(runner, 8, json::object{{"goldSpent", 1200}, {"finalGold", 50}});
  const auto cheap = campaignRun(runner, 8, json::object{{"goldSpent", 900}, {"finalGold", 10}});
  campaignRun(runner, 7, json::object{{"goldSpent", 100}});
  const json::array ladder = store_.singlePlayerLadder(std::string("campaign"), std::nullopt);
  ASSERT_EQ(ladder.size(), 1u);
  EXPECT_EQ(ladder.at(0).at("matchId"), json::value(cheap));
  EXPECT_EQ(ladder.at(0).at("goldSpent"), 900);
  // The player has a single row for the best run, yet attempts and wins cover all three runs.
  EXPECT_EQ(ladder.at(0).at("attempts"), 3);
  EXPECT_EQ(ladder.at(0).at("wins"), 3);

  // The last argument picks one match by id. Without totals the gold fields read as 0, while the
  // round still comes from the final score and the enemy faction from the other participant.
  const auto bare = campaignRun(runner, 2, nullptr);
  const json::array one =
      store_.matches().singlePlayerMatchHistory(std::nullopt, std::nullopt, std::nullopt, bare);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one.at(0).at("goldSpent"), 0);
  EXPECT_EQ(one.at(0).at("finalGold"), 0);
  EXPECT_EQ(one.at(0).at("furthestRound"), 2);
  EXPECT_EQ(one.at(0).at("enemyFactionId"), "undead");
  EXPECT_EQ(store_.matches()
                .singlePlayerMatchHistory(std::nullopt, std::nullopt, std::nullopt, std::nullopt)
                .size(),
            4u);
  EXPECT_EQ(failureOf([&] { store_.singlePlayerLadder(std::string("arena"), std::nullopt); }),
            "Invalid single-player mode.");
}

TEST_F(Views, HeroSurvivalRunGivesOneEntryPerHero) {
  const auto h1 = addUser("Hero One"), h2 = addUser("Hero Two");
  // Three heroes share one team, but the report has totals for h1 only, and guest-hero has no user
  // row.
  const auto run = finished(
      {{"kind", "singleplayer"}, {"singlePlayerMode", "hero_survival"}, {"mapId", "hero-survival"},
       {"participants", json::array{json::object{{"userId", h1}, {"team", 0}},
                                    json::object{{"userId", h2}, {"team", 0}},
                                    json::object{{"userId", "guest-hero"}, {"team", 0}}}},
       {"report", json::object{{"winnerTeam", 0},
                               {"players", json::array{json::object{{"userId", h1}, {"totals", json::object{
                                   {"heroLevel", 7}, {"kills", 40}, {"heroBossesDefeated", 1}}}}}}}}});
  const json::array history =
      store_.matches().singlePlayerMatchHistory(std::nullopt, std::nullopt, std::nullopt, run);
  ASSERT_EQ(history.size(), 3u);
  EXPECT_EQ(history.at(0).at("heroLevel"), 7);
  EXPECT_EQ(history.at(0).at("goldSpent"), 40);  // kills, in Hero Survival
  // A hero missing from the report still gets an entry, at level 1.
  EXPECT_EQ(history.at(1).at("heroLevel"), 1);
  const json::array ladder = store_.singlePlayerLadder(std::string("hero_survival"), std::nullopt);
  ASSERT_EQ(ladder.size(), 3u);
  EXPECT_EQ(ladder.at(0).at("userId"), json::value(h1));
  EXPECT_EQ(ladder.at(0).at("attempts"), 1);
  // Attempts are counted per stored user, so the guest keeps a ladder row but shows 0.
  EXPECT_EQ(ladder.at(2).at("attempts"), 0);  // the guest hero is no user
}

}  // namespace
