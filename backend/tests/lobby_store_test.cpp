// Custom lobbies on the store: seating, Hero Survival settings, member updates, start and launch.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "domain/lobby_rules.h"
#include "play_test_support.h"
#include "store/table.h"
#include "support/stored_records.h"

using namespace tovek;
using namespace tovek::store;
using namespace tovek::testing;
namespace json = boost::json;

namespace {

// Drives lobby calls through the fixture's store and compares the stored views, the exact failure
// messages and the launch descriptors. Most tests make players who already hold the quickplay
// unlocks, open a lobby for the first of them, join others and read the outcome back through
// requireView. failureOf turns a refusal into its message, so when an input breaks several rules
// the text shows which check came first. Two tests stand outside the fixture: one feeds hand-built
// lobbies to domain::validateLobbyStart, the other puts raw records into its own store and
// compares their text.
std::string text(const json::value& v, std::string_view key) {
  return std::string(v.at(key).as_string());
}

// GoogleTest builds a new fixture for each test, so the player counter starts at 0 each time.
// Names such as Player0 and Player1 can therefore be asserted literally.
class Lobbies : public PlayStoreTest, public ::testing::Test {
 protected:
  // `count` players with both quickplay unlocks; the first is the usual host.
  std::vector<std::string> players(int count) {
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i) {
      // The number comes from the fixture's counter and not from i, so a second call in the same
      // test would go on with fresh names instead of starting at Player0 again.
      out.push_back(makePlayer(store_, "Player" + std::to_string(players_made_++)));
      // The unlock is earned through match records put in the store, three per player. Tests that
      // count or erase matches depend on this.
      unlockQuickplay(store_, out.back());
    }
    return out;
  }

  // Fills in only the keys the test left out, then goes through createLobby, so all creation
  // checks still run and a refusal reaches the caller. The input is taken by value, so the
  // caller's object stays as it was.
  std::string lobby(const std::string& host, json::object input) {
    // The first element names std::pair so that the list's element type can be deduced; the bare
    // braces after it convert to that type.
    for (auto [k, v] : {std::pair{"name", "Lobby one"}, {"mapId", "forest-basin"}, {"privacy", "public"}}) {
      if (!input.contains(k)) input[k] = v;
    }
    if (!input.contains("size")) input["size"] = 1;
    return text(store_.createLobby(host, input), "id");
  }

  // Answers (team, slot) pairs in the order of the stored members. The expectations therefore pin
  // the order of joining as well as the seats.
  std::vector<std::pair<long long, long long>> seats(const std::string& lobbyId) {
    std::vector<std::pair<long long, long long>> out;
    for (const auto& m : store_.lobbies().requireView(lobbyId).at("members").as_array()) {
      out.emplace_back(m.at("team").to_number<long long>(), m.at("slot").to_number<long long>());
    }
    return out;
  }

  int players_made_ = 0;
};

using Seats = std::vector<std::pair<long long, long long>>;

// Team games fill the two teams in turn and open a new slot once both teams have the current one.
// Size counts players per team, so a lobby holds twice its size.
TEST_F(Lobbies, TeamGameSeating) {
  auto p = players(6);
  const std::string duel = lobby(p[0], {{"size", 1}});
  store_.joinLobby(duel, p[1]);
  EXPECT_EQ(seats(duel), (Seats{{0, 0}, {1, 0}}));
  EXPECT_EQ(failureOf([&] { store_.joinLobby(duel, p[2]); }), "Lobby is full.");
  // Joining again answers the lobby unchanged, even when full.
  EXPECT_EQ(store_.joinLobby(duel, p[1]), store_.lobbies().requireView(duel));

  const std::string teams = lobby(p[0], {{"size", "2"}});  // size as text is stored as sent
  EXPECT_EQ(store_.lobbies().requireView(teams).at("size"), "2");
  // The text "2" still counts as two per team: the host and three joiners take all four seats, and
  // the fifth player is refused.
  for (int i = 1; i <= 3; ++i) store_.joinLobby(teams, p[i]);
  EXPECT_EQ(seats(teams), (Seats{{0, 0}, {1, 0}, {0, 1}, {1, 1}}));
  EXPECT_EQ(failureOf([&] { store_.joinLobby(teams, p[4]); }), "Lobby is full.");

  const json::object& joiner = store_.lobbies().requireView(teams).at("members").at(1).as_object();
  // Compares the whole object, so a missing or an extra key fails too, while key order does not
  // matter to this comparison. The faction, "wand" and ready are what a joiner gets without
  // choosing anything.
  EXPECT_EQ(joiner, (json::object{{"userId", p[1]}, {"displayName", "Player1"}, {"team", 1}, {"slot", 0},
                                  {"factionId", store_.firstAccessibleFactionId(p[1])},
                                  {"heroTovekStarter", "wand"}, {"ready", true}, {"isHost", false}}));
}

// Most rows break a later rule as well, so the message proves the order: name, size, map, privacy
// and last the host's quickplay unlock.
TEST_F(Lobbies, CreationChecksInOrder) {
  auto p = players(1);
  const std::string fresh = makePlayer(store_, "Newcomer");  // no quickplay unlocks
  struct Case {
    json::object input;
    std::string host;
    const char* message;
  };
  // The first row has both a short name and size 9 and must hear about the name. The fifth pairs a
  // bad privacy with a host lacking the unlock and must hear about the privacy. The last two
  // differ in size alone: size 1 asks for campaign progress, size 2 for 1v1 matches.
  const std::vector<Case> cases = {
      {{{"name", "x"}, {"size", 9}}, p[0], "name must contain at least 2 characters."},
      {{{"name", "ok"}, {"size", 4}, {"privacy", "nope"}}, p[0], "size must be 1, 2, or 3."},
      {{{"name", "ok"}, {"size", "two"}}, p[0], "size must be 1, 2, or 3."},
      {{{"name", "ok"}, {"size", 2}, {"mapId", ""}, {"privacy", "nope"}}, p[0], "mapId is required."},
      {{{"name", "ok"}, {"size", 2}, {"mapId", "m"}, {"privacy", "nope"}}, fresh, "privacy is invalid."},
      {{{"name", "ok"}, {"size", 1}, {"mapId", "m"}, {"privacy", "friends"}}, fresh,
       "Reach campaign stage 4 by winning stage 3."},
      {{{"name", "ok"}, {"size", 2}, {"mapId", "m"}, {"privacy", "friends"}}, fresh,
       "Play 2 quickplay 1v1 matches."},
  };
  const std::size_t before = store_.lobbies().size();
  for (const Case& c : cases) {
    // Calls the store directly, because the lobby helper would fill in the keys that some rows
    // leave out on purpose.
    EXPECT_EQ(failureOf([&] { store_.createLobby(c.host, c.input); }), c.message) << json::serialize(c.input);
  }
  // A refused creation must leave no half-made lobby behind.
  EXPECT_EQ(store_.lobbies().size(), before);
  // Hero Survival needs no quickplay unlock; the quickplay rule also guards joining team games.
  EXPECT_EQ(failureOf([&] { lobby(fresh, {{"mode", "hero_survival"}}); }), "(no failure)");
  // The host holds the unlocks, so the refusal below can only be about the joiner.
  const std::string team = lobby(p[0], {{"size", 1}});
  EXPECT_EQ(failureOf([&] { store_.joinLobby(team, fresh); }), "Reach campaign stage 4 by winning stage 3.");
}

// The mode and the player limit are normalized when the lobby is created, and odd values are
// corrected instead of refused. Later seating and start rules work on the corrected values.
TEST_F(Lobbies, HeroSurvivalSettings) {
  auto p = players(1);
  struct Case {
    json::object input;
    const char* mode;
    int maxPlayers;
  };
  // An ffa for 2 becomes a duel, given as number or as text, but an ffa for 1 stays ffa and is
  // raised to 2, so the duel rule looks at the value as sent. Adventure is held to 1 through 6 and
  // 2.5 becomes 3. A limit that is no number gives twice the size: size 2 gives 4. Squad and teams
  // also take twice the size, duel is fixed at 2, and an unknown mode becomes adventure.
  const std::vector<Case> cases = {
      {{{"heroSurvivalMode", "ffa"}, {"maxPlayers", 2}}, "duel", 2},
      {{{"heroSurvivalMode", "ffa"}, {"maxPlayers", "2"}}, "duel", 2},
      {{{"heroSurvivalMode", "ffa"}, {"maxPlayers", 1}}, "ffa", 2},
      {{{"heroSurvivalMode", "adventure"}, {"maxPlayers", 0}}, "adventure", 1},
      {{{"heroSurvivalMode", "adventure"}, {"maxPlayers", 9}}, "adventure", 6},
      {{{"heroSurvivalMode", "adventure"}, {"maxPlayers", 2.5}}, "adventure", 3},
      {{{"heroSurvivalMode", "adventure"}, {"maxPlayers", "many"}, {"size", 2}}, "adventure", 4},
      {{{"heroSurvivalMode", "squad"}, {"size", 3}}, "squad", 6},
      {{{"heroSurvivalMode", "teams"}, {"maxPlayers", 1}, {"size", 1}}, "teams", 2},
      {{{"heroSurvivalMode", "duel"}, {"maxPlayers", 6}}, "duel", 2},
      {{{"heroSurvivalMode", "arena"}}, "adventure", 2},
  };
  // Takes a copy of each row, because the table is const and two keys are added below.
  for (Case c : cases) {
    c.input["mode"] = "hero_survival";
    c.input["mapId"] = "ignored-map";
    // Each pass opens another Hero Survival lobby for the same host, which completes the one
    // before. The checks therefore read only the lobby just made.
    const json::value& stored = store_.lobbies().requireView(lobby(p[0], c.input));
    EXPECT_EQ(stored.at("heroSurvivalMode"), c.mode) << json::serialize(c.input);
    EXPECT_EQ(stored.at("maxPlayers"), c.maxPlayers) << json::serialize(c.input);
    // The map sent along is replaced: Hero Survival has a single map id of its own.
    EXPECT_EQ(stored.at("mapId"), "hero-survival");
  }
  // Team games carry neither setting.
  const json::value& team = store_.lobbies().requireView(lobby(p[0], {{"heroSurvivalMode", "ffa"}, {"maxPlayers", 2}}));
  // A lobby created without a mode is a team game.
  EXPECT_EQ(team.at("mode"), "tovek");
  EXPECT_FALSE(team.as_object().contains("heroSurvivalMode"));
  EXPECT_FALSE(team.as_object().contains("maxPlayers"));
}

// In ffa each player is a team of his own at slot 0. In adventure everyone shares team 0 and takes
// the next slot.
TEST_F(Lobbies, HeroSurvivalSeating) {
  auto p = players(5);
  const std::string ffa = lobby(p[0], {{"mode", "hero_survival"}, {"heroSurvivalMode", "ffa"}, {"maxPlayers", 4}});
  for (int i = 1; i <= 3; ++i) store_.joinLobby(ffa, p[i]);
  EXPECT_EQ(seats(ffa), (Seats{{0, 0}, {1, 0}, {2, 0}, {3, 0}}));
  // The limit counts the host: he and three joiners make 4.
  EXPECT_EQ(failureOf([&] { store_.joinLobby(ffa, p[4]); }), "Lobby is full.");

  // This host already sits in the ffa lobby. Being a member elsewhere does not stop a player from
  // opening or joining another lobby.
  const std::string adventure =
      lobby(p[1], {{"mode", "hero_survival"}, {"heroSurvivalMode", "adventure"}, {"maxPlayers", 3}});
  store_.joinLobby(adventure, p[2]);
  store_.joinLobby(adventure, p[3]);
  EXPECT_EQ(seats(adventure), (Seats{{0, 0}, {0, 1}, {0, 2}}));
}

// A host keeps at most one open Hero Survival lobby: creating the next completes the earlier one,
// even when it has already launched.
TEST_F(Lobbies, NewHeroSurvivalLobbyClosesTheHostsPreviousOne) {
  auto p = players(3);
  const std::string first = lobby(p[0], {{"mode", "hero_survival"}});
  store_.joinLobby(first, p[1]);
  // Starting first gives the old lobby a stored launch, so the test can see that closing removes
  // it too.
  store_.startLobby(first, std::nullopt, p[0]);
  const std::string teamGame = lobby(p[0], {{"size", 1}});
  const std::string otherHost = lobby(p[2], {{"mode", "hero_survival"}});

  // This creation is the trigger; the lobbies opened above must be there before it, or there would
  // be nothing to tell apart.
  const std::string second = lobby(p[0], {{"mode", "hero_survival"}});
  EXPECT_EQ(store_.lobbies().requireView(first).at("status"), "completed");
  EXPECT_EQ(store_.lobbies().findLaunch(first), nullptr);
  // This member could have fetched his launch before the closing. Status is checked first, so he
  // hears that the lobby is completed and not that a launch is absent.
  EXPECT_EQ(failureOf([&] { store_.lobbies().launchForUser(first, p[1]); }), "Lobby is completed.");
  // Joining words the refusal differently from starting and fetching a launch: "closed" covers any
  // lobby no longer open to joiners, as a launched one also shows in a later test.
  EXPECT_EQ(failureOf([&] { store_.joinLobby(first, p[2]); }), "Lobby is closed.");
  EXPECT_EQ(failureOf([&] { store_.startLobby(first, std::nullopt, p[0]); }), "Lobby is completed.");
  // Only the same host's Hero Survival lobbies close.
  EXPECT_EQ(store_.lobbies().requireView(teamGame).at("status"), "forming");
  EXPECT_EQ(store_.lobbies().requireView(otherHost).at("status"), "forming");
  EXPECT_EQ(store_.lobbies().requireView(second).at("status"), "forming");
}

TEST_F(Lobbies, MemberUpdateTakesOnlyFactionStarterAndReadiness) {
  auto p = players(2);
  const std::string id = lobby(p[0], {{"size", 1}});
  store_.joinLobby(id, p[1]);
  // A copy, because the update below changes the stored member that it is compared with.
  const json::object before = store_.lobbies().requireView(id).at("members").at(1).as_object();
  // Seat, identity, name and host flag are sent along to show that they are ignored; otherwise a
  // member could move himself or take over the lobby.
  store_.updateLobbyMember(id, p[1],
                           {{"heroTovekStarter", "dagger"}, {"ready", false}, {"factionId", "western-kingdoms"},
                            {"userId", p[0]}, {"team", 0}, {"slot", 3}, {"isHost", true}, {"displayName", "X"}});
  json::object expected = before;
  // "dagger" is accepted as another word for "sword" and stored as "sword", so readers of the
  // record never meet the alias here.
  expected["heroTovekStarter"] = "sword";
  expected["ready"] = false;
  expected["factionId"] = "western-kingdoms";
  EXPECT_EQ(store_.lobbies().requireView(id).at("members").at(1), json::value(expected));
  EXPECT_EQ(store_.lobbies().requireView(id).at("members").at(0).at("isHost"), true);

  // Kept to prove that the refused updates below change nothing, not even in part.
  const json::value snapshot = store_.lobbies().requireView(id);
  EXPECT_EQ(failureOf([&] { store_.updateLobbyMember(id, p[1], {{"heroTovekStarter", "axe"}}); }),
            "Invalid Hero Tovek starter.");
  // The starter check comes before everything else, even the lobby's existence.
  EXPECT_EQ(failureOf([&] { store_.updateLobbyMember("lobby_nope", p[1], {{"heroTovekStarter", "axe"}}); }),
            "Invalid Hero Tovek starter.");
  // An empty update passes the starter check, which lets the next rules show: first the lobby must
  // exist, then the user must be a member, and only then is the faction looked at.
  EXPECT_EQ(failureOf([&] { store_.updateLobbyMember("lobby_nope", p[1], {}); }), "Unknown lobby.");
  EXPECT_EQ(failureOf([&] { store_.updateLobbyMember(id, "usr_other", {}); }), "User is not in lobby.");
  EXPECT_EQ(failureOf([&] { store_.updateLobbyMember(id, p[1], {{"factionId", "atlantis"}}); }),
            "Invalid faction.");
  EXPECT_EQ(store_.lobbies().requireView(id), snapshot);
}

// The validator gathers every reason it finds instead of stopping at the first, and an empty list
// means the lobby may start. Reasons about teams come before those about factions and readiness.
TEST(LobbyStartRules, ValidationMessagesInOrder) {
  // All members share one user id and slot 0, since the results here turn on team, faction and
  // readiness. An empty factionId stands for no choice made.
  auto member = [](int team, bool faction, bool ready) {
    json::object m{{"userId", "u"}, {"team", team}, {"slot", 0}, {"ready", ready}};
    m["factionId"] = faction ? json::value("tidescale") : json::value("");
    return json::value(m);
  };
  struct Case {
    json::object lobby;
    std::vector<std::string> reasons;
  };
  // With size 2, one member per team is one short on each side. The team game has a single message
  // for both sides, while Hero Survival teams name Team A and Team B apart. The duel row has one
  // unready hero on team 1 and collects three reasons at once. Two heroes in ffa are refused,
  // which is why creation turns an ffa for 2 into a duel.
  const std::vector<Case> cases = {
      {{{"mode", "tovek"}, {"size", 2}, {"members", json::array{member(0, true, true), member(1, true, true)}}},
       {"Lobby requires 2 players on each team."}},
      {{{"mode", "tovek"}, {"size", 1}, {"members", json::array{member(0, false, false), member(1, true, true)}}},
       {"Every player must select a faction.", "Every player must be ready."}},
      {{{"mode", "tovek"}, {"size", 1}, {"members", json::array{member(0, true, true), member(1, true, true)}}}, {}},
      {{{"mode", "hero_survival"}, {"heroSurvivalMode", "duel"}, {"size", 1},
        {"members", json::array{member(1, true, false)}}},
       {"Hero Survival requires at least one hero.", "Hero Survival Duel requires exactly two heroes.",
        "Every player must be ready."}},
      {{{"mode", "hero_survival"}, {"heroSurvivalMode", "teams"}, {"size", 2},
        {"members", json::array{member(0, true, true), member(1, true, true)}}},
       {"Hero Survival 2v2 requires 2 players on Team A.", "Hero Survival 2v2 requires 2 players on Team B."}},
      {{{"mode", "hero_survival"}, {"heroSurvivalMode", "ffa"}, {"size", 1},
        {"members", json::array{member(0, true, true), member(1, true, true)}}},
       {"Hero Survival FFA requires at least three heroes. Use Duel for two players."}},
      {{{"mode", "hero_survival"}, {"heroSurvivalMode", "adventure"}, {"size", 1},
        {"members", json::array{member(0, true, true)}}}, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(domain::validateLobbyStart(c.lobby), c.reasons) << json::serialize(c.lobby);
  }
}

// Walks one lobby through each refusal in turn, then starts it twice. A start must be repeatable:
// the first call reserves the match and later ones answer the same launch.
TEST_F(Lobbies, StartReservesOnceAndHandsEachMemberHisDescriptor) {
  auto p = players(3);
  const std::string id = lobby(p[0], {{"size", 1}, {"mapId", "river-delta"}});
  EXPECT_EQ(failureOf([&] { store_.startLobby(id, std::nullopt, p[0]); }),
            "Lobby requires 1 players on each team.");
  store_.joinLobby(id, p[1]);
  store_.updateLobbyMember(id, p[1], {{"ready", false}});
  EXPECT_EQ(failureOf([&] { store_.startLobby(id, std::nullopt, p[0]); }), "Every player must be ready.");
  // The refused start left no launch behind for a member to fetch.
  EXPECT_EQ(failureOf([&] { store_.lobbies().launchForUser(id, p[1]); }), "Lobby has not launched yet.");
  store_.updateLobbyMember(id, p[1], {{"ready", true}, {"factionId", "western-kingdoms"}});
  // By now the lobby is complete and ready, so being the wrong caller is the only thing left to
  // refuse.
  EXPECT_EQ(failureOf([&] { store_.startLobby(id, std::nullopt, p[1]); }),
            "Only the lobby host can start this lobby.");

  const json::object launch = store_.startLobby(id, "relay.example.net", p[0]);
  EXPECT_EQ(store_.lobbies().requireView(id).at("status"), "launched");
  const json::object& match = launch.at("match").as_object();
  EXPECT_EQ(match.at("kind"), "custom");
  EXPECT_EQ(match.at("lobbyId"), json::value(id));
  EXPECT_EQ(match.at("mapId"), "river-delta");
  // An endpoint given without a port gets 7777 added; the Hero Survival start below shows that a
  // given port is kept.
  EXPECT_EQ(match.at("serverEndpoint"), "relay.example.net:7777");
  EXPECT_FALSE(match.contains("singlePlayerMode"));
  // Participants carry what the match needs and leave out the lobby's slot, readiness and host
  // flag. The faction is the one chosen in the update, not the one assigned on joining.
  EXPECT_EQ(match.at("participants").at(1),
            (json::object{{"userId", p[1]}, {"displayName", "Player1"}, {"team", 1},
                          {"factionId", "western-kingdoms"}, {"heroTovekStarter", "wand"}}));

  now_ += 60'000;  // a second start later still answers the very same launch
  // The other endpoint is ignored, since members may already hold descriptors that name the first
  // one.
  EXPECT_EQ(store_.startLobby(id, "elsewhere:1", p[0]), launch);
  // Three players with three unlock matches each give 9, and the reservation makes 10. A repeated
  // start that reserved again would make 11.
  EXPECT_EQ(store_.matches().size(), 3u * 3 + 1);  // three unlock matches per player, one reservation

  // A member's answer has one launchToken in place of the host's whole launchTokens list, so he
  // sees his own descriptor only. Tokens stand in member order, so index 1 is the joiner's.
  const json::object mine = store_.lobbies().launchForUser(id, p[1]);
  EXPECT_EQ(mine.at("match"), json::value(match));
  EXPECT_EQ(mine.at("launchToken"), launch.at("launchTokens").at(1));
  EXPECT_EQ(failureOf([&] { store_.lobbies().launchForUser(id, p[2]); }), "No launch token for this user.");
  EXPECT_EQ(failureOf([&] { store_.joinLobby(id, p[2]); }), "Lobby is closed.");
}

TEST_F(Lobbies, HeroSurvivalStartIsASinglePlayerMatch) {
  auto p = players(2);
  // An ffa for 2 is stored as a duel, so the two players meet the rule of exactly two heroes; as
  // ffa this start would be refused.
  const std::string id = lobby(p[0], {{"mode", "hero_survival"}, {"heroSurvivalMode", "ffa"}, {"maxPlayers", 2}});
  store_.joinLobby(id, p[1]);
  store_.updateLobbyMember(id, p[1], {{"heroTovekStarter", "bow"}});
  const json::object launch = store_.startLobby(id, "10.1.2.3:9000", p[0]);
  const json::object& match = launch.at("match").as_object();
  EXPECT_EQ(match.at("kind"), "singleplayer");
  EXPECT_EQ(match.at("singlePlayerMode"), "hero_survival");
  EXPECT_EQ(match.at("mapId"), "hero-survival");
  EXPECT_EQ(match.at("serverEndpoint"), "10.1.2.3:9000");
  const json::value& client = launch.at("launchTokens").at(1);
  // The lists run in participant order: the host on team 0 with the default wand, the joiner on
  // team 1 with his bow.
  EXPECT_EQ(client.at("matchTeams"), "0,1");
  EXPECT_EQ(client.at("matchHeroTovekStarters"), "wand,bow");
  EXPECT_EQ(client.at("singlePlayerMode"), "hero_survival");
}

TEST_F(Lobbies, DeletionUnnamesTheMemberInTheLobbyAndInItsLaunch) {
  auto p = players(2);
  const std::string id = lobby(p[0], {{"size", 1}});
  store_.joinLobby(id, p[1]);
  // Starting before the deletion copies the names into the match and the tokens, so there is more
  // than one place to clear.
  store_.startLobby(id, std::nullopt, p[0]);
  store_.deleteAccount(p[1], std::nullopt);

  // The member's entry stays in its place and only its name is replaced, so seats and the order of
  // members hold for the others.
  const json::array& members = store_.lobbies().requireView(id).at("members").as_array();
  EXPECT_EQ(members.at(0).at("displayName"), "Player0");
  EXPECT_EQ(members.at(1).at("displayName"), "Deleted player");
  // The host's launch answers the unnamed match copy; the deleted player's descriptor is unnamed
  // as stored.
  const json::object host = store_.lobbies().launchForUser(id, p[0]);
  const json::array& seats = host.at("match").at("participants").as_array();
  EXPECT_EQ(seats.at(0).at("displayName"), "Player0");
  EXPECT_EQ(seats.at(1).at("displayName"), "Deleted player");
  EXPECT_EQ(host.at("launchToken").at("displayName"), "Player0");
  // Reads the stored launch itself, since the host's answer holds no descriptor but his own.
  const records::LobbyLaunch* launch = store_.lobbies().findLaunch(id);
  ASSERT_NE(launch, nullptr);
  // The user id remains, so the descriptor still belongs to the same participant after the name is
  // gone.
  EXPECT_EQ(launch->launchTokens.at(1).at("userId"), json::value(p[1]));
  EXPECT_EQ(launch->launchTokens.at(1).at("displayName"), "Deleted player");
}

// Unlocks are checked again at the start, for all members, and are worked out from the matches
// stored at that moment.
TEST_F(Lobbies, TeamGameStartNeedsEveryMembersUnlock) {
  auto p = players(2);
  const std::string id = lobby(p[0], {{"size", 1}});
  store_.joinLobby(id, p[1]);
  // The joiner's unlock came from finished games; without them he may no longer play.
  std::vector<std::string> his;
  // Keys are collected first and erased afterwards, because erasing records while looping over the
  // same table could invalidate the loop. A match counts as his when its stored text holds his
  // user id.
  for (const auto& e : storedRecords(store_, "matches")) {
    if (Table<records::Match>::of(e).text().find(p[1]) != std::string::npos) his.push_back(e.key);
  }
  for (const auto& key : his) storedRecords(store_, "matches").erase(key);
  // The host still has his unlock, so the message is about the joiner although the host made the
  // call.
  EXPECT_EQ(failureOf([&] { store_.startLobby(id, std::nullopt, p[0]); }),
            "Reach campaign stage 4 by winning stage 3.");
  EXPECT_EQ(store_.lobbies().requireView(id).at("status"), "forming");
}

TEST_F(Lobbies, MissingRecords) {
  auto p = players(1);
  EXPECT_EQ(failureOf([&] { store_.lobbies().requireView("lobby_nope"); }), "Unknown lobby.");
  EXPECT_EQ(failureOf([&] { store_.joinLobby("lobby_nope", p[0]); }), "Unknown lobby.");
  const std::string id = lobby(p[0], {{"size", 1}});
  EXPECT_EQ(failureOf([&] { store_.joinLobby(id, "usr_nobody"); }), "Unknown user.");
  // The input is valid in every field, so the refusal can only come from looking up the host.
  EXPECT_EQ(failureOf([&] { store_.createLobbyUnchecked("usr_nobody", {{"name", "ok"}, {"size", 1}, {"mapId", "m"},
                                                                        {"privacy", "public"}}); }),
            "Unknown user.");
}


// A stored lobby is written back exactly as it stood, and answered with its known members in
// their usual order and the ones this code does not know after them: members it lacks stay out,
// a size given as text stays text. A completion changes its status in place and adds updatedAt
// after the rest.
TEST(LobbyRecords, StoredLobbiesAreAnsweredAndWrittenAsTheyStood) {
  // Its keys already stand in the order of the answer, so stored text and answer are the same.
  const std::string asMade =
      R"({"id":"l1","mode":"tovek","hostUserId":"u1","name":"Scrims","size":2,"mapId":"m",)"
      R"("privacy":"public","status":"forming","createdAt":"2027-01-01T00:00:00.000Z",)"
      R"("members":[{"userId":"u1","displayName":"Ann","team":0,"slot":0,"factionId":"tidescale",)"
      R"("heroTovekStarter":"wand","ready":true,"isHost":true}]})";
  const std::string heroRoom =
      R"({"id":"l2","mode":"hero_survival","heroSurvivalMode":"ffa","maxPlayers":4,"hostUserId":"u2",)"
      R"("name":"Run","size":"2","mapId":"hero-survival","privacy":"friends","status":"launched",)"
      R"("createdAt":"2027-01-01T00:00:00.000Z","members":[],"closedAt":"2027-01-02T00:00:00.000Z"})";
  struct Case {
    std::string stored;
    std::string answer;
  };
  // Text that needs escapes, beside and within runs of plain text of every length.
  const std::string escaped =
      R"({"id":"l4","name":"Say \"hi\" \u00fc\u0001 to everyone here\\","members":[{"userId":"u4",)"
      R"("displayName":"\u00c5sa \"A\"\u007f!"}]})";
  // The escaped text is parsed and serialized first, because the raw literal spells characters in
  // ways the serializer need not repeat. In the last row id moves from the end to the front and
  // note goes behind members; inside the member, userId moves ahead of x.
  std::vector<Case> cases = {
      {asMade, asMade},
      {heroRoom, heroRoom},
      {json::serialize(json::parse(escaped)), json::serialize(json::parse(escaped))},
      {R"({"name":"Bare","status":"open","note":{"kept":[1,2]},"members":[{"x":1,"userId":"u3"}],"id":"l3"})",
       R"({"id":"l3","name":"Bare","status":"open","members":[{"userId":"u3","x":1}],"note":{"kept":[1,2]}})"},
  };
  // Each character that needs an escape, at every place of a name's eight-byte runs.
  int n = 0;
  for (const std::string bad : {"\"", "\\", "\x01", "\x7f", "\xc3\xa9"}) {
    // Offsets 0, 3 and 7 lie in the first run of eight, 8 and 15 at the ends of the second, 16 and
    // 23 at the ends of the third.
    for (std::size_t at : {0, 3, 7, 8, 15, 16, 23}) {
      std::string name(24, 'x');
      // The last character is two bytes long, so the name grows to 25 bytes; placed at 7, it
      // straddles the border between two runs.
      name.replace(at, 1, bad);
      const std::string text = json::serialize(json::object{
          {"id", "e" + std::to_string(n++)}, {"name", name}, {"members", json::array()}});
      cases.push_back({text, text});
    }
  }
  TovekStore store(StoreOptions{.seed = false});
  LobbyStore& lobbies = store.lobbies();
  for (const Case& c : cases) {
    const json::value v = json::parse(c.stored);
    const std::string key(v.at("id").as_string());
    // Putting the record straight into the table goes round the creation checks, which would
    // refuse shapes such as a lobby without size or mapId.
    storedRecords(store, "lobbies").put(key, v);
    const records::Lobby& lobby = *lobbies.find(key);
    // These are string comparisons, so key order counts, unlike in comparisons of JSON values. The
    // record's own text, the appended view and the parsed view are three separate paths that must
    // agree.
    EXPECT_EQ(lobby.text(), c.stored);
    std::string view;
    appendLobbyView(view, lobby);
    EXPECT_EQ(view, c.answer);
    EXPECT_EQ(json::serialize(store.lobbies().requireView(key)), c.answer);
  }

  // The record's text was already read in the loop above, so this also shows that a change made
  // through edit reaches the next text().
  records::Lobby& bare = *lobbies.edit("l3");
  bare.status = "completed";
  bare.updatedAt = "2027-01-03T00:00:00.000Z";
  const std::string completed =
      R"({"name":"Bare","status":"completed","note":{"kept":[1,2]},"members":[{"x":1,"userId":"u3"}],)"
      R"("id":"l3","updatedAt":"2027-01-03T00:00:00.000Z"})";
  EXPECT_EQ(lobbies.find("l3")->text(), completed);
  // The answer names the known members in their usual order and the kept ones after them.
  EXPECT_EQ(json::serialize(lobbyView(*lobbies.find("l3"))),
            R"({"id":"l3","name":"Bare","status":"completed","members":[{"userId":"u3","x":1}],)"
            R"("updatedAt":"2027-01-03T00:00:00.000Z","note":{"kept":[1,2]}})");
  // A lobby's time is updatedAt when it has one and createdAt otherwise: l3 has only the first, l1
  // only the second.
  EXPECT_EQ(lobbyTimestamp(*lobbies.find("l3")), *parseTimestamp("2027-01-03T00:00:00.000Z"));
  EXPECT_EQ(lobbyTimestamp(*lobbies.find("l1")), *parseTimestamp("2027-01-01T00:00:00.000Z"));
}

}  // namespace
