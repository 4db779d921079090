// Blocks and account deletion with two service instances on one throw-away PostgreSQL server:
// what one instance decided holds on the other.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <chrono>
#include <functional>
#include <map>
#include <thread>

#include "domain/credentials.h"
#include "persistence/postgres_database.h"
#include "play_test_support.h"
#include "support/http_client.h"
#include "support/pg_server.h"
#include "support/service_process.h"

using namespace tovek;
using namespace tovek::testing;
namespace json = boost::json;

namespace {

// One stored account as a test needs it: the id names the player in request bodies, the email is
// used to log in, and the token opens the session that storeFriends created before a service
// started.
struct Player {
  std::string id;
  std::string email;
  std::string token;
};

// Shared by the whole suite and owned by the two suite hooks. It stays null when PostgreSQL is
// unavailable, and SetUp turns that into a skip.
PgServer* server = nullptr;

// Polls every 20 ms for up to 30 seconds. The condition runs once more after the deadline, so a
// change that lands during the last sleep still counts. It may run many times, so it must be
// repeatable.
bool eventually(const std::function<bool()>& ready) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return ready();
}

// Falls back to the raw body when the answer is not JSON or its error is not a string, so a failed
// comparison prints what the service really sent.
std::string errorOf(const HttpResult& r) {
  try {
    const auto v = r.json();
    if (v.is_object() && v.as_object().contains("error"))
      return std::string(v.at("error").as_string());
  } catch (const std::exception&) {
  }
  return "(no error) " + r.body;
}

class AccountInstances : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!PgServer::unavailable().empty()) return;
    server = new PgServer();
  }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }
  // GTEST_SKIP returns from SetUp, so the null server is not used below. Each test gets a fresh
  // database, which lets storeFriends store the same two names again.
  void SetUp() override {
    if (!server) GTEST_SKIP() << PgServer::unavailable();
    url_ = server->url(server->freshDatabase());
  }

  // Two friends with passwords and a session each, stored as the snapshot row.
  std::vector<Player> storeFriends() {
    store::StoreOptions options;
    options.seed = false;
    store::TovekStore seed(std::move(options));
    std::vector<Player> players;
    for (const char* name : {"alba", "bram"}) {
      Player p;
      p.id = makePlayer(seed, name);
      p.email = std::string(name) + "@example.org";
      // The hash is set directly on the user, so password login and account deletion work without
      // going through registration.
      editUser(seed, p.id).passwordHash = domain::hashPassword("abcdefg1");
      p.token = seed.accounts().createSessionToken(p.id);
      players.push_back(p);
    }
    // The addressee accepts the request, so both tests start from a real friendship. An empty
    // friend list later is therefore an effect of the block or the deletion.
    const std::string friendship(
        seed.createFriendRequest(players[0].id, players[1].id).at("id").as_string());
    seed.acceptFriendRequest(friendship, players[1].id);
    // Both tests call storeFriends before they start a service, so the row is already in the
    // database when the processes open it.
    persistence::PostgresDatabase db(url_);
    db.write(seed.compactSnapshotText(), seed.now());
    return players;
  }

  // Both processes get the same database address, which is the state they share.
  std::map<std::string, std::string> env() const {
    return {{"TOVEK_DATABASE", url_}, {"TOVEK_CHECKPOINT_ENTRIES", "40"}};
  }

  std::string url_;
};

TEST_F(AccountInstances, BlockOnOneInstanceHoldsOnTheOther) {
  const auto p = storeFriends();
  ServiceProcess a(env());
  ServiceProcess b(env());
  // Posted before the block, so the later search for this text has a message to hide. Without it
  // the check would pass on an empty thread.
  const auto said = http_json("POST", b.base_url() + "/chat/threads/thread_global/messages",
                              json::object{{"body", "from bram"}}, p[1].token);
  ASSERT_EQ(said.status, 200) << said.body;
  const auto blocked =
      http_json("POST", a.base_url() + "/blocks", json::object{{"userId", p[1].id}}, p[0].token);
  ASSERT_EQ(blocked.status, 200) << blocked.body;

  // A write on the other instance builds on the block at once.
  const auto request = http_json("POST", b.base_url() + "/friends",
                                 json::object{{"addresseeId", p[0].id}}, p[1].token);
  EXPECT_EQ(errorOf(request), "You cannot add this player as a friend.");
  // Reads there follow after a short lag: no friendship, no message from the blocked player.
  EXPECT_TRUE(eventually([&] {
    // Both reads use the token of the player who set the block. The status is tested before the
    // body is parsed, so an error answer means another try.
    const auto friends = http_json("GET", b.base_url() + "/friends", nullptr, p[0].token);
    const auto messages = http_json("GET", b.base_url() + "/chat/threads/thread_global/messages",
                                    nullptr, p[0].token);
    return friends.status == 200 && friends.json().as_array().empty() && messages.status == 200 &&
           messages.body.find("from bram") == std::string::npos;
  }));
  EXPECT_EQ(a.stop(), 0);
  EXPECT_EQ(b.stop(), 0);
}

TEST_F(AccountInstances, AccountDeletedOnOneInstanceIsGoneOnTheOther) {
  const auto p = storeFriends();
  ServiceProcess a(env());
  ServiceProcess b(env());
  // Shows that the token works on this instance before the deletion, so the 401 further down is a
  // real change.
  ASSERT_EQ(http_json("GET", b.base_url() + "/me/profile", nullptr, p[0].token).status, 200);
  const auto deleted = http_json("POST", a.base_url() + "/me/account/delete",
                                 json::object{{"password", "abcdefg1"}}, p[0].token);
  ASSERT_EQ(deleted.status, 200) << deleted.body;

  // Login and the friend request are checked once, without polling: the other instance must know
  // of the deletion right away. The profile read below may lag and is polled.
  const auto login = http_json("POST", b.base_url() + "/auth/email/login",
                               json::object{{"email", p[0].email}, {"password", "abcdefg1"}});
  EXPECT_EQ(errorOf(login), "Invalid email or password.");
  const auto befriend = http_json("POST", b.base_url() + "/friends",
                                  json::object{{"addresseeId", p[0].id}}, p[1].token);
  EXPECT_EQ(errorOf(befriend), "Unknown user.");
  EXPECT_TRUE(eventually([&] {
    return http_json("GET", b.base_url() + "/me/profile", nullptr, p[0].token).status == 401;
  }));
  // Read once without polling, because the wait above has already seen this instance catch up with
  // the deletion.
  const auto friends = http_json("GET", b.base_url() + "/friends", nullptr, p[1].token);
  EXPECT_EQ(friends.body, "[]");
  EXPECT_EQ(a.stop(), 0);
  EXPECT_EQ(b.stop(), 0);
}

}  // namespace
