// Two service instances on one PostgreSQL database: what one answers, the other shows; a session
// one issues or ends counts on the other at once; concurrent
// lobby joins and chat messages spread over both keep every rule and lose nothing; a killed
// instance loses no answered write while the other goes on; a restarted database server first
// gives clear errors, then service again.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <thread>

#include <boost/json.hpp>

#include "domain/credentials.h"
#include "persistence/postgres_database.h"
#include "persistence/store_keeper.h"
#include "play_test_support.h"
#include "support/http_client.h"
#include "support/pg_server.h"
#include "support/service_process.h"

using namespace tovek;
using namespace tovek::testing;
namespace json = boost::json;

namespace {

using Env = std::map<std::string, std::string>;

struct Player {
  std::string id;
  std::string token;
};

PgServer* server = nullptr;

class Instances : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!PgServer::unavailable().empty()) return;
    server = new PgServer();
  }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }

  void SetUp() override {
    if (!server) GTEST_SKIP() << PgServer::unavailable();
    url_ = server->url(server->freshDatabase());
  }

  // Stores `count` players with a session each as the snapshot row.
  std::vector<Player> storePlayers(int count) {
    store::StoreOptions options;
    options.seed = false;
    store::TovekStore seedStore(std::move(options));
    std::vector<Player> players;
    for (int i = 0; i < count; ++i) {
      Player p;
      p.id = makePlayer(seedStore, "Player" + std::to_string(i));
      p.token = seedStore.accounts().createSessionToken(p.id);
      players.push_back(p);
    }
    persistence::PostgresDatabase db(url_);
    db.write(seedStore.compactSnapshotText(), seedStore.now());
    return players;
  }

  Env env() const {
    return {{"TOVEK_DATABASE", url_},
            {"TOVEK_LAUNCH_TOKEN_SECRET", "instances-secret"},
            {"TOVEK_CHECKPOINT_ENTRIES", "40"}};
  }

  std::string url_;
};

// Waits (generously) until `ready` holds; false when it never did.
bool eventually(const std::function<bool()>& ready) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return ready();
}

std::string displayName(const ServiceProcess& s, const Player& p) {
  const auto r = http_json("GET", s.base_url() + "/me/profile", nullptr, p.token);
  if (r.status != 200) return "(status " + std::to_string(r.status) + ")";
  return std::string(r.json().at("displayName").as_string());
}

std::string errorOf(const HttpResult& r) {
  try {
    const auto v = r.json();
    if (v.is_object() && v.as_object().contains("error")) {
      return std::string(v.at("error").as_string());
    }
  } catch (const std::exception&) {
  }
  return "(no error) " + r.body;
}

}  // namespace

TEST_F(Instances, WhatOneAnswersTheOtherShows) {
  const auto players = storePlayers(2);
  ServiceProcess a(env());
  ServiceProcess b(env());
  const auto renamed = http_json("PATCH", a.base_url() + "/me/profile",
                                 json::object{{"displayName", "Renamed on A"}}, players[0].token);
  ASSERT_EQ(renamed.status, 200) << renamed.body;
  // A read on B catches up by itself within a short lag, without a write there.
  EXPECT_TRUE(eventually([&] { return displayName(b, players[0]) == "Renamed on A"; }))
      << displayName(b, players[0]);
  // A write on B builds on A's: a friend request between them is seen as pending on A.
  const auto request = http_json("POST", b.base_url() + "/friends",
                                 json::object{{"addresseeId", players[0].id}}, players[1].token);
  ASSERT_EQ(request.status, 200) << request.body;
  EXPECT_TRUE(eventually([&] {
    const auto friends = http_json("GET", a.base_url() + "/friends", nullptr, players[0].token);
    return friends.status == 200 && friends.body.find(players[1].id) != std::string::npos;
  }));
  EXPECT_EQ(a.stop(), 0);
  EXPECT_EQ(b.stop(), 0);
  // Both stopped cleanly: the row alone holds the state.
  persistence::PostgresDatabase db(url_);
  const auto stored = db.readState();
  EXPECT_TRUE(stored.journal.empty());
  ASSERT_TRUE(stored.row);
  EXPECT_NE(stored.row->find("Renamed on A"), std::string::npos);
}

// Behind a load balancer without sticky sessions, the request after a log in, and the one after
// a log out, may reach the other instance at once: it must already know.
TEST_F(Instances, ASessionIssuedOrEndedOnOneInstanceCountsOnTheOtherAtOnce) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 500;  // over all threads
  const std::string password = "correct horse 1";
  std::vector<std::string> emails;
  {
    store::StoreOptions options;
    options.seed = false;
    store::TovekStore seedStore(std::move(options));
    // A cheap hash keeps 500 log ins quick; the service checks whatever cost the hash names.
    const std::string hash = domain::hashPassword(password, domain::PasswordHashCost{1, 64, 1});
    for (int i = 0; i < kThreads; ++i) {
      const std::string id = makePlayer(seedStore, "Roamer" + std::to_string(i));
      editUser(seedStore, id).passwordHash = hash;
      emails.push_back("Roamer" + std::to_string(i) + "@example.org");
    }
    persistence::PostgresDatabase db(url_);
    db.write(seedStore.compactSnapshotText(), seedStore.now());
  }
  ServiceProcess a(env());
  ServiceProcess b(env());
  const ServiceProcess* both[] = {&a, &b};
  std::atomic<int> loggedIn{0}, unknownElsewhere{0}, endedButAccepted{0};
  std::vector<std::string> firstFailure(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = t; round < kRounds; round += kThreads) {
        const ServiceProcess& here = *both[round % 2];
        const ServiceProcess& there = *both[(round + 1) % 2];
        const auto login = http_json("POST", here.base_url() + "/auth/email/login",
                                     json::object{{"email", emails[t]}, {"password", password}});
        if (login.status != 200) {
          if (firstFailure[t].empty()) firstFailure[t] = "log in: " + login.body;
          continue;
        }
        ++loggedIn;
        const std::string token(login.json().at("token").as_string());
        const auto used = http_json("GET", there.base_url() + "/me/profile", nullptr, token);
        if (used.status != 200) {
          ++unknownElsewhere;
          if (firstFailure[t].empty()) firstFailure[t] = "use: " + used.body;
        }
        const auto out = http_json("POST", here.base_url() + "/auth/logout", nullptr, token);
        if (out.status != 200 && firstFailure[t].empty()) firstFailure[t] = "log out: " + out.body;
        const auto after = http_json("GET", there.base_url() + "/me/profile", nullptr, token);
        if (after.status != 401) {
          ++endedButAccepted;
          if (firstFailure[t].empty()) firstFailure[t] = "ended: " + after.body;
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  std::string failures;
  for (const auto& f : firstFailure) failures += f.empty() ? "" : f + "\n";
  EXPECT_EQ(loggedIn.load(), kRounds) << failures;
  EXPECT_EQ(unknownElsewhere.load(), 0) << failures;
  EXPECT_EQ(endedButAccepted.load(), 0) << failures;
}

TEST_F(Instances, ConcurrentJoinsAndMessagesOverBothKeepEveryRule) {
  constexpr int kLobbies = 10;
  constexpr int kJoiners = 100;
  const auto players = storePlayers(kLobbies + kJoiners);
  ServiceProcess a(env());
  ServiceProcess b(env());
  const ServiceProcess* both[] = {&a, &b};

  std::vector<std::string> lobbies;
  for (int l = 0; l < kLobbies; ++l) {
    const auto created = http_json(
        "POST", both[l % 2]->base_url() + "/lobbies",
        // Hero Survival rooms of four: open to new players, with fewer seats than joiners.
        json::object{{"name", "Room " + std::to_string(l)}, {"size", 2}, {"mapId", "forest-basin"},
                     {"privacy", "public"}, {"mode", "hero_survival"},
                     {"heroSurvivalMode", "adventure"}, {"maxPlayers", 4}},
        players[l].token);
    ASSERT_EQ(created.status, 200) << created.body;
    lobbies.emplace_back(created.json().at("id").as_string());
  }

  // Each joiner joins one lobby (ten try each lobby, which has fewer seats) and says one line in
  // the global chat, every request sent to one of the two instances in turn.
  std::vector<std::map<std::string, int>> joined(kLobbies);
  std::vector<std::string> sent;
  std::mutex mutex;
  std::atomic<int> failures{0};
  std::vector<std::thread> clients;
  for (int t = 0; t < 10; ++t) {
    clients.emplace_back([&, t] {
      for (int j = t; j < kJoiners; j += 10) {
        const Player& p = players[kLobbies + j];
        const int l = j % kLobbies;
        const auto join = http_json("POST", both[j % 2]->base_url() + "/lobbies/" + lobbies[l] + "/join",
                                    nullptr, p.token);
        const std::string body = "hello from " + std::to_string(j);
        const auto said =
            http_json("POST", both[(j + 1) % 2]->base_url() + "/chat/threads/thread_global/messages",
                      json::object{{"body", body}}, p.token);
        std::lock_guard lock(mutex);
        if (join.status == 200) {
          ++joined[l][p.id];
        } else if (errorOf(join) != "Lobby is full.") {
          ++failures;
          ADD_FAILURE() << "join: " << join.body;
        }
        if (said.status == 200) {
          sent.push_back(body);
        } else {
          ++failures;
          ADD_FAILURE() << "message: " << said.body;
        }
      }
    });
  }
  for (auto& c : clients) c.join();
  ASSERT_EQ(failures.load(), 0);
  ASSERT_EQ(sent.size(), static_cast<std::size_t>(kJoiners));

  for (const ServiceProcess* s : both) {
    for (int l = 0; l < kLobbies; ++l) {
      // The instance shows every join answered anywhere, and no more members than seats.
      json::array members;
      EXPECT_TRUE(eventually([&] {
        const auto lobby = http_json("GET", s->base_url() + "/lobbies/" + lobbies[l]);
        members = lobby.json().at("members").as_array();
        return members.size() == joined[l].size() + 1;
      })) << "lobby " << l << " on " << s->base_url() << ": " << json::serialize(members);
      EXPECT_LE(members.size(), 4u);
      std::set<std::string> ids;
      for (const auto& m : members) ids.emplace(m.at("userId").as_string());
      EXPECT_EQ(ids.size(), members.size());
      for (const auto& [id, times] : joined[l]) EXPECT_TRUE(ids.count(id)) << id;
    }
    // Every message once.
    std::map<std::string, int> seen;
    EXPECT_TRUE(eventually([&] {
      seen.clear();
      const auto read = http_json("GET", s->base_url() + "/chat/threads/thread_global/messages?limit=200",
                                  nullptr, players[0].token);
      if (read.status != 200) return false;
      const json::value v = read.json();
      const json::array& list =
          v.is_array() ? v.as_array() : v.at("messages").as_array();
      for (const auto& m : list) ++seen[std::string(m.at("body").as_string())];
      return seen.size() == sent.size();
    })) << seen.size() << " of " << sent.size();
    for (const auto& body : sent) EXPECT_EQ(seen[body], 1) << body;
  }
}

TEST_F(Instances, KilledInstanceLosesNoAnsweredWriteAndTheOtherServesOn) {
  constexpr int kClients = 4;
  const auto players = storePlayers(kClients);
  auto a = std::make_unique<ServiceProcess>(env());
  ServiceProcess b(env());
  std::vector<int> answered(kClients, -1);
  std::atomic<bool> stop{false};
  std::atomic<int> total{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    // Clients 0 and 1 write on A, 2 and 3 on B; each renames its player again and again.
    const std::string base = c < 2 ? a->base_url() : b.base_url();
    clients.emplace_back([&, c, base] {
      for (int n = 0; !stop; ++n) {
        try {
          const auto r = http_json("PATCH", base + "/me/profile",
                                   json::object{{"displayName", "writer-" + std::to_string(n)}},
                                   players[c].token);
          if (r.status == 200) {
            answered[c] = n;
            ++total;
          }
        } catch (const std::exception&) {
          // The connection died with the instance: never answered.
        }
      }
    });
  }
  ASSERT_TRUE(eventually([&] { return total >= 200; }));
  a->killHard();
  const int beforeKill = total;
  // B goes on answering writes after A is gone.
  EXPECT_TRUE(eventually([&] { return total >= beforeKill + 50; }));
  stop = true;
  for (auto& t : clients) t.join();
  a.reset();

  ServiceProcess restarted(env());
  for (int c = 0; c < kClients; ++c) {
    for (const ServiceProcess* s : {&restarted, &b}) {
      std::string name;
      EXPECT_TRUE(eventually([&] {
        name = displayName(*s, players[c]);
        return name.starts_with("writer-") && std::stoi(name.substr(7)) >= answered[c];
      })) << "client " << c << " answered " << answered[c] << ", shows " << name;
    }
  }
}

TEST_F(Instances, RestartedDatabaseServerGivesClearErrorsThenServesAgain) {
  const auto players = storePlayers(1);
  ServiceProcess a(env());
  auto rename = [&](const std::string& name) {
    return http_json("PATCH", a.base_url() + "/me/profile", json::object{{"displayName", name}},
                     players[0].token);
  };
  ASSERT_EQ(rename("Before").status, 200);
  server->stop();
  const auto down = rename("While down");
  EXPECT_GE(down.status, 400) << down.body;
  const std::string message = errorOf(down);
  EXPECT_FALSE(message.starts_with("(no error)")) << down.body;
  EXPECT_EQ(message.find(url_), std::string::npos);  // the connection string stays private
  // Reads from memory go on.
  EXPECT_EQ(displayName(a, players[0]), "Before");
  server->start();
  EXPECT_TRUE(eventually([&] { return rename("After").status == 200; }));
  EXPECT_EQ(displayName(a, players[0]), "After");
  EXPECT_EQ(a.stop(), 0);
  persistence::PostgresDatabase db(url_);
  std::string exported = persistence::exportState(db);
  EXPECT_NE(exported.find("\"After\""), std::string::npos);
  EXPECT_EQ(exported.find("While down"), std::string::npos);
}
