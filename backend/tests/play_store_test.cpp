// Matches, launch tokens and custom lobbies on the store itself, with a fixed clock.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <boost/json.hpp>

#include "domain/factions.h"
#include "domain/launch_token.h"
#include "domain/lobby_rules.h"
#include "play_test_support.h"

using namespace tovek;
using namespace tovek::store;
using namespace tovek::testing;
namespace json = boost::json;

namespace {

// Checks how the store reserves matches, signs launch tokens and reads them back, and how a server
// endpoint gets its port. Fixture tests run on a store from PlayStoreTest whose clock is now_, so
// timestamps can be compared exactly with kPlayStart. A reservation answers the match and one
// launch token per participant, and the tests take both apart. Signatures are recomputed by
// referenceHmacHex, so signing is compared with a separate calculation. Refusals pass through
// failureOf, which turns a thrown ServiceError into its message; where a reservation is refused,
// the match count shows whether something was stored.
std::string text(const json::value& v, std::string_view key) {
  return std::string(v.at(key).as_string());
}

// Independent of the code under test: OpenSSL's one-shot HMAC, hex-encoded.
std::string referenceHmacHex(const std::string& key, const std::string& message) {
  // EVP_MAX_MD_SIZE has room for the largest OpenSSL digest. HMAC reports in len how many bytes it
  // filled, 32 for SHA-256, so the loop below runs to len and never reads the unfilled rest.
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(message.data()), message.size(), mac, &len);
  std::string out;
  // Two hex digits and the terminator that snprintf adds. "%02x" keeps a leading zero, so byte
  // 0x0a becomes "0a" and a SHA-256 digest gives 64 lower-case characters.
  char buf[3];
  for (unsigned int i = 0; i < len; ++i) {
    std::snprintf(buf, sizeof buf, "%02x", mac[i]);
    out += buf;
  }
  return out;
}

class Matches : public PlayStoreTest, public ::testing::Test {
 protected:
  // Creates the players first because the participants carry their generated ids. Their order
  // matters: Alice, listed first, gets token 0 and the host role, Bob token 1 and the client role.
  json::object twoPlayerLaunch() {
    alice_ = makePlayer(store_, "Alice");
    bob_ = makePlayer(store_, "Bob");
    return store_.reserveMatch(json::object{
        {"kind", "custom"},
        {"lobbyId", "lobby_x"},
        {"mapId", "forest-basin"},
        {"participants",
         json::array{json::object{{"userId", alice_}, {"displayName", "Alice"}, {"team", 0},
                                  {"factionId", "tidescale"}, {"heroTovekStarter", "dagger"}},
                     json::object{{"userId", bob_}, {"displayName", "Bob"}, {"team", 1},
                                  {"factionId", "undead"}}}}});
  }
  // Empty until twoPlayerLaunch has run, so a test must call it before using these ids.
  std::string alice_, bob_;
};

TEST_F(Matches, ReservationStoresTheMatchAndDescribesEveryParticipant) {
  const json::object launch = twoPlayerLaunch();
  const json::object& match = launch.at("match").as_object();
  const std::string matchId = text(match, "id");
  EXPECT_TRUE(matchId.starts_with("match_"));
  EXPECT_EQ(match.at("status"), "reserved");
  EXPECT_EQ(match.at("serverEndpoint"), "127.0.0.1:7777");
  EXPECT_EQ(match.at("createdAt"), json::value(formatTimestamp(kPlayStart)));
  EXPECT_FALSE(match.contains("queueId"));  // never set: absent, not null
  // Boost.JSON compares objects by members and ignores their order, so this proves equal content
  // between answer and stored record, not equal text.
  EXPECT_EQ(store_.matches().find(matchId)->toJson(), json::value(match));

  const json::array& tokens = launch.at("launchTokens").as_array();
  // ASSERT ends the test on a wrong count, because tokens[0] and tokens[1] are indexed below.
  ASSERT_EQ(tokens.size(), 2u);
  // The whole object is compared, so a member added to or dropped from the descriptor fails here.
  // The token is copied from the answer, since it depends on the generated match id. Expiry is six
  // hours, 21,600,000 ms, after kPlayStart. The match-wide strings list the participants in order:
  // teams "0,1" for Alice and Bob. The "dagger" asked for Alice comes back as "sword", and Bob,
  // who names no starter, gets "wand".
  const json::object expectedHost{
      {"token", tokens[0].at("token")},
      {"expiresAt", formatTimestamp(kPlayStart + 6LL * 3600 * 1000)},
      {"matchId", matchId},
      {"userId", alice_},
      {"displayName", "Alice"},
      {"role", "host"},
      {"team", 0},
      {"factionId", "tidescale"},
      {"matchFactions", "9,0"},
      {"matchTeams", "0,1"},
      {"heroTovekStarter", "sword"},
      {"matchHeroTovekStarters", "sword,wand"},
      {"serverEndpoint", "127.0.0.1:7777"},
      {"gameVersion", store_.release().at("gameVersion")},
      {"kind", "custom"},
      {"mapId", "forest-basin"}};
  EXPECT_EQ(tokens[0].as_object(), expectedHost);
  EXPECT_EQ(tokens[1].at("role"), "client");
  EXPECT_EQ(tokens[1].at("userId"), json::value(bob_));
  EXPECT_EQ(tokens[1].at("heroTovekStarter"), "wand");
  EXPECT_EQ(tokens[1].at("matchFactions"), "9,0");
  // A custom match has no single-player mode, and the member is left out instead of being sent as
  // null.
  EXPECT_FALSE(tokens[1].as_object().contains("singlePlayerMode"));
}

TEST_F(Matches, TokenIsSignedPayloadThatReadsBack) {
  const json::object launch = twoPlayerLaunch();
  const std::string token = text(launch.at("launchTokens").at(1), "token");
  // A token is the encoded payload, a dot and the signature. The base64url alphabet has no dot, so
  // the first one found is the divider.
  const auto dot = token.find('.');
  ASSERT_NE(dot, std::string::npos);
  const std::string payload = token.substr(0, dot);
  EXPECT_EQ(payload.find('='), std::string::npos);
  // The signature covers the encoded payload text, not the JSON inside it. Signing the decoded
  // JSON would give another digest.
  EXPECT_EQ(token.substr(dot + 1), referenceHmacHex(kTestLaunchSecret, payload));
  const std::string matchId = text(launch.at("match"), "id");
  const std::string exp = formatTimestamp(kPlayStart + 6LL * 3600 * 1000);
  // Compared as text, so the order matchId, userId, exp and the absence of spaces are fixed too. A
  // reordered payload would change the signature of every token.
  EXPECT_EQ(domain::base64UrlDecode(payload),
            R"({"matchId":")" + matchId + R"(","userId":")" + bob_ + R"(","exp":")" + exp + R"("})");
  EXPECT_EQ(store_.matches().readLaunchToken(token),
            (json::object{{"matchId", matchId}, {"userId", bob_}, {"exp", exp}}));
  // Expiry is the caller's concern: a token read long after still names its claims.
  now_ += 7LL * 24 * 3600 * 1000;
  EXPECT_TRUE(store_.matches().readLaunchToken(token).has_value());
}

TEST_F(Matches, AnyAlteredOrForeignTokenReadsAsNone) {
  const json::object launch = twoPlayerLaunch();
  const std::string token = text(launch.at("launchTokens").at(0), "token");
  const auto dot = token.find('.');
  const std::string signature = token.substr(dot + 1);
  const std::string matchId = text(launch.at("match"), "id");
  // Builds a token whose signature matches its payload, so a refusal must come from the checks on
  // the decoded content.
  auto signedWith = [&](const std::string& payloadJson) {
    const std::string p = domain::base64UrlEncode(payloadJson);
    return p + "." + referenceHmacHex(kTestLaunchSecret, p);
  };
  std::string upper = signature;
  // The cast to unsigned char is needed because toupper is undefined for negative values other
  // than EOF.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

  // The entries fall into two groups. In the first the signature doesn't match: Bob's id placed
  // under Alice's signature, a missing divider, a last hex digit cut off, upper-case hex for the
  // same digest, or another key. In the second the signature does match but the payload is no
  // object with non-empty matchId, userId and exp, or, as in "a*b", can't be decoded. Both groups
  // must read as none without throwing.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"other user, same signature",
       domain::base64UrlEncode(R"({"matchId":")" + matchId + R"(","userId":")" + bob_ +
                               R"(","exp":"2099-01-01T00:00:00.000Z"})") + "." + signature},
      {"empty", ""},
      {"no dot", token.substr(0, dot) + signature},
      {"signature cut", token.substr(0, token.size() - 1)},
      {"signature in upper case", token.substr(0, dot + 1) + upper},
      {"signed by another key",
       token.substr(0, dot + 1) + referenceHmacHex("another-key", token.substr(0, dot))},
      {"signed payload that is no JSON", signedWith("not json")},
      {"signed payload that is a list", signedWith(R"(["a"])")},
      {"signed payload without matchId", signedWith(R"({"userId":"u","exp":"x"})")},
      {"signed payload with empty exp", signedWith(R"({"matchId":"m","userId":"u","exp":""})")},
      {"signed payload outside the alphabet", "a*b." + referenceHmacHex(kTestLaunchSecret, "a*b")},
  };
  for (const auto& [label, candidate] : cases) {
    EXPECT_EQ(store_.matches().readLaunchToken(candidate), std::nullopt) << label;
  }
  // A signed payload with padding still reads (padding is optional when decoding).
  const std::string padded = domain::base64UrlEncode(R"({"matchId":"m","userId":"u","exp":"x"})") + "=";
  // The digest is taken over the payload with its "=", since the signature covers the text exactly
  // as it is sent.
  EXPECT_TRUE(
      store_.matches().readLaunchToken(padded + "." + referenceHmacHex(kTestLaunchSecret, padded)));
}

TEST_F(Matches, DescriptorRefusals) {
  const json::object launch = twoPlayerLaunch();
  const json::object& match = launch.at("match").as_object();
  // The match is real but this user is not among its participants, so no token may be made.
  EXPECT_EQ(failureOf([&] {
              store_.matches().createLaunchToken(match, "usr_stranger", json::value(""));
            }),
            "User is not in match.");
  // The count is taken before the refused reservation and compared after it: an unknown faction
  // must be noticed before the match is stored, or a match without tokens would remain.
  const std::size_t before = store_.matches().size();
  EXPECT_EQ(failureOf([&] {
              store_.reserveMatch(json::object{
                  {"kind", "custom"},
                  {"mapId", "m"},
                  {"participants", json::array{json::object{{"userId", alice_}, {"team", 0},
                                                            {"factionId", "no-such-faction"}}}}});
            }),
            "Invalid faction: no-such-faction");
  EXPECT_EQ(store_.matches().size(), before);
}

TEST(MatchesWithoutSecret, NoTokenIsEverIssued) {
  // An unset secret and an empty one must behave alike: both count as having no secret.
  for (std::optional<std::string> secret : {std::optional<std::string>(), std::optional<std::string>("")}) {
    TovekStore store(StoreOptions{false, nullptr, secret});
    const std::string player = makePlayer(store, "Solo");
    const std::string message = failureOf([&] { store.reserveSinglePlayerMatch(player, {}); });
    EXPECT_NE(message.find("launch token secret"), std::string::npos) << message;
    // The missing secret must stop the reservation before a match is left in the table.
    EXPECT_EQ(store.matches().size(), 0u);
    // Nor does any token read, not even one signed with an empty key.
    const std::string p = domain::base64UrlEncode(R"({"matchId":"m","userId":"u","exp":"x"})");
    EXPECT_EQ(store.matches().readLaunchToken(p + "." + referenceHmacHex("", p)), std::nullopt);
  }
}

class SinglePlayer : public PlayStoreTest, public ::testing::Test {
 protected:
  // Base classes are constructed before members, so store_ already exists when this initialiser
  // creates the player.
  std::string player_ = makePlayer(store_, "Solo");
};

TEST_F(SinglePlayer, EmptyRequestGivesCampaignAgainstUndead) {
  const json::object launch = store_.reserveSinglePlayerMatch(player_, {});
  const json::object& match = launch.at("match").as_object();
  EXPECT_EQ(match.at("kind"), "singleplayer");
  EXPECT_EQ(match.at("singlePlayerMode"), "campaign");
  EXPECT_EQ(match.at("mapId"), "singleplayer-campaign");
  EXPECT_EQ(match.at("serverEndpoint"), "127.0.0.1:7777");
  const json::array& participants = match.at("participants").as_array();
  ASSERT_EQ(participants.size(), 2u);
  EXPECT_EQ(participants[0], (json::object{{"userId", player_}, {"displayName", "Solo"}, {"team", 0},
                                          {"factionId", store_.firstAccessibleFactionId(player_)}}));
  // The opponent is an ordinary participant whose id is the player's id behind a fixed prefix.
  // That keeps it distinct per player, and it receives a client token of its own below.
  EXPECT_EQ(participants[1], (json::object{{"userId", "singleplayer-ai-" + player_},
                                          {"displayName", "AI " + domain::factionName("undead")},
                                          {"team", 1},
                                          {"factionId", "undead"}}));
  const json::array& tokens = launch.at("launchTokens").as_array();
  ASSERT_EQ(tokens.size(), 2u);
  EXPECT_EQ(tokens[0].at("role"), "host");
  EXPECT_EQ(tokens[1].at("role"), "client");
  EXPECT_EQ(tokens[1].at("userId"), json::value("singleplayer-ai-" + player_));
  EXPECT_EQ(tokens[0].at("singlePlayerMode"), "campaign");
}

TEST_F(SinglePlayer, FactionAndModeInputs) {
  // Asked from the store instead of written out, because the default is the first faction this
  // player can reach.
  const std::string fallback = store_.firstAccessibleFactionId(player_);
  struct Case {
    const char* label;
    json::object input;
    const char* mode;
    const char* map;
    std::string player;
    const char* enemy;
  };
  // Input that can't be used falls back instead of failing: index 7 gives the player's default
  // faction and mode "arcade" gives the campaign with its map. Index 4 means the same as number or
  // text. The extra roundsToWin must not reach the match.
  const std::vector<Case> cases = {
      {"index 4 as number", {{"playerFactionId", 4}}, "campaign", "singleplayer-campaign", "western-kingdoms", "undead"},
      {"index 4 as text", {{"playerFactionId", "4"}}, "campaign", "singleplayer-campaign", "western-kingdoms", "undead"},
      {"retired index 7", {{"playerFactionId", 7}}, "campaign", "singleplayer-campaign", fallback, "undead"},
      {"hero survival", {{"mode", "hero_survival"}}, "hero_survival", "hero-survival", fallback, "undead"},
      {"unknown mode, enemy by id, extra member",
       {{"mode", "arcade"}, {"enemyFactionId", "tidescale"}, {"roundsToWin", 5}},
       "campaign", "singleplayer-campaign", fallback, "tidescale"},
  };
  // The same player reserves again in each round, so an earlier single-player reservation must not
  // block a later one.
  for (const Case& c : cases) {
    const json::object match = store_.reserveSinglePlayerMatch(player_, c.input).at("match").as_object();
    EXPECT_EQ(match.at("singlePlayerMode"), c.mode) << c.label;
    EXPECT_EQ(match.at("mapId"), c.map) << c.label;
    EXPECT_EQ(match.at("participants").at(0).at("factionId"), json::value(c.player)) << c.label;
    EXPECT_EQ(match.at("participants").at(1).at("factionId"), c.enemy) << c.label;
    EXPECT_FALSE(match.contains("roundsToWin")) << c.label;
  }
}

TEST_F(SinglePlayer, RefusesUnknownUsersAndFactionsOutOfReach) {
  EXPECT_EQ(failureOf([&] { store_.reserveSinglePlayerMatch("usr_nobody", {}); }), "Unknown user.");
  const auto accessible = store_.accessibleFactionIdsForUser(player_);
  std::string locked;
  // Picks the first launchable faction outside the player's reach. The refusal then comes from
  // access and not from an unknown id.
  for (const auto* f : domain::launchableGameFactions()) {
    if (std::find(accessible.begin(), accessible.end(), f->id) == accessible.end()) {
      locked = std::string(f->id);
      break;
    }
  }
  // Without a locked faction the refusal below would have nothing to act on, so the test stops
  // here.
  ASSERT_FALSE(locked.empty());
  const std::size_t before = store_.matches().size();
  EXPECT_EQ(failureOf([&] { store_.reserveSinglePlayerMatch(player_, {{"playerFactionId", locked}}); }),
            "Faction is not owned or currently free.");
  EXPECT_EQ(store_.matches().size(), before);
}

TEST(ServerEndpoint, PortIsAddedOnlyWhenMissing) {
  // A port counts as present when digits follow the colon. Otherwise ":7777" is appended to the
  // input as it stands: "host:12a" becomes "host:12a:7777", and a trailing colon is kept, giving
  // two in a row.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"relay.example.net:443", "relay.example.net:443"},
      {"10.0.0.5:7777", "10.0.0.5:7777"},
      {"relay.example.net", "relay.example.net:7777"},
      {"relay.example.net:", "relay.example.net::7777"},
      {"host:12a", "host:12a:7777"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(domain::normalizeServerEndpoint(in), out) << in;
}

}  // namespace
