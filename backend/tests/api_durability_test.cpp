// The service killed with SIGKILL while several clients write (checkpoints folding the journal
// meanwhile) restarts with every answered write present; the stored state can be printed while a
// service runs on the database.
#include <gtest/gtest.h>

#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include <boost/json.hpp>

#include "persistence/sqlite_database.h"
#include "play_test_support.h"
#include "support/http_client.h"
#include "support/service_process.h"
#include "support/state_files.h"

using namespace tovek;
using namespace tovek::testing;
namespace json = boost::json;

namespace {

using Env = std::map<std::string, std::string>;

struct Player {
  std::string id;
  std::string token;
};

// `count` players with a session each, stored as a snapshot row.
std::vector<Player> storePlayers(const std::string& path, int count) {
  store::StoreOptions options;
  options.seed = false;
  store::TovekStore seedStore(std::move(options));
  std::vector<Player> players;
  for (int i = 0; i < count; ++i) {
    Player p;
    p.id = makePlayer(seedStore, "Writer" + std::to_string(i));
    p.token = seedStore.accounts().createSessionToken(p.id);
    players.push_back(p);
  }
  persistence::SqliteDatabase db(path);
  db.write(seedStore.compactSnapshotText(), seedStore.now());
  return players;
}

// Output and exit status of `tovek-service --export-state` on `path`.
std::pair<std::string, int> exportState(const std::string& path) {
  const std::string command = "TOVEK_DATABASE='sqlite:" + path + "' '" + service_binary() +
                              "' --export-state 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  std::string out;
  char buffer[65536];
  std::size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  int status = pclose(pipe);
  return {out, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

// A whole number from the environment, or `fallback`.
int fromEnvironment(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v && std::atoi(v) > 0 ? std::atoi(v) : fallback;
}

int counterOf(const json::value& profile, const std::string& prefix) {
  const auto* name = profile.as_object().if_contains("displayName");
  if (!name || !name->is_string() || !name->get_string().starts_with(prefix)) return -1;
  return std::stoi(std::string(name->get_string().subview(prefix.size())));
}

// The export prints the state as the row holds it after a checkpoint, release member included,
// also while nothing has been folded into a row yet.
TEST(ApiDurability, ExportStateCarriesTheReleaseAsTheRowHoldsIt) {
  TempDir dir;
  const std::string db = dir.file("tovek.db");
  const Env env{{"TOVEK_DATABASE", "sqlite:" + db}};
  {
    ServiceProcess service(env);
    ASSERT_EQ(http_json("POST", service.base_url() + "/auth/steam/start").status, 200);
    service.killHard();
  }
  ASSERT_FALSE(storedRow(db));
  auto [early, status] = exportState(db);
  ASSERT_EQ(status, 0) << early;
  {
    ServiceProcess service(env);
    EXPECT_EQ(service.stop(), 0);
  }
  const json::value row = json::parse(*storedRow(db));
  ASSERT_TRUE(row.as_object().contains("release"));
  EXPECT_EQ(json::parse(early).at("release"), row.at("release"));
  EXPECT_EQ(json::parse(exportState(db).first), row);
}

}  // namespace

TEST(ApiDurability, KilledWhileClientsWriteKeepsEveryAnsweredWrite) {
  TempDir dir;
  const std::string db = dir.file("state.db");
  // scripts/reliability runs the same with more rounds and writes.
  constexpr int kClients = 4;
  const int rounds = fromEnvironment("TOVEK_DURABILITY_ROUNDS", 2);
  const int writes = fromEnvironment("TOVEK_DURABILITY_WRITES", 200);
  const auto players = storePlayers(db, kClients);
  const Env env{{"TOVEK_DATABASE", "sqlite:" + db}, {"TOVEK_CHECKPOINT_ENTRIES", "25"}};

  for (int round = 0; round < rounds; ++round) {
    std::vector<int> answered(kClients, -1);
    {
      ServiceProcess service(env);
      // Each client renames its player again and again; a write counts once answered with 200.
      std::atomic<bool> stop{false};
      std::atomic<int> total{0};
      std::vector<std::thread> clients;
      for (int c = 0; c < kClients; ++c) {
        clients.emplace_back([&, c] {
          for (int n = 0; !stop; ++n) {
            try {
              const auto r = http_json(
                  "PATCH", service.base_url() + "/me/profile",
                  json::object{{"displayName", "r" + std::to_string(round) + "-" + std::to_string(n)}},
                  players[c].token);
              if (r.status == 200) {
                answered[c] = n;
                ++total;
              }
            } catch (const std::exception&) {
              // The connection died with the service: this write was never answered.
            }
          }
        });
      }
      // Enough writes for several checkpoints, then the kill lands among writes in flight.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60 + writes / 50);
      while (total < writes && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      if (round == 0) {
        auto [text, status] = exportState(db);  // beside the running service
        EXPECT_EQ(status, 0) << text;
        EXPECT_TRUE(json::parse(text).at("users").is_array()) << text.substr(0, 200);
      }
      service.killHard();
      stop = true;
      for (auto& t : clients) t.join();
      ASSERT_GE(total.load(), writes);
    }
    ServiceProcess restarted(env);
    for (int c = 0; c < kClients; ++c) {
      const auto profile = http_json("GET", restarted.base_url() + "/me/profile", nullptr,
                                     players[c].token);
      ASSERT_EQ(profile.status, 200) << profile.body;
      EXPECT_GE(counterOf(profile.json(), "r" + std::to_string(round) + "-"), answered[c])
          << "client " << c;
    }
    EXPECT_EQ(restarted.stop(), 0);
    // A clean stop leaves the row holding everything and the journal empty.
    EXPECT_EQ(journalEntries(db), 0u);
    auto [text, status] = exportState(db);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(json::parse(text).at("users"), json::parse(*storedRow(db)).at("users"));
  }
}
