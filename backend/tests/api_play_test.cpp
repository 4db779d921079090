// Matches, single-player reservations, lobbies, friends and chat against the real service.
// Players and their sessions are written into the service's database before it starts, so the
// tests need no sign-in flow.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include <boost/json.hpp>

#include "persistence/sqlite_database.h"
#include "play_test_support.h"
#include "support/http_client.h"
#include "support/service_process.h"

using namespace tovek;
using namespace tovek::testing;
namespace json = boost::json;
namespace fs = std::filesystem;

namespace {

struct Player {
  std::string id;
  std::string token;
};

// A database holding `names` as players (all with the quickplay unlocks) and one session each,
// and the service started on it.
class PlayService {
 public:
  // An `env` passed by the caller replaces the default completely, so a test that sets other
  // variables must name the launch token secret again if it needs one.
  explicit PlayService(const std::vector<std::string>& names,
                       std::map<std::string, std::string> env = {{"TOVEK_LAUNCH_TOKEN_SECRET", "api-secret"}}) {
    // `mkdtemp` writes the generated name into this array, so it must be writable and cannot be a
    // string literal. Each service gets a directory of its own.
    char pattern[] = "/tmp/tovek-play-XXXXXX";
    dir_ = ::mkdtemp(pattern);
    store::StoreOptions options;
    options.seed = false;
    store::TovekStore seedStore(std::move(options));
    for (const auto& name : names) {
      Player p;
      p.id = makePlayer(seedStore, name);
      p.token = seedStore.accounts().createSessionToken(p.id);
      unlockQuickplay(seedStore, p.id);
      // Players keep the order of `names`, which is what lets a test write `svc[0]` for the first
      // name it passed.
      players_.push_back(p);
    }
    {
      // The block closes this connection before the service opens the same file.
      persistence::SqliteDatabase db((dir_ / "state.db").string());
      db.ensureTable();
      db.write(seedStore.compactSnapshotText(), seedStore.now());
    }
    // Set last, so the service runs on the prepared database whatever the caller's `env` says.
    env["TOVEK_DATABASE"] = "sqlite:" + (dir_ / "state.db").string();
    service_ = std::make_unique<ServiceProcess>(env);
  }
  ~PlayService() {
    // The process has to end before its files are removed. Left to the member's own destructor, it
    // would end only after this body had deleted the directory.
    service_.reset();
    // With an error code `remove_all` reports a failure instead of throwing, which a destructor
    // must not do.
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  const Player& operator[](std::size_t i) const { return players_.at(i); }

  // An empty token means a call without a session. Paths may be given with or without the "/api"
  // prefix, and the tests use both forms.
  HttpResult call(const std::string& method, const std::string& path, const json::value& body = nullptr,
                  const std::string& token = "") const {
    return http_json(method, service_->base_url() + path, body, token);
  }

 private:
  fs::path dir_;
  std::vector<Player> players_;
  std::unique_ptr<ServiceProcess> service_;
};

// Never empty for a response without an error: the body follows a marker, so a failed comparison
// shows the answer. A body that is an object without "error" and one that is no object, such as
// null, are treated alike.
std::string errorOf(const HttpResult& r) {
  auto v = r.json();
  return v.is_object() && v.as_object().contains("error") ? std::string(v.at("error").as_string())
                                                          : "(no error) " + r.body;
}

TEST(ApiPlay, SinglePlayerReservationAndMatchReads) {
  PlayService svc({"Solo"});
  const auto r = svc.call("POST", "/single-player/matches", json::object{{"roundsToWin", 3}}, svc[0].token);
  ASSERT_EQ(r.status, 200) << r.body;
  const json::value launch = r.json();
  const json::value& match = launch.at("match");
  EXPECT_EQ(match.at("mapId"), "singleplayer-campaign");
  EXPECT_EQ(match.at("participants").at(1).at("factionId"), "undead");
  const std::string matchId(match.at("id").as_string());
  const json::value& mine = launch.at("launchTokens").at(0);
  EXPECT_EQ(mine.at("userId"), json::value(svc[0].id));
  EXPECT_EQ(mine.at("role"), "host");
  EXPECT_EQ(mine.at("singlePlayerMode"), "campaign");

  // The match can be read without a session and equals the copy in the launch answer field for
  // field.
  EXPECT_EQ(svc.call("GET", "/matches/" + matchId).json(), match);
  const auto unknown = svc.call("GET", "/api/matches/match_nope");
  // An unknown match is answered with 200 and null, unlike an unknown lobby, which is a 404.
  EXPECT_EQ(unknown.status, 200);
  EXPECT_EQ(unknown.body, "null");
  // The list also holds the games written for the quickplay unlocks, so the match is looked for by
  // its id instead of by count or position.
  bool listed = false;
  const json::value all = svc.call("GET", "/matches").json();
  for (const auto& m : all.as_array()) listed |= m.at("id") == match.at("id");
  EXPECT_TRUE(listed);
  EXPECT_EQ(svc.call("POST", "/single-player/matches", json::object{}).status, 401);
}

TEST(ApiPlay, WithoutSecretNothingIsReservedOrStarted) {
  PlayService svc({"Host", "Guest"}, {{"TOVEK_LAUNCH_TOKEN_SECRET", ""}});
  const auto single = svc.call("POST", "/single-player/matches", json::object{}, svc[0].token);
  EXPECT_EQ(single.status, 400);
  EXPECT_NE(errorOf(single).find("launch token secret"), std::string::npos) << single.body;

  // Creating and joining a lobby work without the secret; only the start, which would have to
  // issue launch tokens, is refused.
  const auto created = svc.call("POST", "/lobbies",
                                json::object{{"name", "No secret"}, {"size", 1}, {"mapId", "m"}, {"privacy", "public"}},
                                svc[0].token);
  ASSERT_EQ(created.status, 200) << created.body;
  const std::string lobbyId(created.json().at("id").as_string());
  ASSERT_EQ(svc.call("POST", "/lobbies/" + lobbyId + "/join", nullptr, svc[1].token).status, 200);
  const auto start = svc.call("POST", "/lobbies/" + lobbyId + "/start", json::object{}, svc[0].token);
  EXPECT_EQ(start.status, 400);
  EXPECT_EQ(errorOf(start), errorOf(single));
  // The refused start leaves the lobby as it was, still forming.
  EXPECT_EQ(svc.call("GET", "/lobbies/" + lobbyId).json().at("status"), "forming");
  // Only the unlock games written before the start are there.
  const json::value all = svc.call("GET", "/matches").json();
  for (const auto& m : all.as_array()) EXPECT_EQ(m.at("status"), "completed");
}

TEST(ApiPlay, LobbyFromCreationToEachMembersLaunch) {
  PlayService svc({"Host", "Guest", "Outsider"},
                  {{"TOVEK_LAUNCH_TOKEN_SECRET", "api-secret"}, {"TOVEK_DEFAULT_SERVER_ENDPOINT", "relay.test:443"}});
  const auto created = svc.call(
      "POST", "/lobbies",
      json::object{{"name", "Duel night"}, {"size", 1}, {"mapId", "forest-basin"}, {"privacy", "public"}},
      svc[0].token);
  ASSERT_EQ(created.status, 200) << created.body;
  const std::string id(created.json().at("id").as_string());
  const std::string base = "/lobbies/" + id;
  // Any caller may read the public lobby, and it equals the answer its creator received.
  EXPECT_EQ(svc.call("GET", base).json(), created.json());
  EXPECT_EQ(errorOf(svc.call("GET", "/lobbies/lobby_nope")), "Unknown lobby.");
  EXPECT_EQ(svc.call("GET", "/lobbies/lobby_nope").status, 404);

  ASSERT_EQ(svc.call("POST", base + "/join", nullptr, svc[1].token).status, 200);
  // Size 1 means one seat for each of the two teams, so host and guest already fill the lobby and
  // the third player is refused.
  EXPECT_EQ(errorOf(svc.call("POST", base + "/join", nullptr, svc[2].token)), "Lobby is full.");

  // Presence: the host sees his new friend, seated in a forming lobby, as in a lobby.
  const auto request = svc.call("POST", "/friends", json::object{{"addresseeId", svc[1].id}}, svc[0].token);
  ASSERT_EQ(request.status, 200) << request.body;
  const std::string friendship(request.json().at("id").as_string());
  // The guest accepts, being the one the request was addressed to.
  ASSERT_EQ(svc.call("PATCH", "/friends/" + friendship, json::object{{"status", "accepted"}}, svc[1].token).status, 200);
  EXPECT_EQ(svc.call("GET", "/friends", nullptr, svc[0].token).json().at(0).at("user").at("status"), "in_lobby");

  // The request tries to change more than the starter. It succeeds, but the guest stays on team 1
  // and does not become host, and "dagger" comes back as "sword". A name the service does not
  // know, such as "axe" below, is refused instead.
  const auto dagger = svc.call("PATCH", base + "/members/me",
                               json::object{{"heroTovekStarter", "dagger"}, {"team", 0}, {"isHost", true}}, svc[1].token);
  ASSERT_EQ(dagger.status, 200) << dagger.body;
  const json::value guest = dagger.json().at("members").at(1);
  EXPECT_EQ(guest.at("heroTovekStarter"), "sword");
  EXPECT_EQ(guest.at("team"), 1);
  EXPECT_EQ(guest.at("isHost"), false);
  const auto axe = svc.call("PATCH", base + "/members/me", json::object{{"heroTovekStarter", "axe"}}, svc[1].token);
  EXPECT_EQ(axe.status, 400);
  EXPECT_EQ(errorOf(axe), "Invalid Hero Tovek starter.");

  EXPECT_EQ(errorOf(svc.call("POST", base + "/start", json::object{}, svc[1].token)),
            "Only the lobby host can start this lobby.");
  // Checked for a seated member before the start; once the lobby has launched, the same request
  // returns the token.
  EXPECT_EQ(errorOf(svc.call("GET", base + "/launch", nullptr, svc[1].token)), "Lobby has not launched yet.");

  const auto started = svc.call("POST", base + "/start", json::object{}, svc[0].token);
  ASSERT_EQ(started.status, 200) << started.body;
  const json::value launch = started.json();
  // The start names no host address, so the endpoint comes from TOVEK_DEFAULT_SERVER_ENDPOINT.
  EXPECT_EQ(launch.at("match").at("serverEndpoint"), "relay.test:443");
  EXPECT_EQ(launch.at("launchTokens").at(1).at("heroTovekStarter"), "sword");
  // Starting again returns the first launch unchanged. The different host address is ignored, so a
  // repeated request cannot create a second match or move the players elsewhere.
  const auto again = svc.call("POST", base + "/start", json::object{{"hostAddress", "other.test"}}, svc[0].token);
  EXPECT_EQ(again.json(), launch);

  // Launch tokens follow the order of the members, so index 1 is the guest's. Each member is given
  // only their own.
  const json::value mine = svc.call("GET", base + "/launch", nullptr, svc[1].token).json();
  EXPECT_EQ(mine.at("launchToken"), launch.at("launchTokens").at(1));
  EXPECT_EQ(mine.at("match"), launch.at("match"));
  EXPECT_EQ(errorOf(svc.call("GET", base + "/launch", nullptr, svc[2].token)), "No launch token for this user.");
  EXPECT_EQ(svc.call("GET", "/lobbies/" + id).json().at("status"), "launched");
  // A launched lobby no longer counts for presence: the guest, shown as in a lobby before the
  // start, is back to online.
  EXPECT_EQ(svc.call("GET", "/friends", nullptr, svc[0].token).json().at(0).at("user").at("status"), "online");
}

TEST(ApiPlay, BodyChecksComeBeforeTheSession) {
  PlayService svc({"Someone"});
  // One request with the exact status and error text it must get.
  struct Case {
    const char* method;
    const char* path;
    json::value body;
    long status;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"POST", "/friends", json::object{}, 400, "addresseeId is required."},
      {"POST", "/friends", json::object{{"addresseeId", "usr_x"}}, 401, "Missing or invalid session."},
      {"PATCH", "/friends/frn_x", json::object{{"status", "pending"}}, 400, "Friend status update is invalid."},
      {"PATCH", "/friends/frn_x", json::object{{"status", "accepted"}}, 401, "Missing or invalid session."},
      {"POST", "/chat/threads/dm", json::object{}, 400, "userId is required."},
      {"POST", "/chat/threads/dm", json::object{{"userId", "usr_x"}}, 401, "Missing or invalid session."},
      {"POST", "/chat/threads/thread_global/messages", json::object{{"body", 5}}, 400, "Message body is required."},
      {"POST", "/chat/threads/thread_global/messages", json::object{{"body", " "}}, 401, "Missing or invalid session."},
      {"GET", "/chat/threads", nullptr, 401, "Missing or invalid session."},
      {"DELETE", "/friends/frn_x", nullptr, 401, "Missing or invalid session."},
  };
  for (const Case& c : cases) {
    // The session is invalid in every case, so a 400 proves that the body was checked first. The
    // same path with an acceptable body gets past that check and ends in 401. A message body of
    // one space also gets that far, since only its type is checked before the session.
    const auto r = svc.call(c.method, c.path, c.body, "not-a-session");
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.path << " " << r.body;
    EXPECT_EQ(errorOf(r), c.message) << c.method << " " << c.path;
  }
}

TEST(ApiPlay, ChatOverHttp) {
  PlayService svc({"Writer", "Reader"});
  for (int i = 0; i < 3; ++i) {
    const auto sent = svc.call("POST", "/chat/threads/thread_global/messages",
                               json::object{{"body", "  line " + std::to_string(i) + " "}}, svc[0].token);
    ASSERT_EQ(sent.status, 200) << sent.body;
    EXPECT_EQ(sent.json().at("body"), json::value("line " + std::to_string(i)));
  }
  const std::string path = "/chat/threads/thread_global/messages";
  // A limit of 0 is raised to one message, and that is the newest: index 2 of the three, as the
  // full list runs from oldest to newest.
  EXPECT_EQ(svc.call("GET", path + "?limit=0", nullptr, svc[1].token).json(),
            (json::array{svc.call("GET", path, nullptr, svc[1].token).json().at(2)}));
  // A limit that is not a number is ignored, not refused, and all three messages come back.
  EXPECT_EQ(svc.call("GET", path + "?limit=abc", nullptr, svc[1].token).json().as_array().size(), 3u);
  const json::value threads = svc.call("GET", "/chat/threads", nullptr, svc[1].token).json();
  // The reader has written nothing, yet the global thread is listed for them.
  ASSERT_EQ(threads.as_array().size(), 1u);
  EXPECT_EQ(threads.at(0).at("lastMessage").at("body"), "line 2");
  // The thread id is resolved to a lobby, so the error speaks of the lobby and not of the thread.
  EXPECT_EQ(errorOf(svc.call("GET", "/chat/threads/thread_lobby_nope/messages", nullptr, svc[1].token)),
            "Unknown lobby.");
}

TEST(ApiPlay, DemoServiceListsTheSeededLobby) {
  // Started directly and not through `PlayService`, which writes a state without demo data. With
  // the memory database the service fills itself, so the lobby below comes from its own seeding.
  ServiceProcess service(std::map<std::string, std::string>{{"TOVEK_DATABASE", "memory"}});
  const auto lobbies = http_json("GET", service.base_url() + "/lobbies").json().as_array();
  ASSERT_EQ(lobbies.size(), 1u);
  const json::value& lobby = lobbies[0];
  EXPECT_EQ(lobby.at("name"), "Evening scrims");
  EXPECT_EQ(lobby.at("size"), 3);
  EXPECT_EQ(lobby.at("mapId"), "forest-basin");
  EXPECT_EQ(lobby.at("privacy"), "public");
  EXPECT_EQ(lobby.at("mode"), "tovek");
  EXPECT_EQ(lobby.at("status"), "forming");
  ASSERT_EQ(lobby.at("members").as_array().size(), 1u);
  EXPECT_EQ(lobby.at("members").at(0).at("isHost"), true);
  // The only member is the host, so the seeded lobby still has free seats.
  EXPECT_EQ(lobby.at("members").at(0).at("userId"), lobby.at("hostUserId"));
}

}  // namespace
