// The Bootcamp lesson can be reserved by a newcomer whatever factions he can reach; every other
// single-player mode still requires access to the chosen faction.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "domain/factions.h"
#include "play_test_support.h"

namespace tovek::testing {
namespace {

namespace json = boost::json;

// Combines the shared store fixture with gtest's own base. `store_` comes from a base class and is
// therefore built before `player_`, whose initialiser uses it.
class BootcampReservation : public PlayStoreTest, public ::testing::Test {
 protected:
  std::string player_ = makePlayer(store_, "Newcomer");

  // Finds the first launchable faction the player cannot reach. It is searched for because the
  // free rotation changes with the day, so a fixed id could be accessible on some days. Empty if
  // he can reach them all.
  std::string lockedFaction() {
    const auto accessible = store_.accessibleFactionIdsForUser(player_);
    for (const auto* f : domain::launchableGameFactions()) {
      if (std::find(accessible.begin(), accessible.end(), f->id) == accessible.end()) return std::string(f->id);
    }
    return {};
  }
};

TEST_F(BootcampReservation, TutorialNeedsNoAccessOtherModesDo) {
  const std::string locked = lockedFaction();
  // Without a locked faction the checks below would prove nothing, so the test stops here.
  ASSERT_FALSE(locked.empty());
  const json::object match =
      store_.reserveSinglePlayerMatch(player_, {{"mode", "tutorial"}, {"playerFactionId", locked}})
          .at("match")
          .as_object();
  EXPECT_EQ(match.at("singlePlayerMode"), "tutorial");
  // The locked faction must really be used, not swapped for an accessible one.
  EXPECT_EQ(match.at("participants").at(0).at("factionId"), json::value(locked));

  for (const char* mode : {"campaign", "assault", "holdout", "hero_survival"}) {
    EXPECT_EQ(failureOf([&] {
                store_.reserveSinglePlayerMatch(player_, {{"mode", mode}, {"playerFactionId", locked}});
              }),
              "Faction is not owned or currently free.")
        << mode;
  }
}

}  // namespace
}  // namespace tovek::testing
