// Bench-only loader: writes a state of N users (with the per-user records a real account carries)
// and a handful of lobbies into an SQLite database, then times snapshot serialisation + write.
//
//   tovek-bench-seed --users N --database PATH
// Prints: users, snapshot bytes, median milliseconds of one serialise + write.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include <boost/json.hpp>

#include "domain/catalogue.h"
#include "persistence/sqlite_database.h"
#include "store/tovek_store.h"

namespace json = boost::json;
using tovek::store::TovekStore;

namespace {

void addUser(TovekStore& s, int n) {
  std::string id = TovekStore::id("usr");
  std::string now = s.now();
  std::string name = "Player " + std::to_string(n);
  s.users.put(id, json::object{{"id", id},
                               {"email", "player" + std::to_string(n) + "@bench.example.com"},
                               {"emailVerified", true},
                               {"steamId", nullptr},
                               {"authProviders", json::array{"email"}},
                               {"displayName", name},
                               {"createdAt", now},
                               {"passwordHash", "scrypt$" + TovekStore::randomId()},
                               {"passwordSetAt", now}});
  s.userOnboarding.put(id, json::object{{"tutorialCompleted", n % 2 == 0},
                                        {"tutorialDismissed", false},
                                        {"updatedAt", now}});
  json::array ratings;
  for (auto q : tovek::domain::rankedQueueIds) {
    ratings.push_back(json::object{{"queueId", q},
                                   {"rating", 1500 + n % 300},
                                   {"wins", n % 17},
                                   {"losses", n % 13},
                                   {"tier", "silver"},
                                   {"updatedAt", now}});
  }
  s.userRatings.put(id, std::move(ratings));
  s.userWallets.put(id, json::object{{"userId", id}, {"crowns", 250 + n % 1000}, {"updatedAt", now}});
  s.userFactionPurchases.put(id, json::array{"orcs"});
  json::array quests;
  for (int q = 0; q < 3; ++q) {
    quests.push_back(json::object{{"questId", "daily-" + std::to_string(q)},
                                  {"progress", q},
                                  {"target", 3},
                                  {"claimed", false},
                                  {"updatedAt", now}});
  }
  s.userQuestProgress.put(id, std::move(quests));
  json::array achievements;
  for (int a = 0; a < 6; ++a) {
    achievements.push_back(json::object{{"achievementId", "win-" + std::to_string(a)},
                                        {"progress", a},
                                        {"completedAt", nullptr}});
  }
  s.userAchievementProgress.put(id, std::move(achievements));
  s.userDailyRewards.put(id, json::object{{"streak", n % 7}, {"lastClaimedAt", now}});
  s.sessions.put(TovekStore::randomId() + TovekStore::randomId(),
                 json::object{{"userId", id}, {"createdAt", now}, {"expiresAt", now}});
}

}  // namespace

int main(int argc, char** argv) {
  int users = 0;
  std::string database;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string arg = argv[i];
    if (arg == "--users") users = std::atoi(argv[i + 1]);
    if (arg == "--database") database = argv[i + 1];
  }
  if (users <= 0 || database.empty()) {
    std::cerr << "usage: tovek-bench-seed --users N --database PATH\n";
    return 2;
  }
  std::filesystem::remove(database);
  std::filesystem::remove(database + "-wal");
  std::filesystem::remove(database + "-shm");
  TovekStore store(tovek::store::StoreOptions{.seed = false});
  for (int n = 0; n < users; ++n) addUser(store, n);
  int lobby = 0;
  for (const auto& e : store.users) {
    if (lobby == 8) break;
    std::string id = TovekStore::id("lobby");
    store.lobbies.put(id, json::object{{"id", id},
                                       {"name", "Bench lobby " + std::to_string(lobby++)},
                                       {"hostUserId", e.key},
                                       {"size", 3},
                                       {"mapId", "forest-basin"},
                                       {"privacy", "public"},
                                       {"status", "open"},
                                       {"members", json::array{json::object{
                                                       {"userId", e.key}, {"ready", false}}}},
                                       {"createdAt", store.now()}});
  }
  tovek::persistence::SqliteDatabase db(database);
  std::vector<double> times;
  std::size_t bytes = 0;
  for (int round = 0; round < 5; ++round) {
    auto start = std::chrono::steady_clock::now();
    std::string text = store.compactSnapshotText();
    db.write(text, store.now());
    times.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count());
    bytes = text.size();
  }
  std::sort(times.begin(), times.end());
  std::printf("users=%d snapshot_bytes=%zu serialise_write_ms=%.1f\n", users, bytes, times[2]);
  return 0;
}
