// The worst numbers and texts a client can send, through every route that stores client numbers
// or text: each is refused with a clear 400 or stored as something every later answer and every
// later start can read. The service is restarted both ways (journal replayed, row folded) and
// every view that shows the values is read back.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <fstream>
#include <sstream>

#include "domain/accounts.h"
#include "domain/errors.h"
#include "seeded_service.h"

using namespace tovek::testing;
namespace json = boost::json;

namespace {

// The whole text is compared, so a change of wording in the service fails the checks that use it.
// It answers a body holding a number beyond the largest double, about 1.8e308: 1e309 is refused
// while 1e308 still fits.
constexpr const char* kOutOfRange = "Invalid JSON body: a number is out of range.";

// Numbers as written in a body, finite and not.
const std::vector<std::string> kNumbers = {
    "1e309",
    "-1e309",
    "1e308",
    "-1e308",
    "18446744073709551616",
    "18446744073709551615",
    "-9223372036854775809",
    "1e-400",
    "4.9e-324",
    "-0.0",
    "123456789012345678901234567890",
};
// Compares the written text and does not parse it, so a new overflowing entry in kNumbers has to
// be named here too. 1e-400 counts as finite: it is too small for a double and becomes zero, not
// infinity.
bool finite(const std::string& n) { return n != "1e309" && n != "-1e309"; }

// Every view that shows what the routes below store; each must answer 200 with valid JSON.
void readEverything(SeededService& s, const std::string& lobbyId, const std::string& matchId) {
  // The second value is the index of the player whose token is sent, or -1 for a request without
  // one. Player 1 is the addressee of the friend request, so the service must be seeded with at
  // least two players.
  const std::vector<std::pair<std::string, int>> views = {
      {"/lobbies", -1},
      {"/lobbies/" + lobbyId, -1},
      {"/matches", -1},
      {"/matches/" + matchId, -1},
      {"/me/profile", 0},
      {"/me/progression", 0},
      {"/friends", 1},
      {"/users/search?q=", 0},
      {"/chat/threads", 1},
      {"/chat/threads/thread_global/messages", 1},
      {"/single-player/matches/history", -1},
      {"/single-player/ladders", -1},
      {"/ranked/ladders/ranked_1v1_solo", -1},
      {"/ranked/players/search?q=", -1},
      {"/ranked/session", 0},
  };
  for (const auto& [path, player] : views) {
    // The index -1 never reaches s[player]: the conditional evaluates that side only for 0 and
    // above.
    const auto r = s.call("GET", path, nullptr, player < 0 ? "" : s[player].token);
    EXPECT_EQ(r.status, 200) << path << ": " << r.body.substr(0, 300);
    // A 200 alone would not show that a stored value was written out properly, so the body has to
    // parse as well. The failure text is cut to 300 characters because a list can be long.
    EXPECT_NO_THROW(r.json()) << path << ": " << r.body.substr(0, 300);
  }
}

// Everything is stored first and only then read back, so one bad value anywhere shows up in the
// views at the end. The ids of a lobby and a match are carried out of their loops for that
// purpose.
TEST(ApiEdgeValues, WorstNumbersAndTextsAreRefusedOrStoredLoadably) {
  SeededService s({"Edge", "Friend"});
  const std::string a = s[0].token;

  // --- profile --------------------------------------------------------------------------------
  for (const auto& n : kNumbers) {
    // The number is spliced into the body as text. Built through json::object it would first
    // become a C++ number, and forms such as 1e309 or -9223372036854775809 would not arrive as
    // written.
    const auto avatar = s.raw("PATCH", "/me/profile", R"({"avatarUrl":)" + n + "}", a);
    EXPECT_EQ(avatar.status, 400) << n;
    // Both refusals are 400 but come from different rules: a finite number is read and then
    // refused as an avatar, while an overflowing one already fails the reading of the body.
    EXPECT_EQ(errorOf(avatar),
              finite(n) ? std::string(tovek::domain::kInvalidAvatarUrl) : kOutOfRange)
        << n;
    const auto name = s.raw("PATCH", "/me/profile", R"({"displayName":)" + n + "}", a);
    EXPECT_EQ(name.status, 400) << n;
  }
  // 999,900 characters, and 999,918 bytes with the JSON around them, which stays under the body
  // limit of 1,048,576. The name rule is therefore what acts here, not the size rule.
  const std::string longName(1000 * 1000 - 100, 'n');
  ASSERT_EQ(s.call("PATCH", "/me/profile", json::object{{"displayName", longName}}, a).status, 200);
  // A name that is too long is cut to its first 40 characters and not refused, unlike a lobby name
  // further down.
  EXPECT_EQ(s.call("GET", "/me/profile", nullptr, a).json().at("displayName"),
            json::value(std::string(40, 'n')));
  // In the raw literal the escapes travel as escapes and the service has to decode them: a NUL, a
  // line separator, a surrogate pair that becomes one character, a quote and a backslash. This
  // replaces the long name and is the value compared after both restarts.
  ASSERT_EQ(s.raw("PATCH", "/me/profile",
                  R"({"displayName":"\u0000\u2028\ud83d\ude00 name \"\\ </script>"})", a)
                .status,
            200);

  // --- lobbies --------------------------------------------------------------------------------
  std::string lobbyId;
  for (const auto& n : kNumbers) {
    const std::string body =
        R"({"name":"Edge room","size":1,"mapId":"hero-survival",)"
        R"("privacy":"public","mode":"hero_survival","heroSurvivalMode":"ffa",)"
        R"("maxPlayers":)" +
        n + "}";
    const auto r = s.raw("POST", "/lobbies", body, a);
    if (!finite(n)) {
      EXPECT_EQ(r.status, 400) << n;
      EXPECT_EQ(errorOf(r), kOutOfRange) << n;
      continue;
    }
    ASSERT_EQ(r.status, 200) << n << ": " << r.body;
    const json::value lobby = r.json();
    // No entry lies between 2 and 6, so two outcomes are enough below: 18446744073709551615 gives
    // 6, while -1e308, -0.0 and 1e-400 (read as 0) give 2. An entry such as 4 would need the full
    // rule.
    const double wanted = std::strtod(n.c_str(), nullptr);
    // Seats follow the rule for any finite number: the greater of 2 and the smaller of 6 and it.
    const std::int64_t seats = wanted >= 6 ? 6 : 2;
    EXPECT_EQ(lobby.at("maxPlayers"), seats) << n;
    // Each accepted lobby overwrites the id, so the last finite entry's lobby is the one patched
    // and viewed later.
    lobbyId = std::string(lobby.at("id").as_string());
  }
  for (const auto& n : kNumbers) {
    // Where maxPlayers is brought into range, size is refused for every entry, finite or not.
    const auto size =
        s.raw("POST", "/lobbies",
              R"({"name":"Sized","mapId":"m","privacy":"public","size":)" + n + "}", a);
    EXPECT_EQ(size.status, 400) << n;
    // One number goes into four fields at once. Either answer is accepted, since the point is that
    // whatever was stored can still be read by the views later; only the overflowing entries have
    // a fixed error text.
    const auto member = s.raw(
        "PATCH", "/lobbies/" + lobbyId + "/members/me",
        R"({"team":)" + n + R"(,"slot":)" + n + R"(,"factionId":)" + n + R"(,"ready":)" + n + "}",
        a);
    EXPECT_TRUE(member.status == 200 || member.status == 400) << n << ": " << member.body;
    if (!finite(n)) {
      EXPECT_EQ(errorOf(member), kOutOfRange);
    }
  }
  // 65 characters is one over the limit, the shortest name that must be refused.
  const auto longLobby = s.call(
      "POST", "/lobbies",
      json::object{
          {"name", std::string(65, 'x')}, {"size", 1}, {"mapId", "m"}, {"privacy", "public"}},
      a);
  EXPECT_EQ(longLobby.status, 400);
  EXPECT_EQ(errorOf(longLobby), "name must be at most 64 characters.");

  // --- chat and friends -----------------------------------------------------------------------
  for (const auto& n : kNumbers) {
    const auto sent =
        s.raw("POST", "/chat/threads/thread_global/messages", R"({"body":)" + n + "}", a);
    EXPECT_EQ(sent.status, 400) << n;
    const auto request = s.raw("POST", "/friends", R"({"addresseeId":)" + n + "}", a);
    // Integer division keeps the first digit, so 400 and 404 both pass: the request must fail as
    // the client's mistake, whichever code is chosen.
    EXPECT_EQ(request.status / 100, 4) << n << ": " << request.body;
  }
  ASSERT_EQ(s.raw("POST", "/chat/threads/thread_global/messages",
                  R"({"body":"\u0000 \ud83d\ude00 \u2028 end"})", a)
                .status,
            200);
  // Leaves a request addressed to player 1, the player whose /friends view is read at the end.
  const auto request = s.call("POST", "/friends", json::object{{"addresseeId", s[1].id}}, a);
  ASSERT_EQ(request.status, 200) << request.body;

  // --- a single-player match and its report ---------------------------------------------------
  std::string matchId;
  for (const auto& n : kNumbers) {
    // Finite numbers are accepted in both fields, however large, so each one yields a match to
    // report on; the overflowing ones stop here and never reach the report.
    const auto reserved = s.raw("POST", "/single-player/matches",
                                R"({"roundsToWin":)" + n + R"(,"factionId":)" + n + "}", a);
    if (!finite(n)) {
      EXPECT_EQ(errorOf(reserved), kOutOfRange) << n;
      continue;
    }
    ASSERT_EQ(reserved.status, 200) << n << ": " << reserved.body;
    const json::value launch = reserved.json();
    matchId = std::string(launch.at("match").at("id").as_string());
    // The report is sent with this launch token and not with the player's session token.
    const std::string host(launch.at("launchTokens").at(0).at("token").as_string());
    // The match id stands in the body as well as in the path, and the second player is named by a
    // fixed prefix plus the player's own id. The number goes into the score, the totals and the
    // round.
    const std::string report =
        R"({"schemaVersion":1,"matchId":")" + matchId +
        R"(","winnerTeam":0,"finalScore":{"team0":)" + n + R"(},"players":[{"userId":")" + s[0].id +
        R"(","team":0,"totals":{"kills":)" + n + R"(,"heroLevel":)" + n +
        R"(,"heroBossesDefeated":)" + n + R"(}},{"userId":"singleplayer-ai-)" + s[0].id +
        R"(","team":1}],"rounds":[{"round":)" + n + R"(,"winnerTeam":0}]})";
    const auto answered =
        s.raw("POST", "/game-server/matches/" + matchId + "/report", report, host);
    EXPECT_TRUE(answered.status == 200 || answered.status == 400) << n << ": " << answered.body;
  }
  // The loop above skips overflowing numbers before any report is sent, so a match reserved with
  // an empty body is needed to test one inside a report.
  const auto own = s.raw("POST", "/single-player/matches", "{}", a);
  ASSERT_EQ(own.status, 200);
  const json::value ownLaunch = own.json();
  const std::string ownId(ownLaunch.at("match").at("id").as_string());
  const auto infinite =
      s.raw("POST", "/game-server/matches/" + ownId + "/report",
            R"({"schemaVersion":1,"matchId":")" + ownId +
                R"(","winnerTeam":0,"finalScore":{"team0":1e309}})",
            std::string(ownLaunch.at("launchTokens").at(0).at("token").as_string()));
  EXPECT_EQ(infinite.status, 400);
  EXPECT_EQ(errorOf(infinite), kOutOfRange);

  // Match events, ranked queueing and direct messages take client values too.
  const std::string ownHost(ownLaunch.at("launchTokens").at(0).at("token").as_string());
  for (const auto& n : kNumbers) {
    const auto events = s.raw("POST", "/game-server/matches/" + ownId + "/events",
                              R"({"status":"running","winnerTeam":)" + n + "}", ownHost);
    EXPECT_TRUE(events.status == 200 || events.status == 400) << n << ": " << events.body;
    const auto queued =
        s.raw("POST", "/ranked/queues/ranked_1v1_solo/join", R"({"userIds":[)" + n + "]}", a);
    EXPECT_TRUE(queued.status == 200 || queued.status == 400) << n << ": " << queued.body;
    // A join that was accepted would otherwise still hold the player in the queue on the next
    // pass. The status is not checked, because after a refused join there may be nothing to leave.
    s.call("POST", "/ranked/queue/leave", nullptr, a);
    const auto dm = s.raw("POST", "/chat/threads/dm", R"({"userId":)" + n + "}", a);
    EXPECT_EQ(dm.status / 100, 4) << n << ": " << dm.body;
  }

  // matchId is the match of the last finite entry, the one that was sent the largest report values
  // last, and not ownId.
  readEverything(s, lobbyId, matchId);
  s.restart(false);  // the journal replayed
  readEverything(s, lobbyId, matchId);
  s.restart(true);  // the journal folded into the row
  readEverything(s, lobbyId, matchId);
  // The token was copied before the restarts, so the session must have survived them too. The NUL
  // is built separately because a string literal converted to std::string ends at its first NUL.
  EXPECT_EQ(s.call("GET", "/me/profile", nullptr, a).json().at("displayName"),
            json::value(std::string(1, '\0') + "\u2028\U0001F600 name \"\\ </script>"));
}

TEST(ApiEdgeValues, AvatarAddressesAreWebAddressesOfBoundedLength) {
  SeededService s({"Pic"});
  struct Case {
    json::value avatar;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {json::value("https://cdn.example.org/a.png"), true},
      {json::value("HTTP://cdn.example.org/a.png"), true},
      {json::value("https://cdn.example.org/" + std::string(2048 - 24, 'a')), true},
      {json::value("https://cdn.example.org/" + std::string(2048 - 23, 'a')), false},
      {json::value("javascript:alert(1)"), false},
      {json::value("data:image/png;base64,AAAA"), false},
      {json::value("file:///etc/passwd"), false},
      {json::value("//cdn.example.org/a.png"), false},
      {json::value("https://"), false},
      {json::value("not a url"), false},
      {json::value(json::object{{"url", "https://x.org"}}), false},
      {json::value(true), false},
  };
  for (const auto& c : cases) {
    const auto r =
        s.call("PATCH", "/me/profile", json::object{{"avatarUrl", c.avatar}}, s[0].token);
    EXPECT_EQ(r.status, c.accepted ? 200 : 400) << json::serialize(c.avatar).substr(0, 80);
    if (c.accepted) {
      // The address comes back exactly as sent; the upper-case scheme is not rewritten.
      EXPECT_EQ(r.json().at("avatarUrl"), c.avatar);
    } else {
      EXPECT_EQ(errorOf(r), std::string(tovek::domain::kInvalidAvatarUrl));
    }
  }
  // Null or the empty text clears it.
  const auto cleared =
      s.call("PATCH", "/me/profile", json::object{{"avatarUrl", nullptr}}, s[0].token);
  ASSERT_EQ(cleared.status, 200);
  // Accepted cases stored an address before this, so its absence shows the effect of the null. The
  // member is left out of the answer, not returned as null.
  EXPECT_FALSE(cleared.json().as_object().contains("avatarUrl"));
}

}  // namespace

namespace {

// The soft limit on open files a service gets by default (often 1024) is raised to the hard one.
TEST(ApiConnections, TheOpenFileLimitIsRaisedToTheHardLimitAtStart) {
  // Limits are inherited by child processes, so lowering the soft one here makes the service start
  // with 1024. The old values are kept to put them back.
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  if (saved.rlim_max <= 1024) GTEST_SKIP() << "the hard limit leaves nothing to raise";
  rlimit low = saved;
  low.rlim_cur = 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  std::string limits;
  {
    // The block keeps the service alive while its limits are read, since /proc/<pid> disappears
    // with the process.
    ServiceProcess service(std::map<std::string, std::string>{{"TOVEK_DATABASE", "memory"}});
    std::ifstream in("/proc/" + std::to_string(service.pid()) + "/limits");
    for (std::string line; std::getline(in, line);) {
      if (line.starts_with("Max open files")) limits = line;
    }
  }
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  // The label itself contains blanks, which >> would split into fields, so it is cut off first.
  // What follows is the soft limit and then the hard one.
  std::istringstream fields(limits.substr(std::string("Max open files").size()));
  std::string soft, hard;
  fields >> soft >> hard;
  EXPECT_EQ(soft, hard) << limits;
  // Equal limits alone could also mean that the hard one was lowered; comparing with the saved
  // value rules that out.
  EXPECT_EQ(soft, std::to_string(saved.rlim_max)) << limits;
}

}  // namespace

namespace {

// The change journal deleted under the running service: writes are refused (none is answered into
// the deleted file) and the reason is logged, reads go on; put back, writes are taken again.
TEST(ApiDatabaseFiles, AChangeJournalDeletedWhileRunningRefusesWrites) {
  SeededService s({"Writer"});
  const std::string changes = s.path() + "-changes";
  ASSERT_EQ(
      s.call("PATCH", "/me/profile", json::object{{"displayName", "Before"}}, s[0].token).status,
      200);
  // A rename takes the path away but keeps the file, so the same journal can be put back. A
  // descriptor already open would still write into the moved file, which is why the service has to
  // notice the missing path.
  std::filesystem::rename(changes, changes + ".away");
  const auto refused =
      s.call("PATCH", "/me/profile", json::object{{"displayName", "Lost"}}, s[0].token);
  EXPECT_EQ(refused.status, 503) << refused.body;
  EXPECT_EQ(errorOf(refused), tovek::kUnavailableMessage);
  EXPECT_NE(s.process().output().find("was deleted or replaced while the service ran"),
            std::string::npos)
      << s.process().output();
  // The refused name must not show in the running service either: "Lost" here would mean memory
  // had moved ahead of the journal.
  EXPECT_EQ(s.call("GET", "/me/profile", nullptr, s[0].token).json().at("displayName"), "Before");
  std::filesystem::rename(changes + ".away", changes);
  EXPECT_EQ(
      s.call("PATCH", "/me/profile", json::object{{"displayName", "After"}}, s[0].token).status,
      200);
  // Replaying the journal proves that the last write went into the file that was put back.
  s.restart(false);
  EXPECT_EQ(s.call("GET", "/me/profile", nullptr, s[0].token).json().at("displayName"), "After");
}

}  // namespace
