// Store-free rules of the economy: free rotation, access records, wallet/entitlement normalisers
// and the progression record normalisers.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "domain/faction_access.h"
#include "domain/progression_records.h"

namespace json = boost::json;
using namespace tovek::domain;

namespace {
// The rules below take milliseconds since 1970, so a date is written as its day number times kDay.
constexpr std::int64_t kDay = kMillisPerDay;
// Days since 1970-01-01: 2026-01-01 is day 20454, and 16 July comes 196 days later.
constexpr std::int64_t k2026_07_16 = 20650;
constexpr std::int64_t k2026_12_14 = 20801;
const std::string kNow = "2026-07-16T10:00:00.000Z";
}  // namespace

// Two factions are free on each tested day and the third is taken from a pool by day number modulo
// 28. Day 20650 gives 20650 - 737 * 28 = 14, and the next day 15, so the change comes exactly at
// midnight UTC.
TEST(FreeRotation, DaysAndTheMidnightChange) {
  struct Case {
    std::int64_t ms;
    const char* rotating;
  };
  // The pool is the 30 factions without the two fixed ones. Day 28 is back at position 0,
  // "undead". The moment -1 ms belongs to day -1 and must give position 27; a division rounding
  // towards zero would put it on day 0 and give "undead" instead.
  const Case cases[] = {
      {0, "undead"},
      {k2026_07_16 * kDay, "plague-court"},
      {k2026_07_16 * kDay + kDay - 1, "plague-court"},  // 23:59:59.999 UTC
      {(k2026_07_16 + 1) * kDay, "crystal-covenant"},   // 00:00 UTC the next day
      {k2026_12_14 * kDay + 43'200'000, "golden-dominion"},
      {28 * kDay, "undead"},       // the pool of 28 wraps around
      {27 * kDay, "starforged"},   // last pool member
      {-1, "starforged"},          // 1969-12-31
  };
  for (const Case& c : cases) {
    EXPECT_EQ(freeRotationFactionIds(c.ms),
              (std::vector<std::string>{"tidescale", "western-kingdoms", c.rotating}))
        << c.ms;
  }
}

TEST(FactionAccess, AnonymousAndOwnedRecords) {
  // The rotation of this day is tidescale, western-kingdoms and plague-court, which the counts and
  // the owned cases below build on.
  const auto rotation = freeRotationFactionIds(k2026_07_16 * kDay);
  int accessible = 0;
  int purchasable = 0;
  for (const GameFaction& f : gameFactions()) {
    const json::object record = factionAccessRecord(f, {}, rotation);
    // A bool adds 1 when true, so the sums count the factions with the flag set.
    accessible += record.at("accessible").as_bool();
    purchasable += record.at("purchasable").as_bool();
    EXPECT_EQ(record.at("cashSku").as_string(), "tovek.faction." + std::string(f.id));
    EXPECT_EQ(record.at("softPrice").as_int64(), 1000);
    EXPECT_FALSE(record.at("includedInBaseGame").as_bool());
  }
  // With nothing owned, only the three free factions can be played, yet all 30 can be bought:
  // being free today does not take a faction off sale.
  EXPECT_EQ(accessible, 3);
  EXPECT_EQ(purchasable, 30);

  const std::vector<std::string> owned{"orcs", "plague-court"};
  const json::object orcs = factionAccessRecord(*findFaction("orcs"), owned, rotation);
  // Compared as text, so the order of the keys is fixed along with their values.
  EXPECT_EQ(json::serialize(orcs),
            R"({"id":"orcs","owned":true,"includedInBaseGame":false,"freeRotation":false,)"
            R"("accessible":true,"purchasable":false,"softPrice":1000,"cashSku":"tovek.faction.orcs"})");
  // Owned and free today: both flags, still not purchasable.
  const json::object plague = factionAccessRecord(*findFaction("plague-court"), owned, rotation);
  // Access can have two reasons at once, and ownership alone decides whether the faction is still
  // for sale.
  EXPECT_TRUE(plague.at("freeRotation").as_bool());
  EXPECT_FALSE(plague.at("purchasable").as_bool());
  // Free today but not owned: purchasable, so it can be kept after the rotation moves on.
  const json::object anchor = factionAccessRecord(*findFaction("tidescale"), owned, rotation);
  EXPECT_TRUE(anchor.at("accessible").as_bool());
  EXPECT_TRUE(anchor.at("purchasable").as_bool());
}

// The serialised text pins down the order of the packs as well as their fields. An unknown pack id
// gives a null pointer, which callers have to check.
TEST(CrownPacks, TableInOrder) {
  json::array packs;
  for (const CrownPack& p : crownPacks()) packs.push_back(p.toJson());
  EXPECT_EQ(json::serialize(packs),
            R"([{"id":"crowns_500","crowns":500,"priceUsdCents":499,"label":"500 Crowns"},)"
            R"({"id":"crowns_1200","crowns":1200,"priceUsdCents":999,"label":"1,200 Crowns"},)"
            R"({"id":"crowns_2800","crowns":2800,"priceUsdCents":1999,"label":"2,800 Crowns"}])");
  EXPECT_EQ(findCrownPack("crowns_9000"), nullptr);
}

TEST(WalletNormalisation, AmountsAndDefaults) {
  struct Case {
    const char* stored;
    const char* expected;
  };
  // Amounts are cut to whole numbers, numeric strings are read, and negative or unreadable values
  // become 0: 12.7 gives 12, "30" gives 30, -5 and "lots" give 0. A missing lifetimeEarned takes
  // over the balance, as with 12 and 12. The given time is used only where the record has none of
  // its own.
  const Case cases[] = {
      {R"({})", R"({"softCurrency":0,"lifetimeEarned":0,"lifetimePurchased":0,"updatedAt":"NOW"})"},
      {R"(null)", R"({"softCurrency":0,"lifetimeEarned":0,"lifetimePurchased":0,"updatedAt":"NOW"})"},
      {R"({"softCurrency":12.7})",
       R"({"softCurrency":12,"lifetimeEarned":12,"lifetimePurchased":0,"updatedAt":"NOW"})"},
      {R"({"softCurrency":-5,"lifetimeEarned":"30","lifetimePurchased":4.9,"updatedAt":"T"})",
       R"({"softCurrency":0,"lifetimeEarned":30,"lifetimePurchased":4,"updatedAt":"T"})"},
      {R"({"softCurrency":"lots","lifetimeEarned":null})",
       R"({"softCurrency":0,"lifetimeEarned":0,"lifetimePurchased":0,"updatedAt":"NOW"})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(json::serialize(normalizeWallet(json::parse(c.stored), "NOW")), c.expected)
        << c.stored;
  }
  // A new wallet starts with 250, but an empty stored record is normalised to 0, so a damaged
  // record does not hand out the starting amount again.
  EXPECT_EQ(json::serialize(defaultWallet("NOW")),
            R"({"softCurrency":250,"lifetimeEarned":250,"lifetimePurchased":0,"updatedAt":"NOW"})");
}

TEST(EntitlementNormalisation, KeepsFactionsOnceAndFillsFields) {
  // Eight entries go in and three come out. A faction is kept once per source, so "orcs" stays as
  // soft_currency and as admin_grant, while the repeat and the entry without a source add nothing.
  // The skin, the display name "Orcs" and the plain string are dropped.
  const json::value stored = json::parse(R"([
      {"id":"ent_a","userId":"someone-else","contentType":"faction","contentId":"orcs",
       "source":"soft_currency","sku":"tovek.faction.orcs","createdAt":"T1"},
      {"contentType":"faction","contentId":"orcs","source":"soft_currency"},
      {"contentType":"faction","contentId":"orcs"},
      {"contentType":"faction","contentId":"orcs","source":"admin_grant"},
      {"contentType":"skin","contentId":"undead"},
      {"contentType":"faction","contentId":"Orcs"},
      {"contentType":"faction","contentId":"undead","source":"base_game"},
      "junk"])");
  int made = 0;
  // The counter shows when the id maker is called: the admin grant gets ent_new1 although entries
  // without an id were dropped before it, so dropped entries use up no ids. The owner is always
  // the given user, which replaces "someone-else" in the first entry.
  const json::array out =
      normalizeEntitlements(stored, "usr_me", "NOW", [&] { return "ent_new" + std::to_string(++made); });
  EXPECT_EQ(json::serialize(out),
            R"([{"id":"ent_a","userId":"usr_me","contentType":"faction","contentId":"orcs",)"
            R"("source":"soft_currency","sku":"tovek.faction.orcs","createdAt":"T1"},)"
            R"({"id":"ent_new1","userId":"usr_me","contentType":"faction","contentId":"orcs",)"
            R"("source":"admin_grant","createdAt":"NOW"},)"
            R"({"id":"ent_new2","userId":"usr_me","contentType":"faction","contentId":"undead",)"
            R"("source":"base_game","createdAt":"NOW"}])");

  // Base-game entitlements do not count as owned; purchases come first, repeats go.
  const json::value purchased = json::parse(R"(["dwarves","nope","dwarves","orcs"])");
  // "nope" is no faction id and is left out. "undead" is missing because its only entitlement is a
  // base-game one.
  EXPECT_EQ(ownedFactionIds(purchased, out), (std::vector<std::string>{"dwarves", "orcs"}));
}

// The time is one second into 16 July, so entries of 15 July are already out of date while those
// of the running week still count.
TEST(ProgressionRecords, QuestEntriesLiveForOnePeriod) {
  const std::int64_t now = k2026_07_16 * kDay + 1000;
  const json::value stored = json::parse(R"([
      {"questId":"daily-win-one","progress":1,"target":1,"completed":true,
       "rewardedAt":"2026-07-15T09:00:00.000Z","periodId":"2026-07-15"},
      {"questId":"daily-ranged-kills","progress":99.5,"periodId":"2026-07-16",
       "rewardedAt":"R","uniqueKeys":[" a","a",""]},
      {"questId":"weekly-win-five","progress":"2","completed":false,"periodId":"2026-W29"},
      {"questId":"retired-quest","progress":3,"periodId":"2026-07-16"}])");
  const json::array quests = normalizeQuestProgress(stored, now);
  // The result has one entry per definition, in the order of the definitions, whatever was stored.
  // That drops "retired-quest" and fills in quests the record does not mention.
  ASSERT_EQ(quests.size(), questDefinitions().size());
  for (std::size_t i = 0; i < quests.size(); ++i) {
    EXPECT_EQ(quests[i].at("questId").as_string(), questDefinitions()[i].id);
  }
  // Yesterday's completed quest is replaced by a fresh one.
  EXPECT_EQ(json::serialize(quests[1]),
            R"({"questId":"daily-win-one","cadence":"daily","progress":0,"target":1,)"
            R"("completed":false,"periodId":"2026-07-16","uniqueKeys":[]})");
  // Progress 99.5 is capped at the target of 25, which comes from the definition because the entry
  // has none. `completed` follows from reaching it. The unique keys are trimmed, then empty and
  // repeated ones go, so " a", "a" and "" leave just "a".
  EXPECT_EQ(json::serialize(quests[2]),
            R"({"questId":"daily-ranged-kills","cadence":"daily","progress":25,"target":25,)"
            R"("completed":true,"rewardedAt":"R","periodId":"2026-07-16","uniqueKeys":["a"]})");
  // The string "2" is read as a number, and the progress survives because 16 July lies in week 29.
  EXPECT_EQ(quests[4].at("progress").as_int64(), 2);
  EXPECT_EQ(quests[4].at("periodId").as_string(), "2026-W29");
  EXPECT_EQ(quests[9].at("periodId").as_string(), "2026-S3");
}

// The table is built in blocks: 4 general entries at 0 to 3, one for each of the 30 factions at 4
// to 33, and 7 more at 34 to 40, which makes 41. The faction block runs from undead to starforged
// like the faction table, so a new faction shifts the later positions.
TEST(ProgressionRecords, AchievementTableAndEntries) {
  const auto& defs = achievementDefinitions();
  ASSERT_EQ(defs.size(), 41u);
  EXPECT_EQ(defs[0].id, "first-match");
  EXPECT_EQ(defs[3].id, "fifty-wins");
  EXPECT_EQ(defs[4].id, "ten-wins-undead");
  EXPECT_EQ(defs[4].title, "Undead Champion");
  EXPECT_EQ(defs[33].id, "ten-wins-starforged");
  EXPECT_EQ(defs[34].id, "hundred-kills-archer");
  EXPECT_EQ(defs[40].id, "hundred-builds-cavalry");

  const json::value stored = json::parse(R"([
      {"achievementId":"ten-wins","progress":14,"rewardedAt":"R"},
      {"achievementId":"first-win","progress":0,"completed":true}])");
  const json::array entries = normalizeAchievementProgress(stored);
  ASSERT_EQ(entries.size(), 41u);
  // Progress 14 is capped at the target of 10, and reaching the target marks the entry completed
  // though the stored record does not say so.
  EXPECT_EQ(json::serialize(entries[2]),
            R"({"achievementId":"ten-wins","progress":10,"target":10,"completed":true,)"
            R"("rewardedAt":"R","uniqueKeys":[]})");
  // A stored `completed` is kept even with progress 0, so an achievement once earned is not taken
  // away.
  EXPECT_TRUE(entries[1].at("completed").as_bool());
  // An achievement missing from the stored record gets a fresh entry.
  EXPECT_EQ(json::serialize(entries[0]),
            R"({"achievementId":"first-match","progress":0,"target":1,"completed":false,"uniqueKeys":[]})");
}

TEST(ProgressionRecords, DailyRewardNormalisation) {
  const std::int64_t now = k2026_07_16 * kDay + 5000;
  struct Case {
    const char* stored;
    const char* expected;
  };
  // canClaim and nextRewardCurrency are worked out from the last claimed day and not read from the
  // record. A claim today leaves nothing to claim, and a claim yesterday carries the streak on, so
  // after 3 days the next reward is 75. bestStreak is raised to the current streak when it is
  // lower or missing: streak 4 with best 2 gives 4.
  const Case cases[] = {
      {R"({})",
       R"({"streak":0,"bestStreak":0,"rewardCurrency":50,"canClaim":true,"nextRewardCurrency":50})"},
      {R"({"lastClaimedPeriodId":"2026-07-16","streak":4,"bestStreak":2,"rewardCurrency":75})",
       R"({"lastClaimedPeriodId":"2026-07-16","streak":4,"bestStreak":4,"rewardCurrency":75,"canClaim":false,"nextRewardCurrency":0})"},
      {R"({"lastClaimedPeriodId":"2026-07-15","streak":3,"bestStreak":5,"rewardCurrency":50})",
       R"({"lastClaimedPeriodId":"2026-07-15","streak":3,"bestStreak":5,"rewardCurrency":50,"canClaim":true,"nextRewardCurrency":75})"},
      // A missed day: the stored streak is still shown, the next claim starts over.
      {R"({"lastClaimedPeriodId":"2026-07-10","streak":6.8,"canClaim":false})",
       R"({"lastClaimedPeriodId":"2026-07-10","streak":6,"bestStreak":6,"rewardCurrency":75,"canClaim":true,"nextRewardCurrency":50})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(json::serialize(normalizeDailyReward(json::parse(c.stored), now)), c.expected)
        << c.stored;
  }
  // The default record must already be in normal form, so normalising it changes neither values
  // nor key order.
  EXPECT_EQ(json::serialize(normalizeDailyReward(defaultDailyReward(), now)),
            json::serialize(defaultDailyReward()));
}
