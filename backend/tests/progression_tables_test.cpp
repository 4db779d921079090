/*
 * Checks the functions that turn instants into period ids, streaks into rewards, unit names into
 * classes, and a reported match into quest progress. The tests share no store and no clock: time,
 * match, report and faction rotation are passed in, so their order does not matter. Instants are
 * built from day numbers with at(). The progress tests hand the same sample match and report, with
 * an objective and a user, to objectiveProgressForMatch and compare the increment it answers.
 */
#include "domain/progression_tables.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>

namespace json = boost::json;
using namespace tovek::domain;

namespace {

// 2026-07-16T00:00:00Z and friends, built from day numbers so the tests do not depend on a
// calendar library of their own.
std::int64_t at(std::int64_t day, std::int64_t msIntoDay = 0) {
  // Day 0 is 1970-01-01. The last millisecond of a day is kMillisPerDay - 1, and day -1 with that
  // offset is the instant -1, just before the epoch.
  return day * kMillisPerDay + msIntoDay;
}
// 56 years of 365 days since 1970 plus 14 leap days: 20440 + 14 = 20454.
constexpr std::int64_t k2026_01_01 = 20454;
// 196 days after January 1, which makes it day 197 of the year.
constexpr std::int64_t k2026_07_16 = 20650;
// 364 days after January 1, so day 365 and the last of a common year.
constexpr std::int64_t k2026_12_31 = 20818;
constexpr std::int64_t k2024_12_31 = 20088;  // leap year: day 366 of the year

}  // namespace

// Weeks are counted in blocks of seven days from January 1, not by calendar weeks that start on a
// Monday. The number is days since January 1, divided by 7 and rounded down, plus 1. July 16 gives
// 196 / 7 + 1 = 29, and December 31 gives 364 / 7 + 1 = 53. A week id therefore never reaches into
// the next year, and week 53 is a short one. Seasons are calendar quarters.
TEST(PeriodIds, DailyWeeklySeasonalFromUtcDate) {
  struct Case {
    std::int64_t ms;
    const char* daily;
    const char* weekly;
    const char* seasonal;
  };
  // The rows sit on both sides of the borders: the last millisecond of a day, the seventh and
  // eighth of January, the change of quarter and of year. The last row is a negative instant,
  // where division must round down; rounding toward zero would land on 1970-01-01.
  const Case cases[] = {
      {at(0), "1970-01-01", "1970-W01", "1970-S1"},
      {at(k2026_01_01), "2026-01-01", "2026-W01", "2026-S1"},  // a Thursday: still W01
      {at(k2026_01_01 + 6, kMillisPerDay - 1), "2026-01-07", "2026-W01", "2026-S1"},
      {at(k2026_01_01 + 7), "2026-01-08", "2026-W02", "2026-S1"},
      {at(k2026_01_01 + 89, kMillisPerDay - 1), "2026-03-31", "2026-W13", "2026-S1"},
      {at(k2026_01_01 + 90), "2026-04-01", "2026-W13", "2026-S2"},
      {at(k2026_07_16, 3'952'140), "2026-07-16", "2026-W29", "2026-S3"},
      {at(k2026_12_31, kMillisPerDay - 1), "2026-12-31", "2026-W53", "2026-S4"},
      {at(k2026_12_31 + 1), "2027-01-01", "2027-W01", "2027-S1"},
      {at(k2024_12_31), "2024-12-31", "2024-W53", "2024-S4"},
      {at(-1, kMillisPerDay - 1), "1969-12-31", "1969-W53", "1969-S4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.daily);
    EXPECT_EQ(dailyPeriodId(c.ms), c.daily);
    EXPECT_EQ(periodIdForQuest("daily", c.ms), c.daily);
    EXPECT_EQ(periodIdForQuest("weekly", c.ms), c.weekly);
    EXPECT_EQ(periodIdForQuest("seasonal", c.ms), c.seasonal);
    // A cadence that is neither daily nor weekly gets the seasonal id, so an unknown one is not an
    // error.
    EXPECT_EQ(periodIdForQuest("yearly", c.ms), c.seasonal);
  }
}

TEST(DailyReward, RewardTableAndStreakRule) {
  // Both ends of the steps are listed: 50 up to a streak of 3, 75 from 4 to 6, 100 at 7, 125 from
  // 10 to 12, and 150 from 13 on, where it stays however long the streak is. A streak of 0 pays
  // like the first day.
  const std::pair<int, int> rewards[] = {{0, 50},  {1, 50},   {3, 50},   {4, 75},   {6, 75},
                                         {7, 100}, {10, 125}, {12, 125}, {13, 150}, {400, 150}};
  for (auto [streak, reward] : rewards) EXPECT_EQ(dailyRewardForStreak(streak), reward) << streak;

  // Five seconds into July 16. The day of the last claim decides, not the hours since then.
  const std::int64_t now = at(k2026_07_16, 5'000);
  // Without an earlier claim the streak starts at 1, not 0.
  EXPECT_EQ(nextDailyStreak(std::nullopt, 0, now), 1);
  EXPECT_EQ(nextDailyStreak(std::string("2026-07-15"), 3, now), 4);  // yesterday: continues
  EXPECT_EQ(nextDailyStreak(std::string("2026-07-14"), 9, now), 1);  // a missed day resets
  EXPECT_EQ(nextDailyStreak(std::string("garbage"), 9, now), 1);
  // Just after midnight, "yesterday" is the day that ended a moment ago.
  EXPECT_EQ(nextDailyStreak(std::string("2026-07-15"), 1, at(k2026_07_16)), 2);
}

TEST(UnitMatching, ClassesAndTypes) {
  struct Case {
    const char* unit;
    const char* cls;
    bool expected;
  };
  // A unit can be in several classes at once: a cavalry-archer is both ranged and cavalry, a mage
  // both ranged and support. Case does not matter on either side. "any" matches even an empty unit
  // name, while an empty or unknown class matches nothing.
  const Case classes[] = {
      {"cavalry-archer", "ranged", true},  {"cavalry-archer", "cavalry", true},
      {"Mage", "ranged", true},            {"mage", "support", true},
      {"mage", "cavalry", false},          {"Heavy-Infantry", "infantry", true},
      {"ogre-brute", "infantry", true},    {"knight", "cavalry", true},
      {"paladin", "infantry", false},      {"bolt-thrower", "siege", true},
      {"siege_tower", "siege", true},      {"priest", "ranged", false},
      {"", "any", true},                   {"archer", "", false},
      {"archer", "flying", false},         {"komodo-rider", "CAVALRY", true},
  };
  for (const Case& c : classes) {
    EXPECT_EQ(unitMatchesClass(c.unit, c.cls), c.expected) << c.unit << " / " << c.cls;
  }
  // The same struct is used again, with cls now holding the wanted type. A type that is part of
  // the unit's name is enough, so a cavalry archer also counts as an archer. Underscores, hyphens
  // and repeated spaces are treated alike, and an empty type matches nothing.
  const Case types[] = {
      {"Cavalry_Archer", "archer", true},     {"cavalry  archer", "cavalry_archer", true},
      {"spearman", "archer", false},          {"archer", "", false},
      {"heavy_infantry", "heavy infantry", true},
  };
  for (const Case& c : types) {
    EXPECT_EQ(unitMatchesType(c.unit, c.cls), c.expected) << c.unit << " / " << c.cls;
  }
}

TEST(Texts, UniqueStringsAndTitleCase) {
  const json::value list = json::parse(R"([" a", "a", "", "  ", 3, true, null, {"x":1}, "b "])");
  // Texts are trimmed before they are compared, so " a" and "a" become one entry. Blank texts,
  // null and objects are dropped, numbers and booleans are written as text, and the order of first
  // appearance is kept.
  EXPECT_EQ(uniqueStrings(&list), (std::vector<std::string>{"a", "3", "true", "b"}));
  const json::value notList = json::parse(R"("a")");
  // A value that is no array, like a null pointer, gives an empty list and no error.
  EXPECT_TRUE(uniqueStrings(&notList).empty());
  EXPECT_TRUE(uniqueStrings(nullptr).empty());

  EXPECT_EQ(titleCaseUnit("archer"), "Archer");
  // Runs of separators count as one, and those at either end leave no space behind.
  EXPECT_EQ(titleCaseUnit("__cavalry--archer  mk_ii-"), "Cavalry Archer Mk Ii");
}

TEST(Definitions, QuestTableAndAchievementBuild) {
  const auto& quests = questDefinitions();
  ASSERT_EQ(quests.size(), 13u);
  EXPECT_EQ(quests.front().id, "daily-play-two");
  EXPECT_EQ(quests.back().id, "seasonal-build-five-hundred");
  // Found by id, so the quest may move within the table.
  const auto cavalry = std::find_if(quests.begin(), quests.end(),
                                    [](const auto& q) { return q.id == "weekly-cavalry-wins"; });
  ASSERT_NE(cavalry, quests.end());
  // Two different counts: target is the number of wins needed, threshold the number of cavalry
  // units needed within one game.
  EXPECT_EQ(cavalry->objective.target, 3);
  EXPECT_EQ(cavalry->objective.threshold, 4);
  // Fixes the member order as well. Fields the objective does not use, here unitType and
  // factionId, are left out and not written as empty texts.
  EXPECT_EQ(json::serialize(cavalry->toJson()),
            R"({"id":"weekly-cavalry-wins","cadence":"weekly","title":"Mounted Finish",)"
            R"("description":"Win 3 games while fielding at least 4 cavalry-class units.",)"
            R"("rewardCurrency":500,"objective":{"type":"win_with_unit_class_count","target":3,)"
            R"("unitClass":"cavalry","threshold":4}})");

  // The list is built in groups: 4 general entries, one per faction, 4 for kills and 3 for
  // building. With two factions these take places 4 and 5, kills 6 to 9, building 10 to 12.
  // Another faction would move all later places by one.
  const auto achievements = buildAchievementDefinitions({{"orcs", "Orcs"}, {"sky-x", "Sky X"}});
  ASSERT_EQ(achievements.size(), 4u + 2u + 4u + 3u);
  EXPECT_EQ(json::serialize(achievements[5].toJson()),
            R"({"id":"ten-wins-sky-x","title":"Sky X Champion","description":"Win 10 matches as Sky X.",)"
            R"("badge":"Sky X Champion","rewardCurrency":500,)"
            R"("objective":{"type":"win_with_faction","target":10,"factionId":"sky-x"}})");
  EXPECT_EQ(achievements[6].id, "hundred-kills-archer");
  EXPECT_EQ(achievements[6].description, "Get 100 kills with Archer units.");
  EXPECT_EQ(achievements[9].badge, "Mage Slayer");
  EXPECT_EQ(achievements[10].title, "Infantry Muster");
  EXPECT_EQ(achievements[12].description, "Build 100 cavalry-class units.");
}

namespace {

// A 1v1 match: "usr_a" on team 0 with orcs, "usr_b" on team 1. Team 0 won. usr_a fielded two
// cavalry archers and two knights (4 cavalry-class units) plus archers; usr_b only spearmen.
json::object sampleMatch() {
  // The factions stand in the match alone, the winner and the unit counts in the report alone, so
  // progress needs both.
  return json::parse(R"({"id":"match_1","participants":[
      {"userId":"usr_a","team":0,"factionId":"orcs"},
      {"userId":"usr_b","team":1,"factionId":"undead"}]})")
      .as_object();
}

// The argument is the number of knights usr_a spawns in round two. With the 2 cavalry archers of
// round one, the default gives 4 cavalry units.
json::object sampleReport(int cavalryKnights = 2) {
  // The values are uneven on purpose: one kill count is the text "3", "Archer" has a capital, and
  // usr_b has no entry in round two. The counting must cope with all three.
  json::object report = json::parse(R"({"winnerTeam":0,
      "players":[{"userId":"usr_a","team":0},{"userId":"usr_b","team":1}],
      "rounds":[
        {"round":1,"playerStats":[
          {"playerUserId":"usr_a","byUnitType":[
            {"unitType":"cavalry-archer","kills":10,"unitsSpawned":2},
            {"unitType":"knight","kills":"3","unitsSpawned":0}]},
          {"playerUserId":"usr_b","byUnitType":[{"unitType":"spearman","kills":7,"unitsSpawned":9}]}]},
        {"round":2,"playerStats":[
          {"playerUserId":"usr_a","byUnitType":[
            {"unitType":"Archer","kills":20,"unitsSpawned":5},
            {"unitType":"knight","kills":1,"unitsSpawned":2}]}]}]})")
                            .as_object();
  // Reaches the knight of round two by position: second round, first player, second unit. If the
  // JSON above is reordered, this path must follow.
  report["rounds"].as_array()[1].as_object()["playerStats"].as_array()[0].as_object()["byUnitType"]
      .as_array()[1]
      .as_object()["unitsSpawned"] = cavalryKnights;
  return report;
}

}  // namespace

TEST(ObjectiveProgress, CountsForOneReportedMatch) {
  const json::object match = sampleMatch();
  const json::object report = sampleReport();
  const std::vector<std::string> rotation{"tidescale", "western-kingdoms", "orcs"};

  // An empty text means that the field plays no part. The order is class, type, faction, so a case
  // about a unit type has to pass "" for the class first.
  auto objective = [](std::string type, int target, std::string unitClass = "",
                      std::string unitType = "", std::string factionId = "") {
    Objective o;
    o.type = std::move(type);
    o.target = target;
    o.unitClass = std::move(unitClass);
    o.unitType = std::move(unitType);
    o.factionId = std::move(factionId);
    return o;
  };
  struct Case {
    const char* name;
    Objective objective;
    const char* user;
    double expected;
  };
  // Counts add up over both rounds. Ranged kills are 10 by cavalry archers and 20 by archers, 30
  // in all; the target of 25 does not cap them. Cavalry kills are 10 + 3 + 1 = 14, and units built
  // are 2 + 0 + 5 + 2 = 9. The last two cases give 0 because usr_a fielded archers as well as
  // knights, so neither class covers the whole army.
  const Case cases[] = {
      {"play winner", objective("play_matches", 2), "usr_a", 1},
      {"play loser", objective("play_matches", 2), "usr_b", 1},
      {"play outsider", objective("play_matches", 2), "usr_c", 0},
      {"win winner", objective("win_matches", 1), "usr_a", 1},
      {"win loser", objective("win_matches", 1), "usr_b", 0},
      {"ranged kills", objective("kills_with_unit_class", 25, "ranged"), "usr_a", 30},
      {"cavalry kills", objective("kills_with_unit_class", 25, "cavalry"), "usr_a", 14},
      {"archer kills", objective("kills_with_unit", 100, "", "archer"), "usr_a", 30},
      {"loser kills", objective("kills_with_unit_class", 25, "infantry"), "usr_b", 7},
      {"build any", objective("build_unit_class", 500, "any"), "usr_a", 9},
      {"build knight", objective("build_unit", 5, "", "knight"), "usr_a", 2},
      {"faction orcs", objective("win_with_faction", 10, "", "", "orcs"), "usr_a", 1},
      {"faction other", objective("win_with_faction", 10, "", "", "undead"), "usr_a", 0},
      {"faction lost", objective("win_with_faction", 10, "", "", "undead"), "usr_b", 0},
      {"rotation", objective("win_with_faction", 3, "", "", "free_rotation"), "usr_a", 1},
      {"only cavalry", objective("win_only_unit_class", 1, "cavalry"), "usr_a", 0},
      {"only ranged-or-cav", objective("win_only_unit_class", 1, "ranged"), "usr_a", 0},
  };
  for (const Case& c : cases) {
    const ObjectiveResult r = objectiveProgressForMatch(c.objective, match, report, c.user, {},
                                                        rotation);
    EXPECT_DOUBLE_EQ(r.increment, c.expected) << c.name;
    // Keys come back just for objectives that count distinct things, so they must be absent here.
    EXPECT_FALSE(r.uniqueKeys.has_value()) << c.name;
  }
  // Not in the rotation any more: the same win no longer counts.
  EXPECT_EQ(objectiveProgressForMatch(objective("win_with_faction", 3, "", "", "free_rotation"),
                                      match, report, "usr_a", {}, {"tidescale"})
                .increment,
            0);
  // Every unit spawned is ranged (archers only): counts.
  json::object archersOnly = json::parse(R"({"winnerTeam":0,"players":[{"userId":"usr_a"}],
      "rounds":[{"playerStats":[{"playerUserId":"usr_a","byUnitType":[
        {"unitType":"archer","unitsSpawned":3},{"unitType":"knight","unitsSpawned":0}]}]}]})")
                                 .as_object();
  // The knight entry has nothing spawned, so it does not spoil an army of one class.
  EXPECT_EQ(objectiveProgressForMatch(objective("win_only_unit_class", 1, "ranged"), match,
                                      archersOnly, "usr_a", {}, rotation)
                .increment,
            1);
}

TEST(ObjectiveProgress, CavalryWinsNeedFourCavalryUnits) {
  // Taken from the real table, so the test follows the quest's own threshold. The units are added
  // up over the rounds: no single round of the sample has four.
  const Objective quest = std::find_if(questDefinitions().begin(), questDefinitions().end(),
                                       [](const auto& q) { return q.id == "weekly-cavalry-wins"; })
                              ->objective;
  const json::object match = sampleMatch();
  // 2 cavalry archers + 2 knights = 4: counts. With 1 knight (3 in all) the promise is not met.
  EXPECT_EQ(objectiveProgressForMatch(quest, match, sampleReport(2), "usr_a", {}, {}).increment, 1);
  EXPECT_EQ(objectiveProgressForMatch(quest, match, sampleReport(1), "usr_a", {}, {}).increment, 0);
  // A lost game never counts.
  EXPECT_EQ(objectiveProgressForMatch(quest, match, sampleReport(9), "usr_b", {}, {}).increment, 0);
}

TEST(ObjectiveProgress, DistinctFactionsCarryKeys) {
  Objective distinct;
  distinct.type = "win_with_distinct_factions";
  distinct.target = 5;
  const json::object match = sampleMatch();
  const json::object report = sampleReport();

  // The fifth argument holds the factions already counted. A win with a new one answers 1 and the
  // whole list, old keys first, ready to replace the previous list.
  const auto fresh = objectiveProgressForMatch(distinct, match, report, "usr_a", {"undead"}, {});
  EXPECT_EQ(fresh.increment, 1);
  EXPECT_EQ(fresh.uniqueKeys, (std::vector<std::string>{"undead", "orcs"}));

  // A repeated faction adds nothing, and the list comes back without a duplicate.
  const auto repeat = objectiveProgressForMatch(distinct, match, report, "usr_a", {"orcs"}, {});
  EXPECT_EQ(repeat.increment, 0);
  EXPECT_EQ(repeat.uniqueKeys, (std::vector<std::string>{"orcs"}));

  const auto lost = objectiveProgressForMatch(distinct, match, report, "usr_b", {}, {});
  EXPECT_EQ(lost.increment, 0);
  // A loss gives no list at all, which differs from an empty one: there is nothing to replace.
  EXPECT_FALSE(lost.uniqueKeys.has_value());
}

TEST(LenientNumbers, WholeNonNegative) {
  // Fractions are cut, so 3.9 gives 3, and negative numbers become 0. Number texts are read after
  // trimming. Text that is no number, null, booleans and a null pointer give the fallback, but an
  // empty text counts as 0 even when the fallback is -1. 1e300 is far beyond 64 bits and must
  // still come out large and positive.
  const json::value values = json::parse(R"([3.9, -2, "12", " 7 ", "x", null, true, "", 1e300])");
  const auto& a = values.as_array();
  EXPECT_EQ(wholeNonNegative(&a[0]), 3);
  EXPECT_EQ(wholeNonNegative(&a[1]), 0);
  EXPECT_EQ(wholeNonNegative(&a[2]), 12);
  EXPECT_EQ(wholeNonNegative(&a[3]), 7);
  EXPECT_EQ(wholeNonNegative(&a[4], -1), -1);
  EXPECT_EQ(wholeNonNegative(&a[5], -1), -1);
  EXPECT_EQ(wholeNonNegative(&a[6], -1), -1);
  EXPECT_EQ(wholeNonNegative(&a[7], -1), 0);
  EXPECT_GT(wholeNonNegative(&a[8]), 1'000'000'000'000);
  EXPECT_EQ(wholeNonNegative(nullptr, 5), 5);
}
