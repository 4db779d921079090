/*
 * Checks the fixed tables and pure lookup functions of the domain: factions, ranked queues,
 * single-player modes and hero starters. The tests share no state and need neither store nor
 * service, so they can run in any order. They pin down two ways of treating unknown input: lookups
 * that refuse it, by an empty result, false or an exception, and normalisers that replace it with
 * a default. Callers depend on which of the two a function does.
 */
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "domain/catalogue.h"
#include "domain/errors.h"
#include "domain/factions.h"

using namespace tovek::domain;
namespace json = boost::json;

TEST(Catalogue, FactionTableHasThirtyRowsInIndexOrderWithoutSeven) {
  auto factions = gameFactions();
  ASSERT_EQ(factions.size(), 30u);
  EXPECT_EQ(factions.front().id, "undead");
  EXPECT_EQ(factions.back().id, "starforged");
  // Starts at 1 to compare each row with the one before it. Row 0 is left out of the launchable
  // check here, but the count of 30 launchable factions below covers it.
  for (std::size_t i = 1; i < factions.size(); ++i) {
    EXPECT_LT(factions[i - 1].index, factions[i].index);
    // Index 7 is a gap: with 30 rows counted from 0, the indexes run past 29, so an index must not
    // be used as a position in the table.
    EXPECT_NE(factions[i].index, 7);
    EXPECT_TRUE(factions[i].launchable);
  }
  EXPECT_EQ(findFaction("rebels")->status, "unity-built");
  EXPECT_EQ(findFaction("magmari")->description,
            "Living golems of molten rock: slow, near-unkillable tanks that harden as they cool.");
  EXPECT_EQ(launchableGameFactions().size(), 30u);
  EXPECT_EQ(defaultFactionId, "tidescale");
  EXPECT_EQ(factionSoftPrice, 1000);
}

TEST(Catalogue, FactionIdFromInput) {
  struct Case {
    json::value input;
    std::optional<std::string> expected;
  };
  // An id, an index, or an index written as a string is accepted: 4 and "4" both give
  // western-kingdoms. Display names, the unused 7, 31 past the end and the fraction 4.5 give no
  // result. Index 0 is valid and must not be taken for missing input.
  const Case cases[] = {
      {"western-kingdoms", "western-kingdoms"},
      {"4", "western-kingdoms"},
      {4, "western-kingdoms"},
      {0, "undead"},
      {"0", "undead"},
      {"9", "tidescale"},
      {"7", std::nullopt},
      {7, std::nullopt},
      {"", std::nullopt},
      {nullptr, std::nullopt},
      {"Orcs", std::nullopt},
      {"not a faction", std::nullopt},
      {31, std::nullopt},
      {4.5, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(factionIdFromInput(&c.input), c.expected) << json::serialize(c.input);
  }
  // A null pointer stands for an absent field, which is a different case from the JSON null in the
  // table above.
  EXPECT_EQ(factionIdFromInput(nullptr), std::nullopt);
}

TEST(Catalogue, FactionLookups) {
  EXPECT_EQ(factionIndex("tidescale"), 9);
  EXPECT_EQ(factionIndex("magmari"), 10);
  try {
    // Unlike factionIdFromInput, this lookup throws on an unknown id. FAIL is reached only if it
    // does not.
    factionIndex("dragons");
    FAIL() << "expected an error";
  } catch (const tovek::ServiceError& e) {
    EXPECT_STREQ(e.what(), "Invalid faction: dragons");
  }
  EXPECT_TRUE(isFactionId("high-elves"));
  EXPECT_FALSE(isFactionId("High Elves"));
  EXPECT_FALSE(isFactionId("Orcs"));
  // A JSON number is never an id, even where a faction with that index might exist.
  EXPECT_FALSE(isFactionId(json::value(6)));
  EXPECT_TRUE(isLaunchableFactionId("rebels"));
  EXPECT_EQ(factionName("blood-pact"), "Blood Pact");
  // An unknown id is returned as its own name and not treated as an error.
  EXPECT_EQ(factionName("nobody"), "nobody");
  EXPECT_EQ(factionLabel("orcs"), "Orcs");
  EXPECT_EQ(factionCashSku("orcs"), "tovek.faction.orcs");
  // Drops the repeated "orcs" and the unknown "pirates" and keeps the order of first appearance.
  // The JSON version below also skips entries that are not strings.
  EXPECT_EQ(uniqueFactionIds(std::vector<std::string>{"orcs", "pirates", "orcs", "undead"}),
            (std::vector<std::string>{"orcs", "undead"}));
  EXPECT_EQ(uniqueFactionIds(json::array{"orcs", 3, "orcs", "undead"}),
            (json::array{"orcs", "undead"}));
}

TEST(Catalogue, QueuesModesAndStarters) {
  struct QueueCase {
    std::string_view id;
    int size;
    std::string_view party;
  };
  // The last row shows the fallback: an unknown queue id gets size 3 and "solo". These two
  // functions do not validate, so isRankedQueueId has to be asked separately.
  for (const auto& c : {QueueCase{"ranked_1v1_solo", 1, "solo"},
                        QueueCase{"ranked_3v3_solo", 3, "solo"},
                        QueueCase{"ranked_3v3_team", 3, "full_team"},
                        QueueCase{"hero_survival_coop", 4, "solo"},
                        QueueCase{"anything", 3, "solo"}}) {
    EXPECT_EQ(rankedQueueSize(c.id), c.size) << c.id;
    EXPECT_EQ(rankedPartyRequirement(c.id), c.party) << c.id;
  }
  EXPECT_TRUE(isRankedQueueId("ranked_3v3_team"));
  EXPECT_FALSE(isRankedQueueId("ranked_2v2"));

  struct Norm {
    std::optional<std::string_view> in;
    std::string_view out;
  };
  // Matching is case-sensitive, so "Tutorial" ends up as the default "campaign", just as a missing
  // mode does.
  for (const auto& c : {Norm{"tutorial", "tutorial"}, Norm{"assault", "assault"},
                        Norm{"holdout", "holdout"}, Norm{"hero_survival", "hero_survival"},
                        Norm{"campaign", "campaign"}, Norm{"Tutorial", "campaign"},
                        Norm{std::nullopt, "campaign"}}) {
    EXPECT_EQ(normalizeSinglePlayerMode(c.in), c.out) << c.in.value_or("(none)");
  }
  // "dagger" is an alias of "sword"; "axe" is unknown and becomes the default "wand".
  for (const auto& c : {Norm{"bow", "bow"}, Norm{"wand", "wand"}, Norm{"sword", "sword"},
                        Norm{"dagger", "sword"}, Norm{"axe", "wand"}, Norm{std::nullopt, "wand"}}) {
    EXPECT_EQ(normalizeHeroTovekStarter(c.in), c.out) << c.in.value_or("(none)");
  }
  EXPECT_EQ(singlePlayerMapId("hero_survival"), "hero-survival");
  EXPECT_EQ(singlePlayerMapId("assault"), "singleplayer-assault");
}
