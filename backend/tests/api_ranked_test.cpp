// Ranked play, game server reports and the ladder views against the real service. Players,
// their sessions and finished games are written into the service's database before it starts.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <functional>

#include <boost/json.hpp>

#include "persistence/sqlite_database.h"
#include "ranked_test_support.h"
#include "support/http_client.h"
#include "support/service_process.h"

using namespace tovek;
using namespace tovek::testing;
namespace json = boost::json;
namespace fs = std::filesystem;

namespace {

// The token is what call() passes along to act as this player. A player's index in RankedService
// is the position of the name given to its constructor.
struct Player {
  std::string id;
  std::string token;
};

// Owns a temporary directory, the database file in it and a running service process. All starting
// data goes into the file before the process starts, so a test that needs games or ratings in
// place must add them through `prepare`; afterwards it reaches the service over HTTP.
class RankedService {
 public:
  // `prepare` may add games and ratings to the store the database is made from.
  explicit RankedService(const std::vector<std::string>& names,
                         const std::function<void(store::TovekStore&, const std::vector<Player>&)>&
                             prepare = nullptr) {
    // mkdtemp replaces the X characters in place, so the pattern has to be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/tovek-ranked-XXXXXX";
    dir_ = ::mkdtemp(pattern);
    store::StoreOptions options;
    options.seed = false;
    options.launchTokenSecret = "api-secret";
    store::TovekStore seedStore(std::move(options));
    for (const auto& name : names) {
      Player p;
      p.id = makeRankedPlayer(seedStore, name);
      // The session is created in the seed store and travels to the service inside the snapshot,
      // so no login request is needed.
      p.token = seedStore.accounts().createSessionToken(p.id);
      players_.push_back(p);
    }
    // Runs once all players exist, so the callback can use their ids, and before the snapshot is
    // taken, so that its changes reach the database.
    if (prepare) prepare(seedStore, players_);
    {
      // The inner scope closes the database before the service opens the same file. A new file has
      // no table yet, hence ensureTable before write.
      persistence::SqliteDatabase db((dir_ / "state.db").string());
      db.ensureTable();
      db.write(seedStore.compactSnapshotText(), seedStore.now());
    }
    service_ = std::make_unique<ServiceProcess>(std::map<std::string, std::string>{
        {"TOVEK_LAUNCH_TOKEN_SECRET", "api-secret"},
        {"TOVEK_DATABASE", "sqlite:" + (dir_ / "state.db").string()}});
  }
  ~RankedService() {
    // The process object goes first, since its database lies in the directory removed next. The
    // error_code overload keeps a failed removal from throwing out of the destructor.
    service_.reset();
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  const Player& operator[](std::size_t i) const { return players_.at(i); }
  HttpResult call(const std::string& method, const std::string& path,
                  const json::value& body = nullptr, const std::string& token = "") const {
    return http_json(method, service_->base_url() + "/api" + path, body, token);
  }
  // The status is not checked: a refused request comes back here as its error object. Tests that
  // expect a refusal use call() with errorOf().
  json::value get(const std::string& path) const { return call("GET", path).json(); }
  std::string url(const std::string& path) const { return service_->base_url() + "/api" + path; }

 private:
  fs::path dir_;
  std::vector<Player> players_;
  std::unique_ptr<ServiceProcess> service_;
};

// When the answer holds no error the body is returned with a prefix, so a failed comparison prints
// what the service really said.
std::string errorOf(const HttpResult& r) {
  auto v = r.json();
  return v.is_object() && v.as_object().contains("error") ? std::string(v.at("error").as_string())
                                                          : "(no error) " + r.body;
}

// Both players queue, accept, pick and launch; answers the launch.
json::object playDuel(const RankedService& s) {
  // The first join finds nobody to play and its answer is dropped. The second completes the pair,
  // so that answer is the match and carries its id.
  s.call("POST", "/ranked/queues/ranked_1v1_solo/join", json::object{}, s[0].token);
  const json::value found =
      s.call("POST", "/ranked/queues/ranked_1v1_solo/join", json::object{}, s[1].token).json();
  const std::string id(found.at("id").as_string());
  for (std::size_t i = 0; i < 2; ++i) {
    // Both have to accept before the picks below can work. These answers are not checked; a
    // refusal shows up as a failed status in the faction step.
    s.call("POST", "/ranked/matches/" + id + "/accept", json::object{}, s[i].token);
  }
  for (std::size_t i = 0; i < 2; ++i) {
    // Both sides pick the same faction, and both picks are expected to pass.
    const auto r = s.call("POST", "/ranked/matches/" + id + "/faction",
                          json::object{{"factionId", "tidescale"}}, s[i].token);
    EXPECT_EQ(r.status, 200) << r.body;
  }
  const auto launch = s.call("POST", "/ranked/matches/" + id + "/launch", json::object{}, s[1].token);
  EXPECT_EQ(launch.status, 200) << launch.body;
  return launch.json().as_object();
}

TEST(ApiRanked, ReportChecksRunInOrderAndAnAcceptedReportMovesRatings) {
  RankedService s({"Ann", "Ben"});
  const json::object launch = playDuel(s);
  const std::string matchId(launch.at("match").at("id").as_string());
  // Tokens are read by index: the first one is accepted for events and reports below, the second
  // belongs to the same match but is refused.
  const std::string hostToken(launch.at("launchTokens").at(0).at("token").as_string());
  const std::string guestToken(launch.at("launchTokens").at(1).at("token").as_string());
  // Builds the complete player list, with room for extra entries, so that a case can add a
  // stranger or cut the list down.
  auto players = [&](json::array extra = {}) {
    json::array list{json::object{{"userId", s[0].id}, {"team", 0}, {"totals", json::object{{"kills", 3}}}},
                     json::object{{"userId", s[1].id}, {"team", 1}}};
    for (auto& e : extra) list.push_back(e);
    return list;
  };
  auto body = [&](json::object changes) {
    json::object r{{"schemaVersion", 1}, {"matchId", matchId}, {"winnerTeam", 0},
                   {"players", players()}, {"rounds", json::array()}};
    // Overwrites members of a report that is otherwise acceptable, so each case fails for the
    // members it changes or for its path or token. An empty change gives the valid report.
    for (auto& c : changes) r[c.key()] = c.value();
    return r;
  };
  const std::string route = "/game-server/matches/" + matchId + "/report";
  struct Case {
    std::string path;
    json::object report;
    std::string token;
    long status;
    std::string message;
  };
  // The rows follow the order of the checks. Three rows carry the token "bad" and still get the
  // message about id, schema or winner, which shows that those are tested before the token; the
  // participant rows need the host's token to get that far.
  const Case cases[] = {
      {"/game-server/matches/match_nope/report", body({}), hostToken, 404, "Unknown match."},
      {route, body({{"matchId", "match_other"}}), "bad", 400, "Report matchId does not match route."},
      {route, body({{"schemaVersion", 2}}), "bad", 400, "Unsupported report schema version."},
      {route, body({{"winnerTeam", 2}}), "bad", 400, "winnerTeam must be 0 or 1."},
      {route, body({}), "bad", 400, "Missing or invalid game server report token."},
      {route, body({}), guestToken, 400, "Missing or invalid game server report token."},
      {route, body({{"players", json::array{players().at(0)}}}), hostToken, 400,
       "Report is missing participant " + s[1].id + "."},
      {route, body({{"players", players({json::object{{"userId", "usr_stranger"}, {"team", 1}}})}}),
       hostToken, 400, "Report includes unknown participant usr_stranger."},
  };
  for (const auto& c : cases) {
    const auto r = s.call("POST", c.path, c.report, c.token);
    EXPECT_EQ(r.status, c.status) << c.message;
    EXPECT_EQ(errorOf(r), c.message);
  }
  // Events need the host's token too; a refused one changes nothing.
  const auto refused = s.call("POST", "/game-server/matches/" + matchId + "/events",
                              json::object{{"status", "completed"}}, guestToken);
  EXPECT_EQ(errorOf(refused), "Missing or invalid game server report token.");
  // Still reserved after all refused reports and the refused event, which is what lets the same
  // match be reported successfully further down.
  EXPECT_EQ(s.get("/matches/" + matchId).at("status"), "reserved");
  // The event names team 1 as winner on purpose. The report names team 0, and the completed match
  // must follow the report.
  const auto running = s.call("POST", "/game-server/matches/" + matchId + "/events",
                              json::object{{"status", "running"}, {"winnerTeam", 1}}, hostToken);
  EXPECT_EQ(running.json().at("status"), "running");

  const auto accepted = s.call("POST", route, body({}), hostToken);
  ASSERT_EQ(accepted.status, 200) << accepted.body;
  EXPECT_EQ(accepted.json().at("status"), "completed");
  EXPECT_EQ(accepted.json().at("winnerTeam"), 0);
  EXPECT_EQ(errorOf(s.call("POST", route, body({}), hostToken)),
            "Match report has already been submitted.");

  const json::value ladder = s.get("/ranked/ladders/ranked_1v1_solo");
  EXPECT_EQ(ladder.at(0).at("userId"), json::value(s[0].id));
  // Both started from 1000: the history below gives the loser a change of -16 and a rating of 984,
  // and the winner gains the same 16.
  EXPECT_EQ(ladder.at(0).at("elo"), 1016);
  EXPECT_EQ(ladder.at(1).at("elo"), 984);
  EXPECT_EQ(ladder.at(1).at("visibleTier"), "Bronze");
  // A limit of 0 still answers one row of the two, while a limit that is no number answers an
  // empty list.
  EXPECT_EQ(s.get("/ranked/ladders/ranked_1v1_solo?limit=0").as_array().size(), 1u);
  EXPECT_TRUE(s.get("/ranked/ladders/ranked_1v1_solo?limit=abc").as_array().empty());
  EXPECT_EQ(errorOf(s.call("GET", "/ranked/ladders/ranked_2v2")), "Invalid ranked queue.");
  const json::value history = s.get("/ranked/matches/history?userId=" + s[1].id);
  ASSERT_EQ(history.as_array().size(), 1u);
  EXPECT_EQ(history.at(0).at("participants").at(1).at("eloDelta"), -16);
  EXPECT_EQ(history.at(0).at("participants").at(1).at("currentElo"), 984);

  // The ranked match is over: both may queue again.
  const auto again = s.call("POST", "/ranked/queues/ranked_1v1_solo/join", json::object{}, s[0].token);
  EXPECT_EQ(again.status, 200) << again.body;
  // "queued" and not a new match, because the other player has not joined again.
  EXPECT_EQ(again.json().at("status"), "queued");
}

TEST(ApiRanked, OversizedReportAndSinglePlayerReportMustNameTheComputerOpponent) {
  RankedService s({"Solo"});
  const auto reserved = s.call("POST", "/single-player/matches", json::object{}, s[0].token);
  ASSERT_EQ(reserved.status, 200) << reserved.body;
  const json::value launch = reserved.json();
  const std::string matchId(launch.at("match").at("id").as_string());
  const std::string token(launch.at("launchTokens").at(0).at("token").as_string());
  const json::object report{{"schemaVersion", 1}, {"matchId", matchId}, {"winnerTeam", 0},
                            {"players", json::array{json::object{{"userId", s[0].id}, {"team", 0}}}}};
  // The report lists the human alone. The opponent counts as a participant under an id built from
  // the user's own, so leaving it out is refused by that name.
  EXPECT_EQ(errorOf(s.call("POST", "/game-server/matches/" + matchId + "/report", report, token)),
            "Report is missing participant singleplayer-ai-" + s[0].id + ".");

  // A declared size above 1 MiB is refused before anything else is looked at.
  const std::string padding(1'048'577, ' ');
  const auto tooLarge = http_request("POST", s.url("/game-server/matches/match_nope/report"), padding,
                                     {"content-type: application/json"});
  EXPECT_EQ(tooLarge.status, 400);
  EXPECT_EQ(errorOf(tooLarge), "Match report payload is too large.");
}

}  // namespace
