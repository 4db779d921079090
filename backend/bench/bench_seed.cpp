// Bench-only loader: writes a state of N users (with the per-user records a real account carries)
// and a handful of lobbies into an SQLite database, then times snapshot serialisation + write.
//
//   tovek-bench-seed --users N --database PATH [--ranked-dir DIR --launch-secret S --reports M]
//                    [--measure-routes K] [--journal J]
//   tovek-bench-seed --hash-time R   (the median of R password checks, printed as hash_ms)
//   tovek-bench-seed --memory-of PATH   (what the state stored in PATH takes in memory once
//                                        loaded as the service loads it; see memoryOf)
// Prints: users, snapshot bytes, and the median milliseconds of serialising and of writing one
// snapshot after a request that changed one record, then the same for the first snapshot (every
// record serialised); see the timing below.
//
// The service commits a change by appending it to the change journal: the median milliseconds of
// one such append (one user record changed) are printed as append_ms. With --journal, J entries
// (each one user's wallet changed) are then appended after the final row, as a service stopped
// without a checkpoint leaves them: the service's start-up applies them all.
//
// With --measure-routes, the written state is then loaded into a new store (as the service loads
// it at start) and the store operations behind the benchmarked routes run 1 + K times each, every
// run one unit of work (a refused one rolled back), printing the first run (which builds the
// store's indexes) and the median of the K others. Under
// `valgrind --tool=callgrind --collect-atstart=no` only those runs are counted and each operation's
// counts are dumped apart (callgrind.out.PID.N, in the order printed), so instructions per request
// can be compared between state sizes without the noise of a busy machine.
//
// With --ranked-dir, kRankedUsers of the N users are ranked players made like new accounts (they
// pass the ranked unlock through three won 1v1 custom games each) with known session tokens, and
// M reserved ranked 1v1 matches between them are made with the store's own match reservation,
// signed with S. Files written into DIR:
//   join-tokens    one token a line: players that only join and leave the ranked 1v1 queue, rated
//                  400, 510, ... apart so that no two of them form a match
//   session-token  a player (rated 2800) who is queued for ranked 1v1: /ranked/session answers
//                  the ticket. Being the oldest ticket it is the only matching anchor, and it is
//                  far from every join player's rating, so joins never form matches while the
//                  bench runs (well under the five minutes after which any two tickets match).
//   reports        "matchId hostLaunchToken hostUserId guestUserId" a line, one reserved match
//                  each. The same players host many matches at once, which the queue would never
//                  allow; a report does the same work either way (checks, ratings, quests).
//   lobby-members  "lobbyId token" a line: kLobbyHosts more accounts, each the host of a forming
//                  custom lobby of its own, who change their member entry (ready or not).
// The kLobbyHosts accounts count among the N users too.
// Match records are capped at 120 in the compacted snapshot, which would drop the reserved
// matches, so with --ranked-dir the final write is the whole snapshot. The service's first commit
// cuts the matches to the 120 newest plus those still in play (the reserved ones), as a restart
// would; the join players' unlock games are dated so that they stay among the newest.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/json.hpp>
#include <malloc.h>
#include <sqlite3.h>
#include <valgrind/callgrind.h>

#include "domain/catalogue.h"
#include "domain/credentials.h"
#include "persistence/free_memory.h"
#include "persistence/sqlite_database.h"
#include "persistence/state_fold.h"
#include "persistence/store_keeper.h"
#include "store/records/accounts.h"
#include "store/table.h"
#include "store/account_records.h"
#include "store/records/economy.h"
#include "store/records/matches.h"
#include "store/table.h"
#include "store/tovek_store.h"

namespace json = boost::json;
using tovek::store::TovekStore;

namespace {

// A collection by its snapshot name: the bench plants records as stored, old shapes included.
tovek::store::Collection& stored(TovekStore& s, std::string_view name) {
  for (const auto& spec : TovekStore::collectionSpecs()) {
    if (spec.name == name) return s.collection(spec);
  }
  throw std::invalid_argument("no stored collection " + std::string(name));
}

void addUser(TovekStore& s, int n) {
  std::string id = TovekStore::id("usr");
  std::string now = s.now();
  std::string name = "Player " + std::to_string(n);
  const std::string email = "player" + std::to_string(n) + "@bench.example.com";
  stored(s, "users").put(id, json::object{{"id", id},
                                           {"email", email},
                                           {"emailVerified", true},
                                           {"steamId", nullptr},
                                           {"authProviders", json::array{"email"}},
                                           {"displayName", name},
                                           {"createdAt", now},
                                           {"passwordHash", "scrypt$" + TovekStore::randomId()},
                                           {"passwordSetAt", now}});
  stored(s, "userOnboarding").put(id, json::object{{"tutorialCompleted", n % 2 == 0},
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
  s.ranked().putRatings(id, ratings);  // an old shape, read as a stored list is
  stored(s, "userWallets")
      .put(id, json::object{{"userId", id}, {"crowns", 250 + n % 1000}, {"updatedAt", now}});
  stored(s, "userFactionPurchases").put(id, json::array{"orcs"});
  json::array quests;
  for (int q = 0; q < 3; ++q) {
    quests.push_back(json::object{{"questId", "daily-" + std::to_string(q)},
                                  {"progress", q},
                                  {"target", 3},
                                  {"claimed", false},
                                  {"updatedAt", now}});
  }
  stored(s, "userQuestProgress").put(id, std::move(quests));
  json::array achievements;
  for (int a = 0; a < 6; ++a) {
    achievements.push_back(json::object{{"achievementId", "win-" + std::to_string(a)},
                                        {"progress", a},
                                        {"completedAt", nullptr}});
  }
  stored(s, "userAchievementProgress").put(id, std::move(achievements));
  stored(s, "userDailyRewards").put(id, json::object{{"streak", n % 7}, {"lastClaimedAt", now}});
  stored(s, "sessions").put(TovekStore::randomId() + TovekStore::randomId(),
                            json::object{{"userId", id}, {"createdAt", now}, {"expiresAt", now}});
}

constexpr int kJoinPlayers = 16;
constexpr int kReportPlayers = 32;
constexpr int kLobbyHosts = 16;
constexpr int kRankedUsers = kJoinPlayers + 1 + kReportPlayers + kLobbyHosts;
constexpr const char* kQueue = "ranked_1v1_solo";

// A new account (the store's own defaults) that has won three 1v1 custom games, rated `elo`.
// `aheadMs` dates the unlock games that far ahead of now (see writeRankedState).
std::string addRankedPlayer(TovekStore& s, int n, std::int64_t elo, std::int64_t aheadMs = 0) {
  tovek::store::NewUser user;
  user.email = "ranked" + std::to_string(n) + "@bench.example.com";
  user.emailVerified = true;
  user.authProviders = {"email"};
  user.displayName = "Ranked " + std::to_string(n);
  const std::string id = s.createUser(user);
  const std::string at = tovek::store::formatTimestamp(s.nowMillis() + aheadMs);
  for (int i = 0; i < 3; ++i) {
    const std::string matchId = TovekStore::id("match");
    const json::object match{
        {"id", matchId},
        {"kind", "custom"},
        {"mapId", "forest-basin"},
        {"status", "completed"},
        {"createdAt", at},
        {"completedAt", at},
        {"winnerTeam", 0},
        {"participants",
         json::array{json::object{{"userId", id}, {"team", 0}, {"factionId", "tidescale"}},
                     json::object{{"userId", "practice-partner"},
                                  {"team", 1},
                                  {"factionId", "undead"}}}}};
    s.matches().put(matchId, *tovek::store::records::Match::decode(match));
  }
  tovek::store::records::RatingList ratings = s.ranked().ratings(id);
  for (auto& e : ratings.entries()) {
    if (e.queueId == kQueue) {
      e.elo = elo;
      e.adjustedElo = elo;
      e.mmr = elo;
    }
  }
  s.ranked().putRatings(id, std::move(ratings));
  s.requireRankedAccess(id, kQueue);  // fails loudly should the unlock rules change
  return id;
}

// Who the ranked state holds, for the route measurements.
struct RankedState {
  std::vector<std::string> joiners;
  std::string waiting;
  struct Reserved {
    std::string matchId, hostToken, hostId, guestId;
  };
  std::vector<Reserved> reserved;
};

RankedState writeRankedState(TovekStore& s, const std::filesystem::path& dir, int reports) {
  RankedState state;
  std::filesystem::create_directories(dir);
  std::ofstream join(dir / "join-tokens");
  // The service keeps only the 120 newest matches (and those still in play) from its first commit
  // on: the unlock games of the players who join are dated an hour ahead so that they stay among
  // the newest while the bench runs (the report players' are cut; reports do not need them).
  constexpr std::int64_t kAhead = 3'600'000;
  for (int i = 0; i < kJoinPlayers; ++i) {
    state.joiners.push_back(addRankedPlayer(s, i, 400 + 110 * i, kAhead));
    join << s.accounts().createSessionToken(state.joiners.back()) << "\n";
  }
  const std::string waiting = addRankedPlayer(s, kJoinPlayers, 2800, kAhead);
  state.waiting = waiting;
  s.joinRankedQueue(waiting, kQueue, nullptr);
  std::ofstream(dir / "session-token") << s.accounts().createSessionToken(waiting) << "\n";
  std::vector<json::object> players;
  for (int i = 0; i < kReportPlayers; ++i) {
    const std::string id = addRankedPlayer(s, kJoinPlayers + 1 + i, 1000 + 10 * i);
    players.push_back(json::object{{"userId", id},
                                   {"displayName", "Ranked " + std::to_string(kJoinPlayers + 1 + i)},
                                   {"factionId", "tidescale"}});
  }
  std::ofstream lobbyMembers(dir / "lobby-members");
  for (int i = 0; i < kLobbyHosts; ++i) {
    tovek::store::NewUser user;
    user.email = "host" + std::to_string(i) + "@bench.example.com";
    user.emailVerified = true;
    user.authProviders = {"email"};
    user.displayName = "Host " + std::to_string(i);
    const std::string host = s.createUser(user);
    const json::object lobby = s.createLobbyUnchecked(
        host, json::object{{"name", "Bench room " + std::to_string(i)},
                           {"size", 2},
                           {"mapId", "forest-basin"},
                           {"privacy", "public"}});
    lobbyMembers << lobby.at("id").as_string().c_str() << ' '
                 << s.accounts().createSessionToken(host) << "\n";
  }
  std::ofstream out(dir / "reports");
  for (int m = 0; m < reports; ++m) {
    json::object host = players[(2 * m) % kReportPlayers];
    json::object guest = players[(2 * m + 1) % kReportPlayers];
    host["team"] = 0;
    guest["team"] = 1;
    const json::object launch = s.reserveMatch(json::object{
        {"kind", "ranked"},
        {"queueId", kQueue},
        {"mapId", "ranked-tovek"},
        {"participants", json::array{host, guest}}});
    state.reserved.push_back({std::string(launch.at("match").at("id").as_string()),
                              std::string(launch.at("launchTokens").at(0).at("token").as_string()),
                              std::string(host.at("userId").as_string()),
                              std::string(guest.at("userId").as_string())});
    const auto& r = state.reserved.back();
    out << r.matchId << ' ' << r.hostToken << ' ' << r.hostId << ' ' << r.guestId << "\n";
  }
  return state;
}

// Runs `op` once (op(0): the first request after start-up, which also builds the store's indexes)
// and then `runs` times (op(1) ... op(runs)), each as one unit of work; prints the microseconds of
// the first run and the median of the others, which alone are counted under callgrind.
template <typename Op>
void measure(TovekStore& store, const char* name, int runs, Op op) {
  auto once = [&](int i) {
    tovek::store::UndoLog undo;
    store.beginUnit(undo);
    const auto start = std::chrono::steady_clock::now();
    try {
      op(i);
      store.endUnit();
    } catch (...) {
      store.endUnit();
      undo.rollback();
    }
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
        .count();
  };
  const double first = once(0);
  std::vector<double> micros;
  CALLGRIND_TOGGLE_COLLECT;
  for (int i = 1; i <= runs; ++i) micros.push_back(once(i));
  CALLGRIND_TOGGLE_COLLECT;
  CALLGRIND_DUMP_STATS_AT(name);
  std::sort(micros.begin(), micros.end());
  std::printf("  %-28s %10.1f us  (first %.1f us)\n", name, micros[micros.size() / 2], first);
}

void measureRoutes(const std::string& database, const std::optional<std::string>& launchSecret,
                   const std::optional<RankedState>& ranked, int runs) {
  tovek::store::StoreOptions options{.seed = false};
  options.launchTokenSecret = launchSecret;
  TovekStore store(std::move(options));
  {
    tovek::persistence::SqliteDatabase db(database);
    store.restore(json::parse(*db.read()));
  }
  std::printf("median of %d runs per operation, after a first one:\n", runs);
  tovek::store::NewUser fresh;
  fresh.email = "measure@bench.example.org";
  fresh.emailVerified = true;
  fresh.authProviders = {"email"};
  fresh.displayName = "Measure Player";
  const std::string freshId = store.createUser(fresh);
  measure(store, "profile", runs, [&](int) { store.profile(freshId); });
  // The profile text of another user each run, as most requests at this size are: the texts
  // kept per user are not there yet, and the user's records are read and completed.
  std::vector<std::string> others;
  store.accounts().forEachUser([&](const std::string& key, const auto&) {
    others.push_back(key);
    return others.size() <= static_cast<std::size_t>(runs);
  });
  measure(store, "profile-other-users", runs,
          [&](int i) { store.profileText(others[static_cast<std::size_t>(i) % others.size()]); });
  measure(store, "login-unknown-address", runs, [&](int) {
    store.accounts().loginWithEmailPassword("nobody@bench.example.org", "benchpass1");
  });
  if (!ranked) return;
  measure(store, "ranked-ladder", runs,
          [&](int) { store.ranked().ladder(kQueue, false, std::nullopt); });
  measure(store, "ranked-session", runs, [&](int) { store.rankedSession(ranked->waiting); });
  measure(store, "ranked-join-leave", runs, [&](int i) {
    const std::string& who = ranked->joiners[static_cast<std::size_t>(i) % ranked->joiners.size()];
    store.joinRankedQueue(who, kQueue, nullptr);
    store.leaveRankedQueue(who);
  });
  const int reports = std::min<int>(runs, static_cast<int>(ranked->reserved.size()) - 1);
  measure(store, "match-report", reports, [&](int i) {
    const auto& r = ranked->reserved[static_cast<std::size_t>(i)];
    store.submitMatchReport(
        r.matchId, r.hostToken,
        json::object{{"schemaVersion", 1},
                     {"matchId", r.matchId},
                     {"winnerTeam", i % 3 == 0 ? 1 : 0},
                     {"players", json::array{json::object{{"userId", r.hostId},
                                                          {"team", 0},
                                                          {"totals", json::object{{"kills", i % 7}}}},
                                             json::object{{"userId", r.guestId}, {"team", 1}}}},
                     {"rounds", json::array{}}});
  });
}

}  // namespace

// The median milliseconds of checking a password against a stored hash of the service's own cost,
// as every e-mail sign-in does once.
int hashTime(int runs) {
  tovek::persistence::keepFreedMemoryOnThisThread();  // as the service's hashing threads do
  const std::string stored = tovek::domain::hashPassword("benchpass1");
  std::vector<double> times;
  for (int i = 0; i < std::max(runs, 1); ++i) {
    const auto start = std::chrono::steady_clock::now();
    if (!tovek::domain::verifyPassword("benchpass1", stored)) return 1;
    times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                        .count());
  }
  std::sort(times.begin(), times.end());
  std::printf("hash_ms=%.1f\n", times[times.size() / 2]);
  return 0;
}

// Counts the bytes a record takes in the records' storage (its blocks in 8- or 16-byte steps).
class Measure final : public json::memory_resource {
 public:
  std::size_t bytes = 0;

 private:
  void* do_allocate(std::size_t n, std::size_t align) override {
    bytes += align > 8 ? (n + 15) / 16 * 16 : (std::max<std::size_t>(n, 1) + 7) / 8 * 8;
    return ::operator new(n, std::align_val_t(std::max(align, alignof(std::max_align_t))));
  }
  void do_deallocate(void* p, std::size_t, std::size_t align) override {
    ::operator delete(p, std::align_val_t(std::max(align, alignof(std::max_align_t))));
  }
  bool do_is_equal(const json::memory_resource& other) const noexcept override { return this == &other; }
};

// Loads the state stored in `database` as the service does (no checkpoint, nothing served) and
// prints where the memory went: the process's resident memory (now and at its peak), the records'
// storage, the rest of the heap, and per collection the records, their serialised size and their
// size in memory as values, and for a packed collection what its packed records take.
// Loading writes back what the normalisers complete, as the service's start does.
int memoryOf(const std::string& database) {
  tovek::persistence::StoreKeeper keeper(
      std::make_unique<tovek::persistence::SqliteDatabase>(database),
      [](std::function<void()>) {}, {},
      tovek::persistence::CheckpointPolicy{static_cast<std::size_t>(-1), static_cast<std::size_t>(-1)});
  if (keeper.loadError()) {
    std::cerr << "load: " << keeper.loadError()->what() << "\n";
    return 1;
  }
  malloc_trim(0);
  std::size_t rss = 0, peak = 0;
  {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("VmRSS:", 0) == 0) rss = std::stoul(line.substr(6)) * 1024;
      if (line.rfind("VmHWM:", 0) == 0) peak = std::stoul(line.substr(6)) * 1024;
    }
  }
  const auto use = tovek::store::recordStorageUse();
  const struct mallinfo2 heap = mallinfo2();
  std::printf("resident_mb=%zu peak_resident_mb=%zu records_mb=%zu records_reserved_mb=%zu "
              "large_records_mb=%zu other_heap_in_use_mb=%zu\n",
              rss >> 20, peak >> 20, use.used >> 20, use.reserved >> 20, use.large >> 20, heap.uordblks >> 20);
  for (const auto& spec : TovekStore::collectionSpecs()) {
    const auto& c = keeper.store().collection(spec);
    if (c.empty()) continue;
    std::size_t text = 0, memory = 0, packed = 0;
    for (const auto& e : c) {
      json::value scratch;
      const json::value& record = e.readRecord(scratch);
      Measure m;
      { json::value copy(record, json::storage_ptr(&m)); }
      memory += m.bytes;
      packed += e.packedSize();
      text += json::serialize(record).size() + e.key.size() + 6;
    }
    std::printf("  %-32s %7zu records %8.1f MB as text %8.1f MB in memory (%.1f x)",
                std::string(spec.name).c_str(), c.size(), text / 1048576.0, memory / 1048576.0,
                static_cast<double>(memory) / static_cast<double>(text));
    // A packed collection holds its records as packed text (and the few decoded now).
    if (c.packed()) {
      std::printf(" packed: %.1f MB (%.2f x), %zu decoded", packed / 1048576.0,
                  static_cast<double>(packed) / static_cast<double>(text), c.decodedCount());
    }
    std::printf("\n");
  }
  return 0;
}

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--hash-time") return hashTime(std::atoi(argv[2]));
  if (argc == 3 && std::string(argv[1]) == "--memory-of") return memoryOf(argv[2]);
  int users = 0;
  int reports = 0;
  int measureRuns = 0;
  int journal = 0;
  std::string database, rankedDir, launchSecret;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string arg = argv[i];
    if (arg == "--users") users = std::atoi(argv[i + 1]);
    if (arg == "--database") database = argv[i + 1];
    if (arg == "--ranked-dir") rankedDir = argv[i + 1];
    if (arg == "--launch-secret") launchSecret = argv[i + 1];
    if (arg == "--reports") reports = std::atoi(argv[i + 1]);
    if (arg == "--measure-routes") measureRuns = std::atoi(argv[i + 1]);
    if (arg == "--journal") journal = std::atoi(argv[i + 1]);
  }
  const bool ranked = !rankedDir.empty();
  if (users <= 0 || database.empty() || (ranked && (launchSecret.empty() || users < kRankedUsers))) {
    std::cerr << "usage: tovek-bench-seed --users N --database PATH"
                 " [--ranked-dir DIR --launch-secret S --reports M]  (N >= "
              << kRankedUsers << " with --ranked-dir)\n";
    return 2;
  }
  std::filesystem::remove(database);
  std::filesystem::remove(database + "-wal");
  std::filesystem::remove(database + "-shm");
  tovek::store::StoreOptions options{.seed = false};
  if (ranked) options.launchTokenSecret = launchSecret;
  TovekStore store(std::move(options));
  const int plain = ranked ? users - kRankedUsers : users;
  for (int n = 0; n < plain; ++n) addUser(store, n);
  int lobby = 0;
  std::vector<std::string> hosts;  // the first eight users
  store.accounts().forEachUser([&](const std::string& key, const auto&) {
    hosts.push_back(key);
    return hosts.size() < 8;
  });
  for (const std::string& host : hosts) {
    std::string id = TovekStore::id("lobby");
    store.lobbies().put(*tovek::store::records::Lobby::decode(
        json::object{{"id", id},
                     {"name", "Bench lobby " + std::to_string(lobby++)},
                     {"hostUserId", host},
                     {"size", 3},
                     {"mapId", "forest-basin"},
                     {"privacy", "public"},
                     {"status", "open"},
                     {"members", json::array{json::object{{"userId", host}, {"ready", false}}}},
                     {"createdAt", store.now()}}));
  }
  std::optional<RankedState> rankedState;
  if (ranked) rankedState = writeRankedState(store, rankedDir, reports);
  tovek::persistence::SqliteDatabase db(database);
  // Commits are timed on the state as the service holds it: the written snapshot restored into a
  // new store (restoring adds the records every user carries, such as quest and achievement
  // progress, which makes the snapshot several times larger than the one written here).
  // The first commit serialises every record; later ones reuse the text of unchanged records, as
  // the service's commits do. Before each later one a user record is replaced (by a copy of
  // itself): a commit after a request that changed one record. Serialising runs on the service's
  // I/O thread, the SQLite write on its writer thread; they are timed apart.
  db.write(json::serialize(store.snapshot()), store.now());
  tovek::store::StoreOptions loadedOptions{.seed = false};
  TovekStore loaded(std::move(loadedOptions));
  loaded.restore(json::parse(*db.read()));
  using Clock = std::chrono::steady_clock;
  auto ms = [](Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
  };
  double first_serialise = 0, first_write = 0;
  std::vector<double> serialise_times, write_times;
  std::size_t bytes = 0;
  std::string touched;
  loaded.accounts().forEachUser([&](const std::string& key, const auto&) {
    touched = key;
    return false;
  });
  std::string text;  // reused from commit to commit, as the service does
  for (int round = 0; round < 6; ++round) {
    if (round > 0) {
      loaded.accounts().put(touched, *loaded.accounts().find(touched));
    }
    auto t0 = Clock::now();
    loaded.writeCompactSnapshot(text);
    auto t1 = Clock::now();
    db.write(text, loaded.now());
    auto t2 = Clock::now();
    if (round == 0) {
      first_serialise = ms(t0, t1);
      first_write = ms(t1, t2);
    } else {
      serialise_times.push_back(ms(t0, t1));
      write_times.push_back(ms(t1, t2));
    }
    bytes = text.size();
  }
  // The service starts from what the loader wrote last: with ranked state the whole snapshot, as
  // restored (the service writes back at start what its restore completes).
  if (ranked) db.write(json::serialize(loaded.snapshot()), store.now());
  // One commit as the service makes it: the changed record appended to the journal. The entries
  // are removed again afterwards; only --journal leaves entries behind.
  std::vector<double> append_times;
  for (int round = 0; round < 5; ++round) {
    auto t0 = Clock::now();
    tovek::persistence::EntryWriter entry;
    entry.put("users", *stored(loaded, "users").findEntry(touched));
    db.append(entry.take());
    append_times.push_back(ms(t0, Clock::now()));
  }
  std::sort(append_times.begin(), append_times.end());
  {
    auto state = db.readState();
    db.checkpoint(*state.row, store.now(), state.journal.back().seq);
  }
  if (journal > 0) {
    // Written in one transaction of its own (the service syncs every commit; the loader need not).
    std::vector<std::string> wallets;
    for (const auto& e : stored(loaded, "userWallets")) wallets.push_back(e.key);
    // (The journal lives in the changes file beside the main one.)
    sqlite3* raw = nullptr;
    sqlite3_open(tovek::persistence::SqliteDatabase::changesPath(database).c_str(), &raw);
    sqlite3_busy_timeout(raw, 5000);
    sqlite3_exec(raw, "begin immediate", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(raw, "insert into tovek_journal (entry) values (?)", -1, &insert, nullptr);
    for (int i = 0; i < journal; ++i) {
      const std::string& who = wallets[static_cast<std::size_t>(i) % wallets.size()];
      json::value wallet = loaded.economy().storedWallet(who)->toJson();
      if (auto* w = wallet.if_object()) (*w)["crowns"] = 250 + i % 1000;
      tovek::persistence::EntryWriter entry;
      entry.put("userWallets", who, wallet);
      const std::string text = entry.take();
      sqlite3_bind_text(insert, 1, text.c_str(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
      sqlite3_step(insert);
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    if (sqlite3_exec(raw, "commit", nullptr, nullptr, nullptr) != SQLITE_OK) {
      std::cerr << "journal: " << sqlite3_errmsg(raw) << "\n";
      return 1;
    }
    sqlite3_close(raw);
  }
  std::sort(serialise_times.begin(), serialise_times.end());
  std::sort(write_times.begin(), write_times.end());
  std::printf(
      "users=%d snapshot_bytes=%zu serialise_ms=%.1f write_ms=%.1f first_serialise_ms=%.1f "
      "first_write_ms=%.1f append_ms=%.2f",
      users, bytes, serialise_times[2], write_times[2], first_serialise, first_write,
      append_times[2]);
  if (journal > 0) std::printf(" journal_entries=%d", journal);
  if (ranked) {
    std::printf(" ranked_players=%d lobby_hosts=%d reserved_ranked_matches=%d matches_in_state=%zu",
                kRankedUsers - kLobbyHosts, kLobbyHosts, reports, store.matches().size());
  }
  std::printf("\n");
  if (measureRuns > 0) {
    std::optional<std::string> secret;
    if (ranked) secret = launchSecret;
    measureRoutes(database, secret, rankedState, measureRuns);
  }
  return 0;
}
