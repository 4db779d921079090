// The pure rules of the launches: argument records, starter and count rules, masking, endpoint
// split and the single-player normalisation.
#include "launch/launch_args.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "launch/multiplayer.h"
#include "launch/singleplayer.h"

using namespace tovek::launcher;
namespace json = boost::json;

namespace {

// The sample holds just part of the record: `matchTeams`, `heroTovekStarter`,
// `matchHeroTovekStarters` and `reportUrl` are left out, so the tests can look at their defaults.
// Each call parses afresh, so a test may change its copy freely.
json::value full_launch_args() {
  return json::parse(R"({"mode":"tovek","role":"client","matchId":"match_1","authToken":"tok",
    "server":"10.0.0.5:7777","team":"1","faction":"ironclad","matchFactions":"9,2",
    "displayName":"Ada"})");
}

}  // namespace

TEST(LaunchArgsDecoding, DefaultsFillOptionalFieldsAndUnknownFieldsAreIgnored) {
  auto v = full_launch_args();
  v.as_object()["somethingElse"] = 5;
  auto a = decode_launch_args(v);
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(a->matchTeams, "");
  // This default is a real starter name, while the other fields left out here become empty text.
  EXPECT_EQ(a->heroTovekStarter, "wand");
  EXPECT_EQ(a->matchHeroTovekStarters, "");
  EXPECT_EQ(a->reportUrl, "");
  EXPECT_EQ(a->faction, "ironclad");

  // Three fields are enough for a single-player record. The match id and the token, which the
  // multiplayer sample supplies, fall back to empty text here.
  auto sp = decode_singleplayer_launch_args(
      json::parse(R"({"playerFaction":"3","enemyFaction":"0","displayName":"Ada"})"));
  ASSERT_TRUE(sp) << sp.error();
  EXPECT_EQ(sp->matchId, "");
  EXPECT_EQ(sp->authToken, "");
  EXPECT_EQ(sp->mode, "campaign");
  EXPECT_EQ(sp->rounds, "13");
  EXPECT_EQ(sp->reportUrl, "");
}

TEST(LaunchArgsDecoding, MissingOrMistypedFieldsAreNamed) {
  auto missing = full_launch_args();
  missing.as_object().erase("displayName");
  auto a = decode_launch_args(missing);
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error(), "missing field `displayName`");

  // Numbers travel as text; a number, or null for a defaulted field, is a type error.
  for (const char* field : {"team", "reportUrl"}) {
    // A new copy for each round keeps exactly one field wrong, so the error can only be about that
    // field.
    auto wrong = full_launch_args();
    // `field` is a `const char*`; wrapping the literal in `std::string` compares the text instead
    // of two pointers. `team` gets the number 2 and `reportUrl` gets null.
    wrong.as_object()[field] = field == std::string("team") ? json::value(2) : json::value(nullptr);
    auto r = decode_launch_args(wrong);
    ASSERT_FALSE(r) << field;
    // Just the field name in backquotes is checked, so the rest of the message may be reworded
    // without breaking this test.
    EXPECT_NE(r.error().find(std::string("`") + field + "`"), std::string::npos) << r.error();
  }

  // A NUL would cut the value on the game's command line: refused, not cut.
  auto cut = full_launch_args();
  // The length 9 counts `match_1` (7), the NUL and the `x`. Without it the string constructor
  // would stop at the NUL and the value would be an ordinary `match_1`.
  cut.as_object()["matchId"] = json::string(std::string("match_1\0x", 9));
  auto refusedCut = decode_launch_args(cut);
  ASSERT_FALSE(refusedCut);
  EXPECT_EQ(refusedCut.error(), "invalid value for field `matchId`: it holds a NUL character");
  // The same rule reached through JSON text: the parser turns the escape into a real NUL inside
  // the string.
  auto spCut = decode_singleplayer_launch_args(json::parse(
      R"({"matchId":"m\u0000x","playerFaction":"3","enemyFaction":"4","displayName":"A"})"));
  ASSERT_FALSE(spCut);
  EXPECT_EQ(spCut.error(), "invalid value for field `matchId`: it holds a NUL character");

  EXPECT_FALSE(decode_launch_args(json::value("not an object")));
  auto sp =
      decode_singleplayer_launch_args(json::parse(R"({"playerFaction":"3","displayName":"A"})"));
  ASSERT_FALSE(sp);
  EXPECT_EQ(sp.error(), "missing field `enemyFaction`");
}

TEST(HeroStarters, SingleStarterAndListRules) {
  // Blanks around the word and its letter case do not matter, and several words map to one
  // starter. Empty or blank text gives `wand`, the same value the decoder uses as its default.
  const std::pair<const char*, const char*> singles[] = {
      {"  SwordsMan ", "sword"}, {"melee", "sword"}, {"DAGGER", "sword"}, {"BOW", "bow"},
      {"Wand", "wand"},          {"staff", "wand"},  {"", "wand"},        {" \t ", "wand"}};
  for (const auto& [in, out] : singles) EXPECT_EQ(normalize_hero_tovek_starter(in), out) << in;

  struct ListCase {
    const char* list;
    const char* fallback;
    const char* expected;
  };
  // Empty and blank entries are dropped and the others go through the single-starter rules, so
  // `Bow,,DAGGER,staff` gives `bow,sword,wand`. The fallback counts only when no entry is left,
  // and it is normalised too: an empty list with `melee` gives `sword`.
  const ListCase lists[] = {{"Bow,,DAGGER,staff", "wand", "bow,sword,wand"},
                            {"", "melee", "sword"},
                            {",,", "dagger", "sword"},
                            {", bow ,", "wand", "bow"},
                            {" , ", "Bow", "bow"}};
  for (const auto& c : lists) {
    EXPECT_EQ(normalize_hero_tovek_starter_list(c.list, c.fallback), c.expected) << c.list;
  }

  // Non-blank entries are counted, with a minimum of one: `9,,2,4` has three, while an empty list
  // and one made of blanks and a comma still give 1.
  const std::pair<const char*, unsigned> counts[] = {
      {"9,,2,4", 3}, {"9,2", 2}, {"", 1}, {" , ", 1}, {"7", 1}};
  for (const auto& [list, n] : counts) EXPECT_EQ(hero_survival_player_count(list), n) << list;
}

TEST(RedactLaunchArgs, MasksOnlyTheValueAfterAuthToken) {
  using Args = std::vector<std::string>;
  // An item is masked when the input item before it is exactly `-authToken`, in that letter case.
  // The test is on the input, not on the masked output: in `-authToken -authToken v` the second
  // item is masked as a value and still causes `v` to be masked. A flag at the end has nothing to
  // mask.
  const std::pair<Args, Args> cases[] = {
      {{"-client", "-authToken", "s3cret", "-team", "1"},
       {"-client", "-authToken", "<redacted>", "-team", "1"}},
      {{"-matchId", "m", "-authToken"}, {"-matchId", "m", "-authToken"}},
      {{"-reportUrl", "https://x", "-authtoken", "v"},
       {"-reportUrl", "https://x", "-authtoken", "v"}},
      // A value reading "-authToken" (a match id) right before the flag leaves no token visible.
      {{"-authToken", "-authToken", "v"}, {"-authToken", "<redacted>", "<redacted>"}},
      {{"-matchId", "-authToken", "-authToken", "s3cret", "-team", "1"},
       {"-matchId", "-authToken", "<redacted>", "<redacted>", "-team", "1"}},
      {{"-authToken", "a", "-authToken", "b"},
       {"-authToken", "<redacted>", "-authToken", "<redacted>"}},
  };
  for (const auto& [in, out] : cases) {
    const Args copy = in;
    EXPECT_EQ(redact_launch_args(in), out);
    EXPECT_EQ(in, copy);
  }
  // Items are joined with one space and without quoting, so the empty item shows up as two spaces
  // in a row.
  EXPECT_EQ(join_args({"-a", "", "b"}), "-a  b");
}

TEST(GameEndpoint, SplitsAtTheLastColon) {
  struct Case {
    const char* server;
    const char* host;
    const char* port;
    bool relay;
  };
  // Without a colon the port becomes 7777, but a trailing colon gives an empty port, not the
  // default. Cutting at the last colon keeps `[::1]` whole. The port stays text and is not
  // checked, so `abc` passes through, and `0443` does not count as the relay port although its
  // number equals 443.
  const Case cases[] = {{"10.0.0.5:7777", "10.0.0.5", "7777", false},
                        {"10.0.0.5", "10.0.0.5", "7777", false},
                        {"relay.example.test:443", "relay.example.test", "443", true},
                        {"relay.example.test:0443", "relay.example.test", "0443", false},
                        {"[::1]:9000", "[::1]", "9000", false},
                        {"host:", "host", "", false},
                        {"host:abc", "host", "abc", false}};
  for (const auto& c : cases) {
    const auto e = split_game_endpoint(c.server);
    EXPECT_EQ(e.host, c.host) << c.server;
    EXPECT_EQ(e.port, c.port) << c.server;
    EXPECT_EQ(e.secure_relay, c.relay) << c.server;
  }
}

TEST(SinglePlayerNormalisation, Table) {
  struct Case {
    const char* player;
    const char* enemy;
    const char* mode;
    const char* rounds;
    const char* factions;  // expected "-factions" value
    const char* expected_mode;
    const char* expected_rounds;
  };
  // Factions are trimmed and held within 0 to 99; text that is no number gives 9 for the player
  // and 0 for the enemy. The tutorial forces player faction 2. Rounds are held within 1 to 99, and
  // unreadable ones become 13, or 2 in the tutorial. Modes ignore case and outer blanks, `waves`
  // and `training` are aliases, and an unknown mode becomes `campaign`. 4294967303 is 2^32 + 7, so
  // a value that wrapped at 32 bits would show up as 7 instead of 13.
  const Case cases[] = {
      {"12", "0", "Campaign", "13", "12,0", "campaign", "13"},
      {"12", "0", "tutorial", "13", "2,0", "tutorial", "13"},
      {"5", "1", "tutorial", "abc", "2,1", "tutorial", "2"},
      {"5", "1", "holdout", "abc", "5,1", "holdout", "13"},
      {"5", "1", "campaign", "0", "5,1", "campaign", "1"},
      {"5", "1", "campaign", "-5", "5,1", "campaign", "1"},
      {"5", "1", "campaign", "250", "5,1", "campaign", "99"},
      {"5", "1", "campaign", "+7", "5,1", "campaign", "7"},
      {"5", "1", "campaign", " 7 ", "5,1", "campaign", "7"},
      {"5", "1", "campaign", "", "5,1", "campaign", "13"},
      {"5", "1", "campaign", "4294967303", "5,1", "campaign", "13"},  // beyond 32 bits
      {"5", "1", "campaign", "+-7", "5,1", "campaign", "13"},
      {"-3", "1", "campaign", "13", "0,1", "campaign", "13"},
      {"100", "1", "campaign", "13", "99,1", "campaign", "13"},
      {"", "1", "campaign", "13", "9,1", "campaign", "13"},
      {"x", "1", "campaign", "13", "9,1", "campaign", "13"},
      {" 4 ", "-8", "campaign", "13", "4,0", "campaign", "13"},
      {"4", "y", "campaign", "13", "4,0", "campaign", "13"},
      {"4", "120", "campaign", "13", "4,99", "campaign", "13"},
      {"4", "1", "waves", "13", "4,1", "holdout", "13"},
      {"4", "1", "TRAINING", "13", "2,1", "tutorial", "13"},
      {"4", "1", " Assault ", "13", "4,1", "assault", "13"},
      {"4", "1", "hero_survival", "13", "4,1", "campaign", "13"},
      {"4", "1", "", "13", "4,1", "campaign", "13"},
  };
  for (const auto& c : cases) {
    // The fields are filled by position: match id, token, player faction, enemy faction, name,
    // mode, rounds, report URL. Reordering the struct would silently mix up these strings.
    SinglePlayerLaunchArgs a{"", "", c.player, c.enemy, "Ada", c.mode, c.rounds, ""};
    const auto args = singleplayer_game_args(a, "/logs/tovek-singleplayer-campaign.log");
    // Takes the part after the comma, `12,0` giving `0`, so each row also demands that
    // `-enemyFaction` agrees with the second half of `-factions`.
    const std::string enemy = std::string(c.factions).substr(std::string(c.factions).find(',') + 1);
    // The whole vector is compared, so order counts and so does absence: with empty match id,
    // token and report URL, none of their pairs may appear, and the player id becomes
    // `singleplayer`.
    const std::vector<std::string> expected = {"-singleplayer",
                                               "-singleplayerMode",
                                               c.expected_mode,
                                               "-factions",
                                               c.factions,
                                               "-enemyFaction",
                                               enemy,
                                               "-singlePlayerRounds",
                                               c.expected_rounds,
                                               "-playerID",
                                               "singleplayer",
                                               "-displayName",
                                               "Ada",
                                               "-logFile",
                                               "/logs/tovek-singleplayer-campaign.log",
                                               "-screen-fullscreen",
                                               "1"};
    EXPECT_EQ(args, expected) << c.player << " / " << c.enemy << " / " << c.mode << " / "
                              << c.rounds;
  }
}

TEST(SinglePlayerNormalisation, OptionalPairsAndPlayerId) {
  SinglePlayerLaunchArgs a{" match_7 ", "  ", "4", "1", "Ada", "campaign", "13", "https://api/x"};
  const auto args = singleplayer_game_args(a, "L");
  // Items 0 to 9 run from `-singleplayer` up to the `-playerID` flag, so the tail starts with that
  // flag's value, here the match id. The check of `args[9]` below ties the offset to the flag.
  const std::vector<std::string> tail(args.begin() + 10, args.end());
  // The match id keeps its blanks; a blank token adds no pair.
  EXPECT_EQ(tail, (std::vector<std::string>{" match_7 ", "-displayName", "Ada", "-logFile", "L",
                                            "-screen-fullscreen", "1", "-matchId", " match_7 ",
                                            "-reportUrl", "https://api/x"}));
  EXPECT_EQ(args[9], "-playerID");
}
