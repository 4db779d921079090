// Wallet, purchases, crediting, daily reward, quest progress and unlocks on a real TovekStore
// with a settable clock.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <algorithm>
#include <functional>
#include <regex>

#include "domain/errors.h"
#include "domain/faction_access.h"
#include "domain/progression_records.h"
#include "store/records/economy.h"
#include "store/records/progression.h"
#include "store/table.h"
#include "store/tovek_store.h"
#include "support/stored_records.h"

using tovek::testing::storedRecords;

namespace json = boost::json;
using tovek::ServiceError;
using tovek::store::StoreOptions;
using tovek::store::TovekStore;

namespace {

constexpr std::int64_t kDay = 86'400'000;
// Day 20650 after 1 January 1970 plus ten hours, shown by the store as 2026-07-16T10:00:00.000Z.
// Expected texts and period ids below repeat this date, so changing it means changing them too.
constexpr std::int64_t k2026_07_16 = 20650 * kDay + 10 * 3'600'000;  // 10:00 UTC, a Thursday

// Passes when the statement throws a ServiceError with exactly this message. Another exception
// type is not caught here and fails the whole test. The loop that runs once makes the macro behave
// as a single statement, and the strings are compared by content, not by pointer.
#define EXPECT_SERVICE_ERROR(statement, message)                 \
  do {                                                           \
    try {                                                        \
      statement;                                                 \
      ADD_FAILURE() << "no error, expected: " << (message);     \
    } catch (const ServiceError& e) {                            \
      EXPECT_EQ(std::string(e.what()), std::string(message));    \
    }                                                            \
  } while (0)

class EconomyStore : public ::testing::Test {
 protected:
  // Declared before the store, whose clock reads it: members are initialised in this order, so the
  // value is set even if the store asks for the time while it is being built. Tests move time by
  // changing it.
  std::int64_t now = k2026_07_16;
  TovekStore store{StoreOptions{false, [this] { return now; }}};

  // Puts the user record straight into the collection and then creates the economy and progression
  // records, which gives a wallet of 250 crowns. Returns the id so that a test can name the user
  // in one line.
  std::string addUser(const std::string& id) {
    storedRecords(store, "users").put(id, json::object{{"id", id}, {"displayName", id}, {"authProviders", json::array{"email"}}});
    store.economy().createRecords(id);
    store.progression().createRecords(id);
    return id;
  }
  std::int64_t crowns(const std::string& user) {
    return store.economy().wallet(user).softCurrency.toInt();
  }
  // Reads through the progression service, so resets due to a new day are already applied. An
  // unknown quest fails the test and gives an empty object, on which the caller's at() then
  // throws.
  json::object questEntry(const std::string& user, std::string_view questId) {
    const json::value quests = store.progression().questProgress(user).toJson();
    for (const auto& q : quests.as_array()) {
      if (q.at("questId").as_string() == questId) return q.as_object();
    }
    ADD_FAILURE() << "no quest " << questId;
    return {};
  }
  // The record stored under `key`, as written to the database.
  std::string storedText(const char* collection, const std::string& key) {
    // Goes to the collection directly and not through the reader, so it shows what a read has
    // written back. The key must exist, as the entry is used unchecked.
    std::string out;
    storedRecords(store, collection).findEntry(key)->appendRecordText(out);
    return out;
  }
  // Works as questEntry does, but looks for the member achievementId.
  json::object achievementEntry(const std::string& user, std::string_view id) {
    const json::value achievements = store.progression().achievementProgress(user).toJson();
    for (const auto& a : achievements.as_array()) {
      if (a.at("achievementId").as_string() == id) return a.as_object();
    }
    ADD_FAILURE() << "no achievement " << id;
    return {};
  }
};

// A completed match record and its report. `players` are (userId, team, faction); `winner` the
// winning team; `archerKills` the kills of the first player's archers.
struct MatchFixture {
  // The match holds its own copy of the report. Changing `report` afterwards leaves
  // match["report"] as it was, and the other way round; tests below rely on this.
  json::object match;
  json::object report;
};

MatchFixture makeMatch(const std::string& id, const std::string& kind,
                       std::vector<std::tuple<std::string, int, std::string>> players, int winner,
                       int archerKills = 0) {
  json::array participants;
  json::array reportPlayers;
  json::array stats;
  for (const auto& [user, team, faction] : players) {
    // The faction is put on the match's participants and not on the report's players, so whatever
    // needs a faction has to take it from the match.
    participants.push_back({{"userId", user}, {"team", team}, {"factionId", faction}});
    reportPlayers.push_back({{"userId", user}, {"team", team}});
  }
  // The first player owns the unit statistics, so the list must not be empty.
  const std::string first = std::get<0>(players.front());
  stats.push_back({{"playerUserId", first},
                   {"byUnitType", json::array{{{"unitType", "archer"},
                                               {"kills", archerKills},
                                               {"unitsSpawned", 4}}}}});
  // One round by default. Tests about campaign stages replace the rounds, since their number
  // matters there.
  json::object report{{"schemaVersion", 1},
                      {"matchId", id},
                      {"winnerTeam", winner},
                      {"players", reportPlayers},
                      {"rounds", json::array{{{"round", 1}, {"playerStats", stats}}}}};
  json::object match{{"id", id},
                     {"status", "completed"},
                     {"createdAt", "2026-07-16T09:00:00.000Z"},
                     {"kind", kind},
                     {"participants", participants},
                     {"winnerTeam", winner},
                     {"report", report}};
  return {match, report};
}

}  // namespace

TEST_F(EconomyStore, BuyingFactionsWithCrowns) {
  const auto user = addUser("usr_buyer");
  EXPECT_EQ(crowns(user), 250);
  // A faction costs 1000 crowns in this test, as 2350 falling to 1350 shows below, so the starting
  // 250 are too few. The refusal must leave the balance alone.
  EXPECT_SERVICE_ERROR(store.buyFactionWithCurrency(user, "orcs"),
                       "Not enough currency to unlock this faction.");
  EXPECT_EQ(crowns(user), 250);

  // The fraction is dropped: 250 + 2100 = 2350, not 2351.
  store.economy().grantCurrency(user, 2100.9, "earned");
  store.economy().grantCurrency(user, -50, "earned");  // negative amounts add nothing
  EXPECT_EQ(crowns(user), 2350);
  EXPECT_EQ(store.economy().wallet(user).lifetimeEarned->toInt(), 2350);

  json::object progression = store.buyFactionWithCurrency(user, "orcs");
  EXPECT_EQ(progression.at("wallet").at("softCurrency").as_int64(), 1350);
  // Spending lowers the balance but not the lifetime total, which stays at 2350.
  EXPECT_EQ(progression.at("wallet").at("lifetimeEarned").as_int64(), 2350);
  EXPECT_EQ(json::serialize(progression.at("ownedFactionIds")), R"(["orcs"])");
  // Owned already: answered unchanged, nothing spent.
  store.buyFactionWithCurrency(user, "orcs");
  EXPECT_EQ(crowns(user), 1350);
  // Buying the same faction twice must leave one entitlement, carrying the source and SKU of the
  // first purchase.
  const json::array entitlements = store.economy().entitlements(user).toJson().as_array();
  ASSERT_EQ(entitlements.size(), 1u);
  EXPECT_EQ(entitlements[0].at("source").as_string(), "soft_currency");
  EXPECT_EQ(entitlements[0].at("sku").as_string(), "tovek.faction.orcs");

  // Today's free faction can be bought and stays accessible once the rotation moves on.
  ASSERT_EQ(store.economy().freeRotationFactionIds().back(), "plague-court");
  // Being free today does not make it owned, so the full price is taken: 1350 - 1000 = 350.
  store.buyFactionWithCurrency(user, "plague-court");
  EXPECT_EQ(crowns(user), 350);
  now += kDay;
  // Confirms that the rotation has really moved on; otherwise the access check that follows would
  // pass without the purchase.
  EXPECT_NE(store.economy().freeRotationFactionIds().back(), "plague-court");
  EXPECT_NO_THROW(store.requireFactionAccess(user, "plague-court"));

  // Faction ids are matched with their case: "Orcs" is not "orcs".
  EXPECT_SERVICE_ERROR(store.buyFactionWithCurrency(user, "Orcs"), "Invalid faction.");
  EXPECT_SERVICE_ERROR(store.buyFactionWithCurrency("usr_nobody", "orcs"), "Unknown user.");
  // The refused purchase must not create a wallet for an unknown id. storedWallet gives null for a
  // missing record, which makes it fit for this check.
  EXPECT_EQ(store.economy().storedWallet("usr_nobody"), nullptr);
}

// A stored wallet is completed on read as the restore normaliser completes it, and written back
// only when that changed it: one already complete keeps its text, members in their order.
TEST_F(EconomyStore, StoredWalletsAreCompletedOnReadAndKeptWhenComplete) {
  const auto user = addUser("usr_wallet");
  // The clock stands still during this test, so the time the reader fills in is the same text as
  // the one given to the normaliser here.
  const std::string nowIso = store.now();
  struct Case {
    // `stored` is the text put in the collection; `kept` says whether that text must survive the
    // read unchanged.
    const char* stored;
    bool kept;
  };
  // The first two rows are complete and differ in member order. The others have a null total,
  // missing members, a fraction, a negative balance, an extra member, a number far beyond 64 bits,
  // or nothing at all.
  const Case cases[] = {
      {R"({"softCurrency":5,"lifetimeEarned":7,"lifetimePurchased":1,"updatedAt":"2026-01-02"})", true},
      {R"({"updatedAt":"2026-01-02","lifetimePurchased":0,"softCurrency":5,"lifetimeEarned":9})", true},
      {R"({"softCurrency":5,"lifetimeEarned":null,"lifetimePurchased":2,"updatedAt":"2026-01-02"})", false},
      {R"({"softCurrency":12.75})", false},
      {R"({"softCurrency":-3,"lifetimeEarned":4.5,"lifetimePurchased":0,"updatedAt":""})", false},
      {R"({"crowns":40,"softCurrency":40,"lifetimeEarned":40,"lifetimePurchased":0,"updatedAt":"x"})",
       false},
      {R"({"softCurrency":1e300,"lifetimeEarned":3,"lifetimePurchased":0,"updatedAt":"x"})", false},
      {R"({})", false},
  };
  // A typed view of the collection the service uses, so it sees what the service writes back
  // during the loop.
  tovek::store::Table<tovek::store::records::Wallet> wallets(storedRecords(store, "userWallets"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    // Replaces the wallet left by the previous row, so the rows do not depend on one another.
    storedRecords(store, "userWallets").put(user, json::parse(c.stored));
    // The expectation comes from the restore normaliser and not from fixed numbers: the test
    // demands that reading and restoring agree, whatever the rules are.
    const std::string expected = json::serialize(
        tovek::domain::normalizeWallet(json::parse(c.stored), nowIso));
    // Has to come before the next check, because this read is what triggers the write-back.
    EXPECT_EQ(tovek::store::records::toJsonText(store.economy().wallet(user)), expected);
    EXPECT_EQ(wallets.find(user)->text(), c.kept ? std::string(c.stored) : expected);
  }
}

TEST_F(EconomyStore, CashPurchasesAlwaysRefuse) {
  const auto user = addUser("usr_cash");
  const json::value orcsSku("tovek.faction.orcs");
  const json::value otherSku("tovek.faction.undead");
  const json::value empty("");
  struct Case {
    const char* faction;
    // A pointer, so that a missing SKU (null) can be told from an empty one. The values it points
    // at are declared above the table and outlive it.
    const json::value* sku;
    const char* message;
  };
  // The rows also fix the order of the checks: an unknown faction is reported even with a SKU that
  // belongs to another one, and a SKU mismatch comes before the general refusal. An empty SKU
  // counts as not given.
  const Case cases[] = {
      {"orcs", nullptr, "Steam Wallet purchases are not enabled yet."},
      {"orcs", &empty, "Steam Wallet purchases are not enabled yet."},
      {"orcs", &orcsSku, "Steam Wallet purchases are not enabled yet."},
      {"orcs", &otherSku, "Purchase SKU does not match faction."},
      {"unknown-faction", &orcsSku, "Invalid faction."},
  };
  for (const Case& c : cases) {
    EXPECT_SERVICE_ERROR(store.buyFactionWithCash(user, c.faction, c.sku), c.message);
  }
  // No row may have charged crowns or granted a faction, the ones with a valid faction included.
  EXPECT_EQ(crowns(user), 250);
  EXPECT_TRUE(store.economy().ownedFactionIds(user).empty());
}

TEST_F(EconomyStore, AccessChecksAndFirstAccessibleFaction) {
  const auto user = addUser("usr_access");
  int anonymousAccessible = 0;
  for (const auto& record : store.economy().factionAccess(std::nullopt)) {
    // The flag is added as 0 or 1, which counts the accessible factions for a caller without a
    // user.
    anonymousAccessible += record.at("accessible").as_bool();
  }
  EXPECT_EQ(anonymousAccessible, 3);
  EXPECT_EQ(store.accessibleFactionIdsForUser(user),
            (std::vector<std::string>{"western-kingdoms", "tidescale", "plague-court"}));
  // This is the second entry of the list above, so the method does not simply return the head of
  // that list.
  EXPECT_EQ(store.firstAccessibleFactionId(user), "tidescale");
  EXPECT_NO_THROW(store.requireFactionAccess(user, "western-kingdoms"));
  // A known faction the user may not use and a name that is no faction give different messages,
  // and the grant below refuses the unknown name as well.
  EXPECT_SERVICE_ERROR(store.requireFactionAccess(user, "orcs"),
                       "Faction is not owned or currently free.");
  EXPECT_SERVICE_ERROR(store.requireFactionAccess(user, "elves"), "Invalid faction.");
  EXPECT_SERVICE_ERROR(store.economy().grantFactionEntitlement(user, "elves", "admin_grant", std::nullopt),
                       "Invalid faction.");
  // The repeated grant adds nothing, so two items remain: orcs and undead. Undead comes from the
  // base game source, which is recorded but does not count as owned.
  store.economy().grantFactionEntitlement(user, "orcs", "admin_grant", std::nullopt);
  store.economy().grantFactionEntitlement(user, "orcs", "admin_grant", std::nullopt);
  store.economy().grantFactionEntitlement(user, "undead", "base_game", std::nullopt);
  EXPECT_EQ(store.economy().entitlements(user).items.size(), 2u);
  EXPECT_EQ(store.economy().ownedFactionIds(user), std::vector<std::string>{"orcs"});
  EXPECT_NO_THROW(store.requireFactionAccess(user, "orcs"));
}

TEST_F(EconomyStore, StripeCreditsEachSessionOnce) {
  const auto user = addUser("usr_payer");
  // The same session id arrives twice and must pay once: 250 + 1200 = 1450, where a double credit
  // would give 2650.
  store.creditStripeCrownPurchase("cs_1", user, "crowns_1200", 1200);
  store.creditStripeCrownPurchase("cs_1", user, "crowns_1200", 1200);
  const tovek::store::records::Wallet wallet = store.economy().wallet(user);
  EXPECT_EQ(wallet.softCurrency.toInt(), 1450);
  EXPECT_EQ(wallet.lifetimePurchased.toInt(), 1200);
  // Bought crowns go to lifetimePurchased. The earned total stays at the starting 250.
  EXPECT_EQ(wallet.lifetimeEarned->toInt(), 250);
  const auto* record = store.economy().creditedCheckoutSession("cs_1");
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->crowns.toInt(), 1200);
  EXPECT_EQ(record->creditedAt, "2026-07-16T10:00:00.000Z");

  // 0.7 is above zero but holds no whole crown, so it is refused as not positive.
  EXPECT_SERVICE_ERROR(store.creditStripeCrownPurchase("cs_2", user, "crowns_500", 0.7),
                       "Stripe crown purchase must contain a positive crown amount.");
  EXPECT_SERVICE_ERROR(store.creditStripeCrownPurchase("cs_3", "usr_gone", "crowns_500", 500),
                       "Unknown user.");
  // A refused credit leaves no session record behind, so the session does not look credited.
  EXPECT_EQ(store.economy().creditedCheckoutSession("cs_2"), nullptr);
}

TEST_F(EconomyStore, DailyRewardStreaks) {
  const auto user = addUser("usr_daily");
  struct Step {
    // Days since the previous step, not since the start. The value 2 therefore means that one day
    // was missed, and the streak goes back to 1 while the best stays at 4.
    int daysLater;
    int paid;
    int streak;
    int best;
  };
  // Four consecutive days (50, 50, 50, 75), a missed day, then a fresh streak.
  const Step steps[] = {{0, 50, 1, 1}, {1, 50, 2, 2}, {1, 50, 3, 3},
                        {1, 75, 4, 4}, {2, 50, 1, 4}, {1, 50, 2, 4}};
  for (const Step& step : steps) {
    now += step.daysLater * kDay;
    // The payment is measured as the change in balance, apart from the amount the answer reports,
    // so that both must agree with the table.
    const std::int64_t before = crowns(user);
    json::object progression = store.claimDailyReward(user);
    const json::object& daily = progression.at("dailyReward").as_object();
    EXPECT_EQ(crowns(user) - before, step.paid) << "day +" << step.daysLater;
    EXPECT_EQ(daily.at("streak").as_int64(), step.streak);
    EXPECT_EQ(daily.at("bestStreak").as_int64(), step.best);
    EXPECT_EQ(daily.at("rewardCurrency").as_int64(), step.paid);
    EXPECT_FALSE(daily.at("canClaim").as_bool());
    // Right after a claim there is nothing to collect, so the next reward reads 0 and not the
    // amount for tomorrow.
    EXPECT_EQ(daily.at("nextRewardCurrency").as_int64(), 0);

    // A second claim the same day (even just before midnight) pays nothing.
    now += 13 * 3'600'000;
    // The clock went from 10:00 to 23:00 UTC, still the same period. The complete answer must be
    // equal, not just the balance.
    EXPECT_EQ(json::serialize(store.claimDailyReward(user)), json::serialize(progression));
    // Back to 10:00, so that the next step moves by whole days from there.
    now -= 13 * 3'600'000;
  }
  // The next day a claim is possible again.
  now += kDay;
  // Checked by reading alone: the state turns claimable with the date, without a new claim being
  // stored.
  EXPECT_TRUE(store.progression().dailyReward(user).canClaim);
}

// The daily reward state is completed on read as on restore (the UTC day decides whether it can
// be claimed) and written back only when that changed it.
TEST_F(EconomyStore, StoredDailyRewardsAreCompletedOnReadAndKeptWhenComplete) {
  const auto user = addUser("usr_daily");
  struct Case {
    const char* stored;
    bool kept;
  };
  // With the clock on 2026-07-16 the first three rows are complete: unclaimed, claimed today, and
  // the same with its members in another order. Later rows have a best streak below the streak, a
  // fraction, a period id that is a number, an extra member, or no members.
  const Case cases[] = {
      {R"({"streak":0,"bestStreak":0,"rewardCurrency":50,"canClaim":true,"nextRewardCurrency":50})",
       true},
      {R"({"lastClaimedPeriodId":"2026-07-16","streak":3,"bestStreak":5,"rewardCurrency":50,)"
       R"("canClaim":false,"nextRewardCurrency":0})",
       true},
      {R"({"canClaim":false,"streak":3,"nextRewardCurrency":0,"bestStreak":5,"rewardCurrency":50,)"
       R"("lastClaimedPeriodId":"2026-07-16"})",
       true},
      // Claimed yesterday: can be claimed again, for the next step of the streak.
      {R"({"lastClaimedPeriodId":"2026-07-15","streak":6,"bestStreak":6,"rewardCurrency":50,)"
       R"("canClaim":false,"nextRewardCurrency":0})",
       false},
      {R"({"streak":2,"bestStreak":1,"rewardCurrency":null,"canClaim":true,)"
       R"("nextRewardCurrency":50})",
       false},
      {R"({"streak":2.5})", false},
      {R"({"lastClaimedPeriodId":7,"streak":0,"bestStreak":0,"rewardCurrency":50,"canClaim":true,)"
       R"("nextRewardCurrency":50})",
       false},
      {R"({"streak":0,"bestStreak":0,"rewardCurrency":50,"canClaim":true,"nextRewardCurrency":50,)"
       R"("lastClaimedAt":"x"})",
       false},
      {R"({})", false},
  };
  // Typed view used to look at the stored text after the read, as in the wallet test.
  tovek::store::Table<tovek::store::records::DailyReward> rewards(
      storedRecords(store, "userDailyRewards"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    storedRecords(store, "userDailyRewards").put(user, json::parse(c.stored));
    // The normaliser needs the time here, because whether a claim is possible depends on the
    // current UTC day.
    const std::string expected = json::serialize(
        tovek::domain::normalizeDailyReward(json::parse(c.stored), store.nowMillis()));
    // The read has to precede the look at the stored text, as it is the step that writes a
    // completed state back.
    EXPECT_EQ(tovek::store::records::toJsonText(store.progression().dailyReward(user)), expected);
    EXPECT_EQ(rewards.find(user)->text(), c.kept ? std::string(c.stored) : expected);
  }
}

// The per-user lists are completed on read as the restore normalisers complete them, and written
// back only when that changed them: a list already complete keeps its text (entries and members
// in their stored order). Lists holding odd items (values of another kind) are completed too.
TEST_F(EconomyStore, StoredListsAreCompletedOnReadAndKeptWhenComplete) {
  namespace domain = tovek::domain;
  const auto user = addUser("usr_lists");
  // The lists with periods are normalised against this moment. The clock does not move in this
  // test, so the reader and the normaliser see the same day.
  const std::int64_t nowMs = store.nowMillis();
  const std::string nowIso = store.now();
  // Entitlement ids the reader makes are random: all shown as one.
  auto masked = [](const std::string& text) {
    // The reader and the normaliser draw separate random ids, so the texts could not match without
    // this. Masking a masked text changes nothing, which makes applying it twice harmless.
    return std::regex_replace(text, std::regex(R"("ent_[0-9A-Za-z_-]+")"), "\"ent_new\"");
  };
  // Stores one list, reads it through the service, compares the answer, then looks at what the
  // collection holds. `read` must go through the service, as that is where completing and writing
  // back happen.
  auto check = [&](const char* collection, const json::value& stored, const json::value& expected,
                   const std::function<std::string()>& read) {
    SCOPED_TRACE(json::serialize(stored));
    storedRecords(store, collection).put(user, stored);
    EXPECT_EQ(masked(read()), masked(json::serialize(expected)));
    // Comparing JSON values ignores the order of object members but not the order of array
    // entries. Reversed members therefore count as complete and must keep their own text, while a
    // list with its entries reversed differs from the normal one.
    EXPECT_EQ(masked(storedText(collection, user)),
              masked(json::serialize(stored == expected ? stored : expected)));
  };
  // A list as the service makes it, changed by `change`.
  auto changed = [](const json::array& made, const std::function<void(json::array&)>& change) {
    // Works on a copy, so the case list can start from the same untouched list for every change.
    json::array list = made;
    change(list);
    return json::value(std::move(list));
  };
  // Rebuilds an object with its members last to first. Its value stays equal while its text
  // differs, which is how a needless rewrite is noticed.
  auto reversed = [](json::object& o) {
    json::object r;
    for (auto it = o.end(); it != o.begin();) {
      // Steps back before reading, because end() does not refer to a member. An empty object skips
      // the loop.
      --it;
      r.emplace(it->key(), it->value());
    }
    o = std::move(r);
  };
  using List = json::array&;

  // Normalising an empty list gives the full set of quests at their starting state, which is the
  // base the cases alter.
  const json::array quests = domain::normalizeQuestProgress(json::array(), nowMs);
  // Cases change the order of members or entries, the reward time, the members present, the kind
  // or size of a number, the period or the unique keys, or add a stray item. Note that 2.0 is a
  // double and so differs from the integer 2 when values are compared.
  const std::vector<json::value> questCases = {
      quests,
      json::array(),
      changed(quests, [&](List l) { reversed(l[0].as_object()); }),
      changed(quests, [](List l) { std::reverse(l.begin(), l.end()); }),
      changed(quests, [](List l) { l[1].as_object()["rewardedAt"] = "2026-07-01"; }),
      changed(quests, [](List l) { l[1].as_object()["rewardedAt"] = nullptr; }),
      changed(quests, [](List l) { l[2].as_object()["note"] = "kept?"; }),
      changed(quests, [](List l) { l[2].as_object().erase("uniqueKeys"); }),
      changed(quests, [](List l) { l[3].as_object()["progress"] = 2.0; }),
      changed(quests, [](List l) { l[3].as_object()["progress"] = 9999; }),
      changed(quests, [](List l) { l[4].as_object()["periodId"] = "2026-07-15"; }),
      changed(quests, [](List l) { l[5].as_object()["uniqueKeys"] = json::array{" orcs", "orcs", ""}; }),
      changed(quests, [](List l) { l[5].as_object()["uniqueKeys"] = json::array{"orcs", 3, true}; }),
      changed(quests, [](List l) { l[6].as_object()["progress"] = "4"; }),
      changed(quests, [](List l) { l.emplace_back(7); }),
      changed(quests, [](List l) {
        // Makes a second entry for one quest with another progress, placed in front of the
        // original. It is copied before the insertion, which moves the entries of the list.
        json::object first = l[7].as_object();
        first["progress"] = 1;
        l.insert(l.begin(), first);
      }),
  };
  for (const json::value& stored : questCases) {
    check("userQuestProgress", stored, domain::normalizeQuestProgress(stored, nowMs),
          [&] { return store.progression().questProgress(user).text(); });
  }

  // Takes no time, unlike the quests: achievement entries have no period to run out.
  const json::array achievements = domain::normalizeAchievementProgress(json::array());
  const std::vector<json::value> achievementCases = {
      achievements,
      changed(achievements, [&](List l) { reversed(l[3].as_object()); }),
      changed(achievements, [](List l) { l[0].as_object()["progress"] = -4; }),
      changed(achievements, [](List l) { l[0].as_object()["completed"] = true; }),
      changed(achievements, [](List l) { l[1].as_object()["progress"] = "12"; }),
      changed(achievements, [](List l) { l.erase(l.begin() + 2); }),
      changed(achievements, [](List l) { l.emplace_back("odd"); }),
  };
  for (const json::value& stored : achievementCases) {
    check("userAchievementProgress", stored, domain::normalizeAchievementProgress(stored),
          [&] { return store.progression().achievementProgress(user).text(); });
  }

  // Given to the normaliser for entitlements without a usable id. The ids begin with "ent_" and
  // are hidden by the mask.
  auto newId = [] { return TovekStore::id("ent"); };
  // A complete entitlement that is expected to pass unchanged; most cases below damage one member
  // of it.
  const json::object granted{{"id", "e1"},          {"userId", user},
                             {"contentType", "faction"}, {"contentId", "orcs"},
                             {"source", "soft_currency"}, {"sku", "tovek.faction.orcs"},
                             {"createdAt", "2026-07-01T00:00:00.000Z"}};
  const json::array one{granted};
  const std::vector<json::value> entitlementCases = {
      json::array(),
      one,
      changed(one, [&](List l) { reversed(l[0].as_object()); }),
      changed(one, [](List l) { l[0].as_object()["userId"] = "usr_other"; }),
      changed(one, [](List l) { l[0].as_object()["sku"] = 5; }),
      changed(one, [](List l) { l[0].as_object()["extra"] = 1; }),
      changed(one, [](List l) { l[0].as_object()["id"] = 5; }),
      changed(one, [&](List l) {
        // The same object is altered and pushed several times. push_back stores a copy, so the
        // earlier entries keep their values: a known faction, an unknown one, then another content
        // type.
        json::object bare{{"contentType", "faction"}, {"contentId", "undead"}};
        l.push_back(bare);  // gets an id, the user, a source and a time
        bare["contentId"] = "nope";
        l.push_back(bare);
        bare["contentType"] = "skin";
        l.push_back(bare);
        l.push_back(granted);  // a repeat
        l.push_back(nullptr);
      }),
  };
  for (const json::value& stored : entitlementCases) {
    // The normaliser gets the owner's id as well, because an entry may lack the user or name a
    // different one.
    check("userEntitlements", stored,
          domain::normalizeEntitlements(stored, user, nowIso, newId),
          [&] { return masked(store.economy().entitlements(user).text()); });
  }

  // The purchases, with an entitlement of another faction and one of the base game.
  json::array entitled = one;
  entitled.push_back(json::object{{"id", "e2"},
                                  {"userId", user},
                                  {"contentType", "faction"},
                                  {"contentId", "dwarves"},
                                  {"source", "base_game"},
                                  {"createdAt", "2026-07-01T00:00:00.000Z"}});
  // The service finds the entitlements in the store, while the domain function below receives the
  // same list as an argument. Both must work from equal data or the comparison means nothing.
  storedRecords(store, "userEntitlements").put(user, entitled);
  // Includes orcs, which an entitlement also covers, an empty list, a repeat, an unknown faction
  // and an item that is no text.
  const std::vector<json::value> purchaseCases = {
      json::array{"orcs"},  json::array{"undead", "orcs"}, json::array(),
      json::array{"undead", "undead"}, json::array{"nope", "undead"}, json::array{"undead", 3, "orcs"},
  };
  for (const json::value& stored : purchaseCases) {
    json::array owned;
    // The expected list is used twice by check: as the answer to the read and as the text stored
    // afterwards when the original was not complete.
    for (const std::string& id : domain::ownedFactionIds(stored, entitled)) owned.emplace_back(id);
    check("userFactionPurchases", stored, owned, [&] {
      json::array answer;
      for (const std::string& id : store.economy().ownedFactionIds(user)) answer.emplace_back(id);
      return json::serialize(answer);
    });
  }
}

TEST_F(EconomyStore, QuestProgressIsCappedAndPaidOnce) {
  const auto user = addUser("usr_player");
  // Follows the id form of the computer opponent, the prefix plus the user's id, so that it is
  // recognised as no real user.
  const std::string ai = "singleplayer-ai-usr_player";
  // 30 archer kills are chosen to pass the daily target of 25 while staying inside the weekly and
  // achievement counts.
  const auto first = makeMatch("match_1", "singleplayer", {{user, 0, "orcs"}, {ai, 1, "undead"}},
                               0, 30);
  storedRecords(store, "matches").put("match_1", first.match);
  std::int64_t before = crowns(user);
  store.applyQuestProgress(first.match, first.report);

  // A completed entry's rewardedAt is stored after its other members (where setting it on the
  // entry as a JSON object has always put it) and stays there when the list is read again; the
  // answer shows the members in their usual order.
  const std::string quests = storedText("userQuestProgress", user);
  const std::string achievements = storedText("userAchievementProgress", user);
  EXPECT_NE(quests.find(R"({"questId":"daily-win-one","cadence":"daily","progress":1,"target":1,)"
                        R"("completed":true,"periodId":"2026-07-16","uniqueKeys":[],)"
                        R"("rewardedAt":"2026-07-16T10:00:00.000Z"})"),
            std::string::npos)
      << quests;
  EXPECT_NE(achievements.find(R"({"achievementId":"first-win","progress":1,"target":1,)"
                              R"("completed":true,"uniqueKeys":[],)"
                              R"("rewardedAt":"2026-07-16T10:00:00.000Z"})"),
            std::string::npos)
      << achievements;
  // The same quest as above, but here rewardedAt stands before periodId. This pair of checks fixes
  // both orders, so neither the stored text nor the answer can change unnoticed.
  EXPECT_NE(store.progressionText(user).find(
                R"("progress":{"questId":"daily-win-one","cadence":"daily","progress":1,)"
                R"("target":1,"completed":true,"rewardedAt":"2026-07-16T10:00:00.000Z",)"
                R"("periodId":"2026-07-16","uniqueKeys":[]})"),
            std::string::npos);
  // progressionText has read both lists again in between. The stored texts must be the same, so
  // reading a complete list does not rewrite it.
  EXPECT_EQ(storedText("userQuestProgress", user), quests);
  EXPECT_EQ(storedText("userAchievementProgress", user), achievements);

  const json::object ranged = questEntry(user, "daily-ranged-kills");
  // 30 kills are capped at the target of 25, whereas the weekly quest, not yet complete, keeps all
  // 30.
  EXPECT_EQ(ranged.at("progress").as_int64(), 25);
  EXPECT_TRUE(ranged.at("completed").as_bool());
  EXPECT_EQ(ranged.at("rewardedAt").as_string(), "2026-07-16T10:00:00.000Z");
  EXPECT_EQ(questEntry(user, "weekly-archer-kills").at("progress").as_int64(), 30);
  EXPECT_EQ(achievementEntry(user, "hundred-kills-archer").at("progress").as_int64(), 30);
  EXPECT_EQ(questEntry(user, "daily-play-two").at("progress").as_int64(), 1);
  // Paid: daily-win-one 125, daily-ranged-kills 150, first-match 100, first-win 150.
  EXPECT_EQ(crowns(user) - before, 525);
  // Quest and achievement rewards count as earned, on top of the starting 250.
  EXPECT_EQ(store.economy().wallet(user).lifetimeEarned->toInt(), 250 + 525);
  // The computer opponent is no user: it gets no records.
  EXPECT_FALSE(storedRecords(store, "userQuestProgress").contains(ai));
  EXPECT_EQ(store.economy().storedWallet(ai), nullptr);

  // A second match the same day completes daily-play-two only; completed quests stay put.
  const auto second = makeMatch("match_2", "singleplayer", {{user, 0, "orcs"}, {ai, 1, "undead"}},
                                0, 30);
  before = crowns(user);
  store.applyQuestProgress(second.match, second.report);
  // daily-play-two reaches 2 and pays its 100. The win and ranged quests were paid by the first
  // match and must not pay again.
  EXPECT_EQ(crowns(user) - before, 100);
  EXPECT_EQ(questEntry(user, "daily-ranged-kills").at("progress").as_int64(), 25);
  // 30 + 30 from the two matches; the daily quest beside it stays at its cap.
  EXPECT_EQ(questEntry(user, "weekly-archer-kills").at("progress").as_int64(), 60);

  // The next day the daily quests start over.
  now += kDay;
  // The date is now 17 July, a Friday in the same week. The daily entry goes back to 0 on reading,
  // while the weekly one keeps its 60.
  EXPECT_EQ(questEntry(user, "daily-ranged-kills").at("progress").as_int64(), 0);
  EXPECT_EQ(questEntry(user, "weekly-archer-kills").at("progress").as_int64(), 60);
}

TEST_F(EconomyStore, DistinctFactionsAndNonParticipants) {
  const auto user = addUser("usr_many");
  const auto rival = addUser("usr_rival");
  const auto outsider = addUser("usr_outsider");
  // The user wins with the given faction against the rival's undead. The id must differ between
  // calls, so the second loop below uses the faction name for it.
  auto play = [&](const std::string& id, const std::string& faction) {
    auto m = makeMatch(id, "custom", {{user, 0, faction}, {rival, 1, "undead"}}, 0);
    // The outsider appears in the report but is no participant of the match: skipped.
    m.report["players"].as_array().push_back({{"userId", outsider}, {"team", 0}});
    // The outsider was added to the separate report and not to the copy inside the match, which is
    // why the participants do not include that id.
    store.applyQuestProgress(m.match, m.report);
  };
  // Three wins with one faction add a single unique key, so the progress is 1 and not 3.
  for (int i = 0; i < 3; ++i) play("m_same_" + std::to_string(i), "orcs");
  json::object master = questEntry(user, "seasonal-faction-master");
  EXPECT_EQ(master.at("progress").as_int64(), 1);
  EXPECT_EQ(json::serialize(master.at("uniqueKeys")), R"(["orcs"])");

  const std::int64_t before = crowns(user);
  // Four new factions and orcs make the five that complete the quest.
  for (const char* faction : {"undead", "dwarves", "goblins", "magmari"}) play(faction, faction);
  master = questEntry(user, "seasonal-faction-master");
  EXPECT_EQ(master.at("progress").as_int64(), 5);
  EXPECT_TRUE(master.at("completed").as_bool());
  // A lower bound, because other quests can be completed by the same four matches and pay as well.
  EXPECT_GE(crowns(user) - before, 2000);
  // The rival lost all seven matches with undead and gets no faction counted. Games played count
  // for the loser too: 3 + 4 = 7. The outsider stays at 0.
  EXPECT_EQ(questEntry(rival, "seasonal-faction-master").at("progress").as_int64(), 0);
  EXPECT_EQ(questEntry(rival, "seasonal-play-sixty").at("progress").as_int64(), 7);
  EXPECT_EQ(questEntry(outsider, "seasonal-play-sixty").at("progress").as_int64(), 0);
}

TEST_F(EconomyStore, UnlocksFromHistory) {
  const auto user = addUser("usr_climb");
  json::object unlocks = store.progressionUnlocksForUser(user);
  EXPECT_EQ(json::serialize(unlocks.at("quickplay1v1")),
            R"({"unlocked":false,"progress":1,"target":4,"reason":"Reach campaign stage 4 by winning stage 3."})");
  EXPECT_TRUE(store.progressionForUser(user).at("rankedEligible").as_bool());
  // The number is the team size. Size 1 asks for campaign progress, and size 3 asks for 1v1
  // matches played.
  EXPECT_SERVICE_ERROR(store.requireQuickplayAccess(user, 1),
                       "Reach campaign stage 4 by winning stage 3.");
  EXPECT_SERVICE_ERROR(store.requireQuickplayAccess(user, 3), "Play 2 quickplay 1v1 matches.");
  EXPECT_SERVICE_ERROR(store.requireRankedAccess(user, "ranked_1v1_solo"),
                       "Win 3 quickplay 1v1 matches.");
  // The co-op queue has no such condition, so a new user passes.
  EXPECT_NO_THROW(store.requireRankedAccess(user, "hero_survival_coop"));

  // A won campaign game that reached round 3 gives stage 4.
  auto campaign = makeMatch("sp_1", "singleplayer",
                            {{user, 0, "orcs"}, {"singleplayer-ai-" + user, 1, "undead"}}, 0);
  campaign.match["singlePlayerMode"] = "campaign";
  // Replaces the rounds in the match's own copy of the report, since that record is what goes into
  // the collection. Changing campaign.report would have no effect on the history.
  campaign.match["report"].as_object()["rounds"] =
      json::array{{{"round", 1}}, {{"round", 2}}, {{"round", 3}}};
  tovek::store::Collection& matches = storedRecords(store, "matches");
  matches.put("sp_1", campaign.match);
  // The history is read on demand: putting the match in the collection is enough, with no progress
  // call in between.
  EXPECT_NO_THROW(store.requireQuickplayAccess(user, 1));

  // Two 1v1 games (one lost) open team play; three 1v1 wins then practice ranked 1v1.
  const auto rival = addUser("usr_rival");
  // Game 0 is won by the rival and the other three by the user: four played, three won. The loss
  // still counts towards matches played.
  for (int i = 0; i < 4; ++i) {
    const std::string id = "qp_" + std::to_string(i);
    matches.put(id, makeMatch(id, "custom", {{user, 0, "tidescale"}, {rival, 1, "orcs"}},
                              i == 0 ? 1 : 0)
                        .match);
  }
  // A 2v2 counts for neither size.
  matches.put("qp_2v2", makeMatch("qp_2v2", "custom",
                                  {{user, 0, "tidescale"}, {"a", 0, "orcs"}, {rival, 1, "orcs"},
                                   {"b", 1, "orcs"}},
                                  0)
                            .match);
  // Read after the 2v2 was added, so the numbers below show that it changed nothing.
  unlocks = store.progressionUnlocksForUser(user);
  EXPECT_TRUE(unlocks.at("quickplayTeam").at("unlocked").as_bool());
  // Four games were played, but the progress stops at the target of 2.
  EXPECT_EQ(unlocks.at("quickplayTeam").at("progress").as_int64(), 2);
  // Practice done; three accessible factions (the free rotation) open the queue.
  EXPECT_EQ(json::serialize(unlocks.at("ranked").at("ranked_1v1_solo")),
            R"({"unlocked":true,"progress":3,"target":3,"reason":"Have 3 accessible factions for faction select."})");
  EXPECT_EQ(json::serialize(unlocks.at("ranked").at("ranked_3v3_solo")),
            R"({"unlocked":false,"progress":0,"target":3,"reason":"Win 3 quickplay 3v3 matches."})");
  EXPECT_NO_THROW(store.requireRankedAccess(user, "ranked_1v1_solo"));
  EXPECT_SERVICE_ERROR(store.requireRankedAccess(user, "ranked_3v3_team"),
                       "Win 3 quickplay 3v3 matches.");
}

TEST_F(EconomyStore, RecordsCompletedLazilyAndOnRestore) {
  // A user created before the economy existed has no records: they appear on first read.
  storedRecords(store, "users").put("usr_old", json::object{{"id", "usr_old"}});
  // Asking for the progression is what creates the missing records, so it has to come before the
  // collections are checked.
  const json::object progression = store.progressionForUser("usr_old");
  EXPECT_EQ(progression.at("wallet").at("softCurrency").as_int64(), 250);
  // The counts are the sizes of the quest and achievement catalogues. Adding or removing an entry
  // there means changing them here and further down.
  EXPECT_EQ(progression.at("quests").as_array().size(), 13u);
  EXPECT_EQ(progression.at("achievements").as_array().size(), 41u);
  EXPECT_EQ(progression.at("quests").at(0).at("progress").at("periodId").as_string(), "2026-07-16");
  EXPECT_EQ(progression.at("accessibleFactionCount").as_int64(), 3);
  for (const char* name : {"userWallets", "userFactionPurchases", "userEntitlements",
                           "userQuestProgress", "userAchievementProgress", "userDailyRewards"}) {
    EXPECT_TRUE(storedRecords(store, name).contains("usr_old")) << name;
  }

  // Partial records in a stored snapshot are completed on restore.
  json::object snap = store.snapshot();
  // A snapshot stores a collection as a list of pairs, the key followed by the record. Here the
  // wallet has just a balance with a fraction.
  snap["userWallets"] = json::array{json::array{"usr_old", json::object{{"softCurrency", 99.9}}}};
  // Two entries without id, user, source or time. The first names a real faction, the second does
  // not.
  snap["userEntitlements"] = json::array{json::array{
      "usr_old", json::array{{{"contentType", "faction"}, {"contentId", "orcs"}},
                             {{"contentType", "faction"}, {"contentId", "nope"}}}}};
  // One quest out of thirteen, with a progress above its target of 1 and no completed flag.
  snap["userQuestProgress"] = json::array{json::array{
      "usr_old", json::array{{{"questId", "daily-win-one"}, {"progress", 4}, {"periodId", "2026-07-16"}}}}};
  snap["userDailyRewards"] = json::array{json::array{"usr_old", json::object{{"streak", 2}}}};
  // The whole collection is gone, as opposed to a collection with incomplete records.
  snap.erase("userAchievementProgress");
  // A second store with the same clock, so filled-in times and period ids can be foretold.
  TovekStore restored{StoreOptions{false, [this] { return now; }}};
  restored.restore(snap);
  // 99.9 is cut to 99. The missing earned total takes the balance, the purchased total becomes 0
  // and the time is that of the restore.
  EXPECT_EQ(restored.economy().storedWallet("usr_old")->text(),
            R"({"softCurrency":99,"lifetimeEarned":99,"lifetimePurchased":0,"updatedAt":"2026-07-16T10:00:00.000Z"})");
  const json::array ents = tovek::store::Table<tovek::store::records::EntitlementList>(
                               storedRecords(restored, "userEntitlements"))
                               .find("usr_old")
                               ->toJson()
                               .as_array();
  // The entry with the unknown faction is dropped. The other one receives a new id and the source
  // admin_grant.
  ASSERT_EQ(ents.size(), 1u);
  EXPECT_EQ(ents[0].at("source").as_string(), "admin_grant");
  EXPECT_TRUE(ents[0].at("id").as_string().starts_with("ent_"));
  const json::array quests = tovek::store::Table<tovek::store::records::QuestProgressList>(
                                 storedRecords(restored, "userQuestProgress"))
                                 .find("usr_old")
                                 ->toJson()
                                 .as_array();
  // The single entry has grown to the full list and sits at its catalogue position 1. Its progress
  // of 4 is capped at 1, and completed follows from that.
  ASSERT_EQ(quests.size(), 13u);
  EXPECT_EQ(quests[1].at("progress").as_int64(), 1);
  EXPECT_TRUE(quests[1].at("completed").as_bool());
  // The best streak was absent and must not be lower than the streak of 2.
  EXPECT_EQ(tovek::store::Table<tovek::store::records::DailyReward>(
                storedRecords(restored, "userDailyRewards"))
                .find("usr_old")
                ->bestStreak.toInt(),
            2);
  // Must be checked before the next line, because reading the achievements is what creates them.
  // Restoring alone does not fill in a collection that is absent.
  EXPECT_FALSE(storedRecords(restored, "userAchievementProgress").contains("usr_old"));
  EXPECT_EQ(restored.progression().achievementProgress("usr_old").items.size(), 41u);

  // Incomplete records are repaired, but a wallet that is a list instead of an object is refused,
  // and the restore throws.
  snap["userWallets"] = json::array{json::array{"usr_old", json::array{}}};
  TovekStore broken{StoreOptions{false, [this] { return now; }}};
  EXPECT_THROW(broken.restore(snap), ServiceError);
}

// The economy and the progression read the store's clock as it is now, also after it was set.
TEST(EconomyClock, RecordsFollowTheClockTheStoreIsGiven) {
  // Built without a clock and given one afterwards. A service that had copied the clock at
  // construction would miss the new one and store another date in the records below.
  TovekStore store{StoreOptions{false}};
  store.setClock([] { return k2026_07_16; });
  storedRecords(store, "users").put("usr_late", json::object{{"id", "usr_late"}, {"authProviders", json::array{"email"}}});
  store.economy().createRecords("usr_late");
  store.progression().createRecords("usr_late");
  EXPECT_EQ(store.economy().wallet("usr_late").updatedAt, "2026-07-16T10:00:00.000Z");
  // The first quest is a daily one, so its period id is the date itself.
  EXPECT_EQ(store.progression().questProgress("usr_late").entries().begin()->periodId,
            "2026-07-16");
  const json::object progression = store.claimDailyReward("usr_late");
  EXPECT_EQ(progression.at("dailyReward").at("lastClaimedPeriodId").as_string(), "2026-07-16");
}
