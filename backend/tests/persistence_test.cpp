// The store kept in front of a real SQLite file: loading, commits to the change journal, group
// commits, failures, checkpoints and retention in memory. Replay, interrupted checkpoints and
// rows written before the journal run on every database in state_database_test.cpp.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <boost/json.hpp>
#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "store/table.h"
#include "domain/errors.h"
#include "persistence/sqlite_database.h"
#include "persistence/state_fold.h"
#include "persistence/store_keeper.h"
#include "store/records/accounts.h"
#include "store/table.h"
#include "support/state_files.h"
#include "support/stored_records.h"

using tovek::testing::storedRecords;
using namespace tovek::persistence;
using tovek::store::TovekStore;
namespace json = boost::json;
namespace fs = std::filesystem;
using tovek::testing::journalEntries;
using tovek::testing::storedRow;
using tovek::testing::TempDir;

namespace {

// Real SQLite underneath; commits (journal appends) can be made to fail and are counted.
class FlakyDatabase final : public StateDatabase {
 public:
  explicit FlakyDatabase(const std::string& path) : real_(path) {}
  void ensureTable() override { real_.ensureTable(); }
  std::optional<std::string> read() override { return real_.read(); }
  void write(const std::string& value, const std::string& updatedAt) override {
    real_.write(value, updatedAt);
  }
  StoredState readState() override { return real_.readState(); }
  std::int64_t append(std::string_view entry) override {
    ++*writes;
    if (*fail) throw tovek::databaseError("disk I/O error");
    return real_.append(entry);
  }
  void checkpoint(const std::string& value, const std::string& updatedAt,
                  std::int64_t upTo) override {
    if (*fail) throw tovek::databaseError("disk I/O error");
    real_.checkpoint(value, updatedAt, upTo);
  }
  std::unique_ptr<StateDatabase> open() const override { return real_.open(); }
  std::shared_ptr<int> writes = std::make_shared<int>(0);
  std::shared_ptr<bool> fail = std::make_shared<bool>(false);

 private:
  SqliteDatabase real_;
};

// Real SQLite underneath, told to be a database other instances write too; its catch-up reads
// can be made to fail.
class SharedDatabase final : public StateDatabase {
 public:
  explicit SharedDatabase(const std::string& path) : real_(path) {}
  void ensureTable() override { real_.ensureTable(); }
  std::optional<std::string> read() override { return real_.read(); }
  void write(const std::string& value, const std::string& updatedAt) override {
    real_.write(value, updatedAt);
  }
  StoredState readState() override { return real_.readState(); }
  std::int64_t append(std::string_view entry) override { return real_.append(entry); }
  void checkpoint(const std::string& value, const std::string& updatedAt,
                  std::int64_t upTo) override {
    real_.checkpoint(value, updatedAt, upTo);
  }
  std::unique_ptr<StateDatabase> open() const override { return real_.open(); }
  bool shared() const override { return true; }
  Catchup beginWrite(std::int64_t since) override { return real_.beginWrite(since); }
  std::int64_t appendAndCommit(std::string_view entry) override {
    return real_.appendAndCommit(entry);
  }
  void rollbackWrite() noexcept override { real_.rollbackWrite(); }
  Catchup readSince(std::int64_t since) override {
    if (*fail) throw tovek::databaseError("server closed the connection unexpectedly");
    return real_.readSince(since);
  }
  std::shared_ptr<std::atomic<bool>> fail = std::make_shared<std::atomic<bool>>(false);

 private:
  SqliteDatabase real_;
};

// The state a restart would load: the stored row with the journal applied, restored.
std::string reloaded(const std::string& path) {
  // Opens the file separately from the keeper under test, so the result shows what has reached the
  // disk and nothing that is only in the keeper's memory.
  SqliteDatabase db(path);
  TovekStore fresh(tovek::store::StoreOptions{false, nullptr, std::nullopt});
  fresh.restore(json::parse(exportState(db)));
  return json::serialize(fresh.snapshot());
}

// Serialised the same way as reloaded(), so the two texts can be compared directly.
std::string memory(StoreKeeper& keeper) { return json::serialize(keeper.store().snapshot()); }

// Runs one statement on the file with plain SQLite.
void sql(const std::string& path, const std::string& statement) {
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  // ASSERT macros return from the current function, which must be void. A failure ends this
  // helper, not the test that called it.
  ASSERT_EQ(sqlite3_exec(db, statement.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
      << sqlite3_errmsg(db);
  sqlite3_close(db);
}

// Stands in for the I/O loop: commit results are queued and run when the test says so.
struct Loop {
  // Guards the queue, which the commit thread fills while the test thread empties it.
  std::mutex mutex;
  std::deque<std::function<void()>> queue;
  StoreKeeper::Post post() {
    // The function captures this Loop, so the Loop must outlive every keeper it is given to. The
    // tests declare it first for that reason.
    return [this](std::function<void()> fn) {
      std::lock_guard lock(mutex);
      queue.push_back(std::move(fn));
    };
  }
  // Runs queued work until `done` holds (generous deadline; commits run on another thread).
  void runUntil(const std::function<bool()>& done) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The condition is checked before each piece of work, so anything still queued once it holds
    // is left for a later call.
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      std::function<void()> fn;
      {
        std::lock_guard lock(mutex);
        if (!queue.empty()) {
          fn = std::move(queue.front());
          queue.pop_front();
        }
      }
      // Called without the lock, since the callback may submit another unit whose result is posted
      // to this same queue. All answers therefore run on the test thread.
      if (fn) fn();
      else std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Reached on success and on timeout alike; checking again tells the two apart.
    ASSERT_TRUE(done());
  }
};

void addLobby(TovekStore& s, const std::string& id) {
  storedRecords(s, "lobbies").put(id, json::object{{"id", id}, {"createdAt", s.now()}});
}

}  // namespace

TEST(Persistence, EmptyDatabaseGivesAnEmptyStoreAndNoDatabaseTheSeed) {
  TempDir dir;
  Loop loop;
  StoreKeeper keeper(std::make_unique<SqliteDatabase>(dir.file("a.db")), loop.post());
  EXPECT_FALSE(keeper.loadError());
  EXPECT_TRUE(storedRecords(keeper.store(), "users").empty());
  EXPECT_TRUE(keeper.store().lobbies().size() == 0);
  EXPECT_EQ(storedRow(dir.file("a.db")), std::nullopt);

  StoreKeeper memory(nullptr, loop.post());
  EXPECT_EQ(storedRecords(memory.store(), "users").size(), 6u);
}

TEST(Persistence, CommitsBeforeAnsweringAndRestartKeepsTheState) {
  TempDir dir;
  Loop loop;
  std::string stored;
  {
    StoreKeeper keeper(std::make_unique<SqliteDatabase>(dir.file("s.db")), loop.post());
    bool answered = false;
    keeper.submit(
        true, [](TovekStore& s) { addLobby(s, "lobby_1"); },
        [&](std::optional<tovek::ServiceError> failure) {
          EXPECT_FALSE(failure);
          // The journal already holds the change when the answer goes out.
          EXPECT_EQ(journalEntries(dir.file("s.db")), 1u);
          EXPECT_NE(reloaded(dir.file("s.db")).find("lobby_1"), std::string::npos);
          answered = true;
        });
    EXPECT_FALSE(answered);
    loop.runUntil([&] { return answered; });
    stored = keeper.snapshotText();
  }
  // The clean stop folded the journal into the row.
  EXPECT_EQ(journalEntries(dir.file("s.db")), 0u);
  EXPECT_EQ(*storedRow(dir.file("s.db")), stored);
  StoreKeeper reopened(std::make_unique<SqliteDatabase>(dir.file("s.db")), loop.post());
  ASSERT_TRUE(storedRecords(reopened.store(), "lobbies").contains("lobby_1"));
  EXPECT_EQ(reopened.snapshotText(), stored);
}

TEST(Persistence, FailedUnitChangesNothingAndWritesNothing) {
  TempDir dir;
  Loop loop;
  auto db = std::make_unique<FlakyDatabase>(dir.file("f.db"));
  auto writes = db->writes;
  StoreKeeper keeper(std::move(db), loop.post());
  bool done = false;
  keeper.submit(true, [](TovekStore& s) { addLobby(s, "lobby_1"); },
                [&](auto) { done = true; });
  loop.runUntil([&] { return done; });
  const std::string stored = reloaded(dir.file("f.db"));
  const std::string before = keeper.snapshotText();

  std::optional<tovek::ServiceError> failure;
  keeper.submit(
      true,
      [](TovekStore& s) {
        addLobby(s, "lobby_2");
        storedRecords(s, "lobbies").erase("lobby_1");
        storedRecords(s, "userWallets").put("usr_x", json::object{{"crowns", 0}});  // lazily created
        throw tovek::ServiceError(tovek::ErrorCode::NotFound, "Unknown lobby.");
      },
      [&](std::optional<tovek::ServiceError> f) { failure = f; });
  ASSERT_TRUE(failure);
  EXPECT_STREQ(failure->what(), "Unknown lobby.");
  EXPECT_EQ(failure->code(), tovek::ErrorCode::NotFound);
  EXPECT_EQ(keeper.snapshotText(), before);
  EXPECT_EQ(reloaded(dir.file("f.db")), stored);
  EXPECT_EQ(*writes, 1);
}

TEST(Persistence, ReadsAreNotWrittenAndWaitingWritersShareOneCommit) {
  TempDir dir;
  Loop loop;
  auto db = std::make_unique<FlakyDatabase>(dir.file("g.db"));
  auto writes = db->writes;
  StoreKeeper keeper(std::move(db), loop.post());

  bool read_answered = false;
  // Without the flag the unit is answered inside submit. Its change stays in memory and starts no
  // commit, but it is not lost: a later commit carries it.
  keeper.submit(false, [](TovekStore& s) { addLobby(s, "lazy"); },
                [&](auto f) { read_answered = !f; });
  EXPECT_TRUE(read_answered);
  EXPECT_EQ(*writes, 0);
  EXPECT_EQ(storedRow(dir.file("g.db")), std::nullopt);

  // A persisted unit that changes nothing, with nothing waiting before it: answered at once.
  bool unchanged_answered = false;
  // The lazy record is still not stored at this point, and even so a unit that changes nothing
  // itself triggers no append.
  keeper.submit(true, [](TovekStore&) {}, [&](auto f) { unchanged_answered = !f; });
  EXPECT_TRUE(unchanged_answered);
  EXPECT_EQ(*writes, 0);

  // Five writers: the first starts a commit at once; the four arriving while it runs share one.
  int answered = 0;
  for (int i = 0; i < 5; ++i) {
    keeper.submit(true, [i](TovekStore& s) { addLobby(s, "w" + std::to_string(i)); },
                  [&](auto f) { answered += f ? 0 : 1; });
  }
  // Answers are delivered only through the loop, which has not run since the writers were
  // submitted.
  EXPECT_EQ(answered, 0);
  // A poll whose housekeeping finds nothing to do is a read: answered while the commits run. One
  // that changes something waits for its commit like any write.
  bool idle_poll = false;
  keeper.submitPoll([](TovekStore&) {}, [&](auto f) { idle_poll = !f; });
  EXPECT_TRUE(idle_poll);
  bool busy_poll = false;
  // Arrives while the first commit is under way, so its change joins the writers already waiting.
  keeper.submitPoll([](TovekStore& s) { addLobby(s, "poll"); }, [&](auto f) { busy_poll = !f; });
  EXPECT_FALSE(busy_poll);
  loop.runUntil([&] { return answered == 5 && busy_poll; });
  // Six writing units took two appends: w0 in the first, then w1 to w4 and the poll in the second.
  EXPECT_EQ(*writes, 2);
  SqliteDatabase stored(dir.file("g.db"));
  auto state = json::parse(exportState(stored));
  // Seven lobbies: lazy, w0 to w4 and poll.
  EXPECT_EQ(state.at("lobbies").as_array().size(), 7u);  // the lazy record travelled along
}

TEST(Persistence, FailedCommitRollsBackEveryWaitingChange) {
  TempDir dir;
  Loop loop;
  auto db = std::make_unique<FlakyDatabase>(dir.file("h.db"));
  auto fail = db->fail;
  StoreKeeper keeper(std::move(db), loop.post());
  bool ok = false;
  keeper.submit(true, [](TovekStore& s) { addLobby(s, "kept"); }, [&](auto f) { ok = !f; });
  loop.runUntil([&] { return ok; });
  const std::string before = keeper.snapshotText();

  *fail = true;
  std::vector<std::optional<tovek::ServiceError>> results;
  keeper.submit(true, [](TovekStore& s) { addLobby(s, "a"); },
                [&](auto f) { results.push_back(f); });
  keeper.submit(false, [](TovekStore& s) { s.lobbies().edit("a")->name = "seen"; },
                [](auto) {});
  keeper.submit(true, [](TovekStore& s) { storedRecords(s, "lobbies").erase("kept"); },
                [&](auto f) { results.push_back(f); });
  loop.runUntil([&] { return results.size() == 2; });
  for (const auto& failure : results) {
    ASSERT_TRUE(failure);
    EXPECT_STREQ(failure->what(), "disk I/O error");
    EXPECT_EQ(failure->code(), tovek::ErrorCode::Unavailable);
  }
  EXPECT_EQ(keeper.snapshotText(), before);
  // The next commit carries what the failed one took, and a restart loads what memory holds.
  *fail = false;
  ok = false;
  keeper.submit(true, [](TovekStore& s) { addLobby(s, "after"); }, [&](auto f) { ok = !f; });
  loop.runUntil([&] { return ok; });
  EXPECT_EQ(reloaded(dir.file("h.db")), memory(keeper));
}

TEST(Persistence, UnreadableRowFailsEveryUnitWithTheParserMessage) {
  TempDir dir;
  {
    SqliteDatabase db(dir.file("bad.db"));
    db.write("{not json", "2026-01-01T00:00:00.000Z");
  }
  sql(SqliteDatabase::changesPath(dir.file("bad.db")),
      "insert into tovek_journal (entry) values ('[]')");
  Loop loop;
  {
    StoreKeeper keeper(std::make_unique<SqliteDatabase>(dir.file("bad.db")), loop.post());
    ASSERT_TRUE(keeper.loadError());
    std::optional<tovek::ServiceError> failure;
    bool ran = false;
    keeper.submit(false, [&](TovekStore&) { ran = true; }, [&](auto f) { failure = f; });
    EXPECT_FALSE(ran);
    ASSERT_TRUE(failure);
    EXPECT_STREQ(failure->what(), keeper.loadError()->what());
    EXPECT_EQ(failure->code(), tovek::ErrorCode::Unavailable);
  }
  // Not even a clean stop writes over a state that failed to load.
  EXPECT_EQ(*storedRow(dir.file("bad.db")), "{not json");
  EXPECT_EQ(journalEntries(dir.file("bad.db")), 1u);
}

TEST(Persistence, CommitsCutCappedCollectionsButKeepLiveRecords) {
  TempDir dir;
  Loop loop;
  const std::int64_t now = 1'800'000'000'000;
  std::int64_t clock = now;
  tovek::store::StoreOptions options;
  options.clock = [&clock] { return clock; };
  StoreKeeper keeper(std::make_unique<SqliteDatabase>(dir.file("c.db")), loop.post(), options);
  auto at = [&](std::int64_t offsetMs) { return tovek::store::formatTimestamp(now + offsetMs); };
  constexpr std::int64_t kHour = 3'600'000;
  bool done = false;
  keeper.submit(true, [&](TovekStore& s) {
    tovek::store::Collection& matches = storedRecords(s, "matches");
    struct Old { const char* id; const char* status; const char* member; std::int64_t age; };
    // Older than the 120 newest: only the unfinished match within the token lifetime stays.
    for (const Old& m : {Old{"m-done", "completed", "createdAt", 2 * kHour},
                         Old{"m-live", "reserved", "createdAt", 2 * kHour},
                         Old{"m-running", "running", "updatedAt", 5 * kHour},
                         Old{"m-stale", "reserved", "createdAt", 7 * kHour}}) {
      matches.put(m.id, json::object{{"id", m.id}, {"status", m.status}, {m.member, at(-m.age)}});
    }
    for (int i = 0; i < 120; ++i) {
      matches.put("m" + std::to_string(i),
                  json::object{{"status", "completed"}, {"createdAt", at(-i * 1000)}});
    }
    // Launches have no record time: the oldest inserted go unless their match is live.
    storedRecords(s, "lobbyLaunches").put("l-live", json::object{{"match", json::object{{"id", "m-live"}}}});
    storedRecords(s, "lobbyLaunches").put("l-done", json::object{{"match", json::object{{"id", "m-done"}}}});
    storedRecords(s, "rankedLaunches").put("r-copy", json::object{{"match", json::object{
                                                  {"id", "gone"}, {"status", "reserved"},
                                                  {"createdAt", at(-kHour)}}}});
    for (int i = 0; i < 60; ++i) {
      storedRecords(s, "lobbyLaunches").put("l" + std::to_string(i), json::object{});
      storedRecords(s, "rankedLaunches").put("r" + std::to_string(i), json::object{});
    }
    auto& verifications = storedRecords(s, "emailVerifications");
    auto& attempts = storedRecords(s, "steamAuthAttempts");
    verifications.put("v-live", json::object{{"createdAt", at(-9 * 60'000)},
                                             {"expiresAt", at(60'000)}});
    verifications.put("v-dead", json::object{{"createdAt", at(-9 * 60'000)},
                                             {"expiresAt", at(-60'000)}});
    attempts.put("s-live", json::object{{"createdAt", at(-kHour)},
                                        {"expiresAt", at(60'000)}});
    for (int i = 0; i < 50; ++i) {
      verifications.put("v" + std::to_string(i), json::object{{"createdAt", at(0)}});
      attempts.put("s" + std::to_string(i), json::object{{"createdAt", at(0)}});
    }
    for (int i = 0; i < 501; ++i) {
      storedRecords(s, "chatMessages")
          .put("c" + std::to_string(i), json::object{{"createdAt", at(i)}});
    }
  }, [&](auto f) { done = !f; });
  loop.runUntil([&] { return done; });

  const TovekStore& s = keeper.store();
  const tovek::store::Collection& messages = storedRecords(s, "chatMessages");
  const tovek::store::Collection& matches = storedRecords(s, "matches");
  const tovek::store::Collection& lobbyLaunches = storedRecords(s, "lobbyLaunches");
  const tovek::store::Collection& verifications = storedRecords(s, "emailVerifications");
  struct Case { const tovek::store::Collection& c; const char* key; bool kept; };
  for (const Case& c : {Case{matches, "m-live", true}, Case{matches, "m-running", true},
                        Case{matches, "m-done", false}, Case{matches, "m-stale", false},
                        Case{lobbyLaunches, "l-live", true}, Case{lobbyLaunches, "l-done", false},
                        Case{storedRecords(s, "rankedLaunches"), "r-copy", true},
                        Case{verifications, "v-live", true}, Case{verifications, "v-dead", false},
                        Case{storedRecords(s, "steamAuthAttempts"), "s-live", true},
                        Case{messages, "c0", false}, Case{messages, "c1", true}}) {
    EXPECT_EQ(c.c.contains(c.key), c.kept) << c.key;
  }
  EXPECT_EQ(s.matches().size(), 122u);
  EXPECT_EQ(messages.size(), 500u);
  EXPECT_EQ(reloaded(dir.file("c.db")), memory(keeper));

  // Time runs out for what was kept as live: the next commit, of something else, cuts it.
  clock += 7 * kHour;
  done = false;
  keeper.submit(true, [](TovekStore& st) { storedRecords(st, "lobbies").put("x", json::object{}); },
                [&](auto f) { done = !f; });
  loop.runUntil([&] { return done; });
  for (const Case& c : {Case{storedRecords(s, "matches"), "m-live", false}, Case{storedRecords(s, "matches"), "m-running", false},
                        Case{storedRecords(s, "lobbyLaunches"), "l-live", false}, Case{storedRecords(s, "rankedLaunches"), "r-copy", false},
                        Case{storedRecords(s, "emailVerifications"), "v-live", false},
                        Case{storedRecords(s, "steamAuthAttempts"), "s-live", false}}) {
    EXPECT_EQ(c.c.contains(c.key), c.kept) << c.key;
  }
  EXPECT_EQ(s.matches().size(), 120u);
  EXPECT_EQ(reloaded(dir.file("c.db")), memory(keeper));
}

TEST(Persistence, WhatRestoringCompletesIsKeptAcrossRestarts) {
  TempDir dir;
  const std::string path = dir.file("n.db");
  {
    SqliteDatabase db(path);  // a user stored before it had a creation time
    db.write(R"({"users":[["usr_1",{"id":"usr_1","email":"a@example.org"}]]})", "then");
  }
  Loop loop;
  std::int64_t now = 1'800'000'000'000;
  tovek::store::StoreOptions options;
  options.clock = [&now] { return now; };
  std::string first;
  {
    StoreKeeper keeper(std::make_unique<SqliteDatabase>(path), loop.post(), options);
    first = memory(keeper);
    EXPECT_EQ(keeper.store().accounts().find("usr_1")->toJson().at("createdAt"),
              json::value(tovek::store::formatTimestamp(now)));
  }
  now += 86'400'000;
  StoreKeeper later(std::make_unique<SqliteDatabase>(path), loop.post(), options);
  EXPECT_EQ(memory(later), first);
}

// Catch-up reads that keep failing (the database away: every round fails the same way) are said
// once per streak, and once more when a read goes through again; the reads waiting for each round
// go on from memory either way.
TEST(Persistence, CatchUpFailuresAreLoggedOncePerStreak) {
  TempDir dir;
  Loop loop;
  auto db = std::make_unique<SharedDatabase>(dir.file("s.db"));
  auto fail = db->fail;
  ::testing::internal::CaptureStderr();
  {
    StoreKeeper keeper(std::move(db), loop.post());
    ASSERT_TRUE(keeper.shared());
    auto caughtUp = [&] {
      bool ran = false;
      keeper.afterCatchUp([&] { ran = true; });
      loop.runUntil([&] { return ran; });
    };
    for (const bool failing : {true, true, true, false, false, true, true}) {
      *fail = failing;
      caughtUp();
    }
    *fail = false;
  }
  const std::string output = ::testing::internal::GetCapturedStderr();
  std::map<std::string, int> events;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    const json::object o = json::parse(line).as_object();
    const std::string event(o.at("event").as_string());
    ++events[event];
    if (event == "store.catch_up_failed") {
      EXPECT_EQ(o.at("level"), json::string("error")) << line;
      EXPECT_EQ(o.at("message"), json::string("server closed the connection unexpectedly"));
      EXPECT_FALSE(o.at("next").as_string().empty()) << line;
    }
  }
  EXPECT_EQ(events, (std::map<std::string, int>{{"store.catch_up_failed", 2},
                                                {"store.catch_up_resumed", 1}}))
      << output;
}

// An outcome a keeper's thread handed back that the owner had not run when the keeper went is
// dropped when the owner's loop comes to it (here a loop going on with a keeper made afresh): it
// never runs on the keeper that is gone.
TEST(Persistence, OutcomesQueuedWhenTheKeeperGoesAreDropped) {
  TempDir dir;
  Loop loop;
  bool ran = false;
  {
    StoreKeeper keeper(std::make_unique<SharedDatabase>(dir.file("q.db")), loop.post());
    // Released by the catch-up's outcome; the writer finishes the read before it stops, so the
    // outcome is queued when the keeper is gone.
    keeper.afterCatchUp([&] { ran = true; });
  }
  {
    std::lock_guard lock(loop.mutex);
    ASSERT_FALSE(loop.queue.empty());
  }
  StoreKeeper next(std::make_unique<SqliteDatabase>(dir.file("q.db")), loop.post());
  bool done = false;
  next.submit(true, [](TovekStore& s) { addLobby(s, "next"); }, [&](auto f) { done = !f; });
  loop.runUntil([&] { return done; });
  EXPECT_FALSE(ran);
  {
    std::lock_guard lock(loop.mutex);
    EXPECT_TRUE(loop.queue.empty());
  }
}

// Failures in the background reach the log, one structured line each with what failed and what
// the keeper does next: a commit the database refuses, and the checkpoint of a clean stop (the
// journal then stays for the next start).
TEST(Persistence, BackgroundFailuresAreLoggedOnceWithWhatComesNext) {
  TempDir dir;
  Loop loop;
  auto db = std::make_unique<FlakyDatabase>(dir.file("l.db"));
  auto fail = db->fail;
  ::testing::internal::CaptureStderr();
  {
    StoreKeeper keeper(std::move(db), loop.post());
    bool ok = false;
    keeper.submit(
        true, [](TovekStore& s) { addLobby(s, "kept"); }, [&](auto f) { ok = !f; });
    loop.runUntil([&] { return ok; });
    *fail = true;
    bool refused = false;
    keeper.submit(
        true, [](TovekStore& s) { addLobby(s, "lost"); }, [&](auto f) { refused = f.has_value(); });
    loop.runUntil([&] { return refused; });
  }
  const std::string output = ::testing::internal::GetCapturedStderr();
  std::map<std::string, int> events;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    const json::object o = json::parse(line).as_object();
    const std::string event(o.at("event").as_string());
    ++events[event];
    EXPECT_EQ(o.at("level"), json::string("error")) << line;
    EXPECT_EQ(o.at("message"), json::string("disk I/O error")) << line;
    EXPECT_FALSE(o.at("next").as_string().empty()) << line;
  }
  EXPECT_EQ(events, (std::map<std::string, int>{{"store.commit_failed", 1},
                                                {"store.final_checkpoint_failed", 1}}))
      << output;
  EXPECT_EQ(journalEntries(dir.file("l.db")), 1u);  // the stop folded nothing
}
