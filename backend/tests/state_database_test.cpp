// The state databases, SQLite and PostgreSQL, through the same cases: what the keeper stores
// reads back, interrupted checkpoints, rows written before the journal, the stored state printed
// by the service, and the calls several instances use (catching up, gaps, turns at the write
// lock). Then what only PostgreSQL has: notices of appends and a server that goes away; and what
// only SQLite has: the journal in a file of its own beside the main file.
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>

#include "store/table.h"
#include "domain/errors.h"
#include "persistence/paced_vfs.h"
#include "persistence/postgres_database.h"
#include "persistence/sqlite_database.h"
#include "persistence/state_fold.h"
#include "persistence/store_keeper.h"
#include "play_test_support.h"
#include "store/release_source.h"
#include "support/http_client.h"
#include "support/pg_server.h"
#include "support/service_process.h"
#include "support/state_files.h"
#include "support/stored_records.h"

using tovek::testing::storedRecords;

using namespace tovek::persistence;
using tovek::store::TovekStore;
using tovek::testing::PgServer;
using tovek::testing::TempDir;
namespace json = boost::json;

namespace {

enum class Backend { Sqlite, Postgres };

// One server for the whole test program; each case gets a database of its own.
PgServer& pgServer() {
  static std::unique_ptr<PgServer> server = std::make_unique<PgServer>();
  return *server;
}

// Stands in for the I/O loop: commit results are queued and run when the test says so.
struct Loop {
  std::mutex mutex;
  std::deque<std::function<void()>> queue;
  StoreKeeper::Post post() {
    return [this](std::function<void()> fn) {
      std::lock_guard lock(mutex);
      queue.push_back(std::move(fn));
    };
  }
  // Runs queued work until `done` holds (generous deadline; commits run on another thread).
  void runUntil(const std::function<bool()>& done) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      std::function<void()> fn;
      {
        std::lock_guard lock(mutex);
        if (!queue.empty()) {
          fn = std::move(queue.front());
          queue.pop_front();
        }
      }
      if (fn) fn();
      else std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(done());
  }
};

void addLobby(TovekStore& s, const std::string& id) {
  storedRecords(s, "lobbies").put(id, json::object{{"id", id}, {"createdAt", s.now()}});
}

std::string memory(StoreKeeper& keeper) { return json::serialize(keeper.store().snapshot()); }

std::string lobbyEntry(const std::string& id) {
  EntryWriter entry;
  entry.put("lobbies", id, json::object{{"id", id}});
  return entry.take();
}

std::vector<std::int64_t> seqs(const std::vector<JournalEntry>& entries) {
  std::vector<std::int64_t> out;
  for (const auto& e : entries) out.push_back(e.seq);
  return out;
}

// Output and exit status of a command.
std::pair<std::string, int> runCommand(const std::string& command) {
  FILE* pipe = popen(command.c_str(), "r");
  std::string out;
  char buffer[65536];
  std::size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  const int status = pclose(pipe);
  return {out, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

class StateDatabaseCase : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    if (pg()) {
      const std::string why = PgServer::unavailable();
      if (!why.empty()) GTEST_SKIP() << why;
      where_ = pgServer().url(pgServer().freshDatabase());
    } else {
      where_ = dir_.file("state.db");
    }
  }
  bool pg() const { return GetParam() == Backend::Postgres; }

  std::unique_ptr<StateDatabase> connect() const {
    if (pg()) return std::make_unique<PostgresDatabase>(where_);
    return std::make_unique<SqliteDatabase>(where_);
  }
  // TOVEK_DATABASE for the service (the short URI scheme here, the long one elsewhere).
  std::string setting() const {
    return pg() ? "postgres://" + where_.substr(where_.find("://") + 3) : "sqlite:" + where_;
  }

  // Runs statements with the database's own client, outside the adapter.
  void sql(const std::string& statements) const {
    if (pg()) {
      PGconn* conn = PQconnectdb(where_.c_str());
      PGresult* r = PQexec(conn, statements.c_str());
      const auto status = PQresultStatus(r);
      EXPECT_TRUE(status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) << PQerrorMessage(conn);
      PQclear(r);
      PQfinish(conn);
    } else {
      sqlite3* db = nullptr;
      sqlite3_open(where_.c_str(), &db);
      EXPECT_EQ(sqlite3_exec(db, statements.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
          << sqlite3_errmsg(db);
      sqlite3_close(db);
    }
  }
  // The first column of the first row of `select`, none when there is no row.
  std::optional<std::string> value(const std::string& select) const {
    std::optional<std::string> out;
    if (pg()) {
      PGconn* conn = PQconnectdb(where_.c_str());
      PGresult* r = PQexec(conn, select.c_str());
      if (PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) > 0) out = PQgetvalue(r, 0, 0);
      PQclear(r);
      PQfinish(conn);
    } else {
      sqlite3* db = nullptr;
      sqlite3_open(where_.c_str(), &db);
      sqlite3_stmt* stmt = nullptr;
      if (sqlite3_prepare_v2(db, select.c_str(), -1, &stmt, nullptr) == SQLITE_OK &&
          sqlite3_step(stmt) == SQLITE_ROW) {
        out = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
      }
      sqlite3_finalize(stmt);
      sqlite3_close(db);
    }
    return out;
  }
  std::optional<std::string> storedRow() const {
    return value("select value from tovek_state where key = 'tovek-state-v2'");
  }
  std::string updatedAt() const { return value("select updated_at from tovek_state").value_or(""); }
  // Entries left in the journal, also those a checkpoint has folded but not yet removed.
  std::size_t journalEntries() const {
    if (!pg()) return tovek::testing::journalEntries(where_);
    return std::stoul(value("select count(*) from tovek_journal").value_or("0"));
  }
  // An SQL expression for a text of `n` characters.
  std::string bigText(int n) const {
    return pg() ? "repeat('x', " + std::to_string(n) + ")"
                : "replace(hex(zeroblob(" + std::to_string(n / 2) + ")), '0', 'x')";
  }

  // Runs `statements` (which open a transaction) in a child process that then dies without
  // committing.
  void dieMidway(const std::string& statements) const {
    const pid_t child = fork();
    if (child == 0) {
      if (pg()) {
        PGconn* conn = PQconnectdb(where_.c_str());
        PQclear(PQexec(conn, statements.c_str()));
      } else {
        sqlite3* db = nullptr;
        sqlite3_open(where_.c_str(), &db);
        // A tiny page cache: the transaction's pages reach the log before its end.
        sqlite3_exec(db, ("pragma cache_size = 2; " + statements).c_str(), nullptr, nullptr,
                     nullptr);
      }
      _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
  }

  // The state a restart would load: the stored row with the journal applied, restored.
  std::string reloaded() const {
    auto db = connect();
    TovekStore fresh(tovek::store::StoreOptions{false, nullptr, std::nullopt});
    fresh.restore(json::parse(exportState(*db)));
    return json::serialize(fresh.snapshot());
  }

  TempDir dir_;
  std::string where_;
};

std::string backendName(const ::testing::TestParamInfo<Backend>& info) {
  return info.param == Backend::Sqlite ? "Sqlite" : "Postgres";
}

INSTANTIATE_TEST_SUITE_P(Backends, StateDatabaseCase,
                         ::testing::Values(Backend::Sqlite, Backend::Postgres), backendName);

}  // namespace
TEST_P(StateDatabaseCase, ReplayEqualsTheCommittedState) {
  Loop loop;
  std::int64_t now = 1'800'000'000'000;
  tovek::store::StoreOptions options;
  options.clock = [&now] { return now; };
  std::string memoryText;
  {
    StoreKeeper keeper(connect(), loop.post(), options,
                       CheckpointPolicy{25, 1u << 20});
    std::mt19937 random(20);
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    int counter = 0;
    // One random change: lobbies put, removed, edited and moved to the end; capped collections
    // fed past their caps with live and finished records.
    auto step = [&](TovekStore& s) {
      const std::string lobby = "lobby_" + std::to_string(pick(40));
      const std::string t = s.now();
      const int n = ++counter;
      switch (pick(8)) {
        case 0: storedRecords(s, "lobbies").put(lobby, json::object{{"id", lobby}, {"n", n}}); break;
        case 1: storedRecords(s, "lobbies").erase(lobby); break;
        case 2:
          if (auto* l = s.lobbies().edit(lobby)) l->name = std::to_string(n);
          break;
        case 3:
          storedRecords(s, "lobbies").erase(lobby);
          storedRecords(s, "lobbies").put(lobby, json::object{{"id", lobby}, {"moved", n}});
          break;
        case 4:
          storedRecords(s, "matches")
              .put("match_" + std::to_string(n),
                   json::object{{"id", "match_" + std::to_string(n)},
                                {"status", pick(2) ? "completed" : "reserved"},
                                {"createdAt", t}});
          break;
        case 5:
          for (int i = 0; i < 8; ++i) {
            storedRecords(s, "chatMessages")
                .put("msg_" + std::to_string(n) + "_" + std::to_string(i),
                     json::object{{"createdAt", t}});
          }
          break;
        case 6:
          storedRecords(s, "emailVerifications").put(
              "emailv_" + std::to_string(n),
              json::object{{"createdAt", t},
                           {"expiresAt", tovek::store::formatTimestamp(now + (pick(2) ? 1 : -1) * 600'000)}});
          break;
        default:
          storedRecords(s, "lobbyLaunches").put(lobby, json::object{{"match", json::object{
                                                     {"id", "match_" + std::to_string(n - 3)},
                                                     {"status", "reserved"},
                                                     {"createdAt", t}}}});
      }
    };
    int expected = 0;
    int finished = 0;
    for (int burst = 0; burst < 120; ++burst) {
      for (int u = pick(6); u >= 0; --u) {
        now += pick(20) * 60'000;
        const int kind = pick(10);
        const int steps = 1 + pick(3);
        ++expected;
        keeper.submit(kind != 0,
                      [&, kind, steps](TovekStore& s) {
                        for (int i = 0; i < steps; ++i) step(s);
                        if (kind == 1) throw tovek::ServiceError("Refused.");
                      },
                      [&](auto) { ++finished; });
      }
      loop.runUntil([&] { return finished == expected; });
    }
    bool last = false;
    keeper.submit(true, [&](TovekStore& s) { addLobby(s, "last"); }, [&](auto) { last = true; });
    loop.runUntil([&] { return last; });

    // Memory holds what was committed, capped as a restart would find it.
    EXPECT_EQ(storedRecords(keeper.store(), "chatMessages").size(), 500u);
    EXPECT_LE(storedRecords(keeper.store(), "emailVerifications").size(), 60u);
    EXPECT_TRUE(storedRow());  // checkpoints ran along the way
    memoryText = memory(keeper);
    EXPECT_EQ(reloaded(), memoryText);
  }
  // A clean stop folds everything into the row and empties the journal.
  EXPECT_EQ(journalEntries(), 0u);
  EXPECT_EQ(*storedRow(), memoryText);
}


TEST_P(StateDatabaseCase, InterruptedCheckpointLeavesTheRowAndJournalValid) {
  {
    auto db = connect();
    db->write(R"({"lobbies":[["lobby_1",{"id":"lobby_1"}]]})", "then");
    EntryWriter entry;
    entry.append("lobbies", "lobby_2", json::object{{"id", "lobby_2"}});
    entry.remove("lobbies", "lobby_1");
    db->append(entry.take());
  }
  const std::string row = *storedRow();
  const std::string expected = reloaded();
  ASSERT_NE(expected.find("lobby_2"), std::string::npos);
  ASSERT_EQ(expected.find("lobby_1"), std::string::npos);

  // A checkpoint's transaction dies half written: its changes reach the database's log, its
  // commit never does. (On SQLite the transaction writing the row is on the main file only; the
  // entries leave the changes file afterwards.)
  dieMidway(std::string(pg() ? "begin" : "begin immediate") +
            "; update tovek_state set value = '{\"broken\":\"' || " + bigText(4 << 20) +
            ", updated_at = 'now'; " + (pg() ? "delete from tovek_journal; " : "") +
            "update tovek_journal_head set folded_up_to = 99");

  EXPECT_EQ(*storedRow(), row);
  EXPECT_EQ(journalEntries(), 1u);
  EXPECT_EQ(reloaded(), expected);
  Loop loop;
  StoreKeeper keeper(connect(), loop.post());
  EXPECT_FALSE(keeper.loadError());
  EXPECT_EQ(memory(keeper), expected);
}

TEST_P(StateDatabaseCase, SnapshotRowAloneLoadsAndAnIdleStopWritesNothing) {
  // A database as written before the journal existed: the state table and its row only.
  sql("create table tovek_state (key text primary key, value text not null, updated_at text "
      "not null); insert into tovek_state values ('tovek-state-v2', "
      "'{\"lobbies\":[[\"lobby_1\",{\"id\":\"lobby_1\"}]]}', 'then')");
  const std::string row = *storedRow();
  Loop loop;
  {
    StoreKeeper keeper(connect(), loop.post());
    ASSERT_TRUE(storedRecords(keeper.store(), "lobbies").contains("lobby_1"));
    bool done = false;
    keeper.checkpoint([&](auto f) { done = !f; });  // nothing to fold in
    loop.runUntil([&] { return done; });
  }
  EXPECT_EQ(*storedRow(), row);
  EXPECT_EQ(updatedAt(), "then");

  std::string memoryText;
  {
    StoreKeeper keeper(connect(), loop.post());
    bool done = false;
    keeper.submit(true, [](TovekStore& s) { addLobby(s, "lobby_2"); }, [&](auto) { done = true; });
    loop.runUntil([&] { return done; });
    EXPECT_EQ(*storedRow(), row);  // commits go to the journal
    done = false;
    keeper.checkpoint([&](auto f) { done = !f; });
    loop.runUntil([&] { return done; });
    EXPECT_EQ(journalEntries(), 0u);
    memoryText = keeper.snapshotText();
    EXPECT_EQ(*storedRow(), memoryText);
  }
  EXPECT_NE(updatedAt(), "then");
  EXPECT_EQ(*storedRow(), memoryText);
}

TEST_P(StateDatabaseCase, ExportStateAndCheckReadTheStoredState) {
  {
    auto db = connect();
    db->write(R"({"lobbies":[["lobby_1",{"id":"lobby_1"}]]})", "then");
    db->append(lobbyEntry("lobby_2"));
  }
  const std::string env = "TOVEK_DATABASE='" + setting() + "' ";
  const auto [exported, status] =
      runCommand(env + "'" + tovek::testing::service_binary() + "' --export-state 2>&1");
  ASSERT_EQ(status, 0) << exported;
  auto db = connect();
  // With the release member the service's next checkpoint would write (the built-in one here).
  const json::value release(tovek::store::builtInRelease(tovek::store::kDefaultReleaseBaseUrl));
  EXPECT_EQ(json::parse(exported), json::parse(exportState(*db, &release)));
  EXPECT_NE(exported.find("lobby_2"), std::string::npos);
  EXPECT_EQ(journalEntries(), 1u);  // read only

  const auto [checked, checkStatus] =
      runCommand(env + "'" + tovek::testing::service_binary() + "' --check 2>&1");
  EXPECT_EQ(checkStatus, 0) << checked;
  EXPECT_NE(checked.find("ok"), std::string::npos) << checked;

  sql("update tovek_state set value = '{not json'");
  const auto [broken, brokenStatus] =
      runCommand(env + "'" + tovek::testing::service_binary() + "' --check 2>&1");
  EXPECT_EQ(brokenStatus, 1) << broken;
  EXPECT_NE(broken.find("cannot be loaded"), std::string::npos) << broken;
}

TEST_P(StateDatabaseCase, WritersCatchUpOnWhatOthersAppended) {
  auto a = connect();
  auto b = connect();
  const std::int64_t first = a->append(lobbyEntry("lobby_1"));
  const std::int64_t second = a->append(lobbyEntry("lobby_2"));
  EXPECT_LT(first, second);

  Catchup seen = b->readSince(0);
  EXPECT_FALSE(seen.reload);
  EXPECT_EQ(seqs(seen.entries), (std::vector<std::int64_t>{first, second}));
  EXPECT_EQ(seen.entries[1].text, lobbyEntry("lobby_2"));
  EXPECT_EQ(seen.newest, second);
  const Catchup none = b->readSince(second);
  EXPECT_TRUE(none.entries.empty());
  EXPECT_EQ(none.newest, second);

  // Under the write lock: what came since, then one's own entry after it.
  Catchup before = b->beginWrite(first);
  EXPECT_EQ(seqs(before.entries), (std::vector<std::int64_t>{second}));
  EXPECT_EQ(before.newest, second);
  const std::int64_t third = b->appendAndCommit(lobbyEntry("lobby_3"));
  EXPECT_GT(third, second);
  EXPECT_EQ(seqs(a->readSince(second).entries), (std::vector<std::int64_t>{third}));

  // Nothing to append commits nothing; a rolled back write leaves nothing either.
  EXPECT_TRUE(a->beginWrite(third).entries.empty());
  EXPECT_EQ(a->appendAndCommit(""), 0);
  b->beginWrite(third);
  b->rollbackWrite();
  EXPECT_EQ(journalEntries(), 3u);

  // The lock is free again after each: the next write goes through and is numbered after.
  a->beginWrite(third);
  EXPECT_GT(a->appendAndCommit(lobbyEntry("lobby_4")), third);
  EXPECT_EQ(b->readState().journal.size(), 4u);
}

TEST_P(StateDatabaseCase, WritesTakeTurnsAtTheWriteLock) {
  auto a = connect();
  auto b = connect();
  a->beginWrite(0);
  std::int64_t theirs = 0;
  std::thread other([&] { theirs = b->append(lobbyEntry("theirs")); });
  if (pg()) {
    // Wait until the other connection waits for the lock.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (value("select count(*) from pg_locks where locktype = 'advisory' and not granted") !=
               "1" &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  const std::int64_t mine = a->appendAndCommit(lobbyEntry("mine"));
  other.join();
  EXPECT_GT(theirs, mine);
  EXPECT_EQ(seqs(a->readSince(0).entries), (std::vector<std::int64_t>{mine, theirs}));
}

TEST_P(StateDatabaseCase, ACheckpointPastWhatOneHasMeansReloading) {
  auto a = connect();
  auto follower = connect();
  a->write(R"({"lobbies":[]})", "then");
  const std::int64_t e1 = a->append(lobbyEntry("lobby_1"));
  const std::int64_t e2 = a->append(lobbyEntry("lobby_2"));
  const std::int64_t e3 = a->append(lobbyEntry("lobby_3"));
  const std::string row = R"({"lobbies":[["lobby_1",{"id":"lobby_1"}],["lobby_2",{"id":"lobby_2"}]]})";
  a->checkpoint(row, "now", e2);
  EXPECT_EQ(journalEntries(), 1u);

  // Whoever has e2 reads on; whoever has only e1 missed what the row now holds.
  Catchup on = follower->readSince(e2);
  EXPECT_FALSE(on.reload);
  EXPECT_EQ(seqs(on.entries), (std::vector<std::int64_t>{e3}));
  for (Catchup gap : {follower->readSince(e1), follower->beginWrite(e1)}) {
    EXPECT_TRUE(gap.reload);
    EXPECT_TRUE(gap.entries.empty());
    EXPECT_EQ(gap.state.row, row);
    EXPECT_EQ(seqs(gap.state.journal), (std::vector<std::int64_t>{e3}));
    EXPECT_EQ(gap.state.foldedUpTo, e2);
    EXPECT_EQ(gap.newest, e3);
  }
  follower->rollbackWrite();
  const StoredState stored = follower->readState();
  EXPECT_EQ(stored.row, row);
  EXPECT_EQ(seqs(stored.journal), (std::vector<std::int64_t>{e3}));
  EXPECT_EQ(stored.foldedUpTo, e2);
  // Once the journal is folded whole, the row's number is the newest there is.
  a->checkpoint(row, "later", e3);
  EXPECT_EQ(follower->readState().foldedUpTo, e3);
  EXPECT_EQ(follower->readSince(e1).newest, e3);
}

TEST_P(StateDatabaseCase, ACheckpointFindingTheRowFurtherAlongChangesNothing) {
  auto a = connect();
  auto b = connect();
  a->append(lobbyEntry("lobby_1"));
  const std::int64_t e2 = a->append(lobbyEntry("lobby_2"));
  const std::int64_t e3 = a->append(lobbyEntry("lobby_3"));
  a->checkpoint("{\"upTo\":3}", "later", e3);
  b->checkpoint("{\"upTo\":2}", "earlier", e2);  // a slower instance folded less
  b->checkpoint("{\"again\":3}", "again", e3);    // or the same again
  EXPECT_EQ(storedRow(), "{\"upTo\":3}");
  EXPECT_EQ(updatedAt(), "later");
  EXPECT_EQ(journalEntries(), 0u);
  // Numbers go on after the folded ones.
  EXPECT_GT(b->append(lobbyEntry("lobby_4")), e3);
}

// --- PostgreSQL only --------------------------------------------------------------------------

class PostgresOnly : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string why = PgServer::unavailable();
    if (!why.empty()) GTEST_SKIP() << why;
    url_ = pgServer().url(pgServer().freshDatabase());
  }
  std::string url_;
};

TEST_F(PostgresOnly, AppendsWakeAFollower) {
  PostgresDatabase follower(url_);
  PostgresDatabase writer(url_);
  EXPECT_TRUE(follower.shared());
  EXPECT_TRUE(follower.waitForAppends(0));  // starts listening: read what there is first
  EXPECT_FALSE(follower.waitForAppends(20));
  std::thread other([&] {
    writer.beginWrite(0);
    writer.appendAndCommit(lobbyEntry("lobby_1"));
  });
  EXPECT_TRUE(follower.waitForAppends(30'000));
  other.join();
  EXPECT_EQ(follower.readSince(0).entries.size(), 1u);
}

// A write round's commit does not wait for the disk (the write lock goes at once), but what
// appendAndCommit confirms is on disk: the server's flushed log is past where it stood before.
TEST_F(PostgresOnly, AConfirmedEntryIsFlushedThoughItsCommitDidNotWait) {
  PostgresDatabase writer(url_);
  auto lsn = [this](const char* which) {
    PGconn* conn = PQconnectdb(url_.c_str());
    PGresult* r = PQexec(conn, (std::string("select (") + which + " - '0/0')::bigint").c_str());
    const long long out = PQresultStatus(r) == PGRES_TUPLES_OK ? std::atoll(PQgetvalue(r, 0, 0)) : -1;
    PQclear(r);
    PQfinish(conn);
    return out;
  };
  for (int round = 0; round < 5; ++round) {
    writer.beginWrite(0);
    const long long before = lsn("pg_current_wal_insert_lsn()");
    ASSERT_GT(writer.appendAndCommit(lobbyEntry("r" + std::to_string(round))), 0);
    EXPECT_GT(lsn("pg_current_wal_flush_lsn()"), before) << "round " << round;
  }
}

TEST_F(PostgresOnly, InstancesStartingTogetherCreateTheTablesOnce) {
  std::vector<std::thread> starting;
  std::vector<std::string> failures(6);
  for (std::size_t i = 0; i < failures.size(); ++i) {
    starting.emplace_back([&, i] {
      try {
        PostgresDatabase db(url_);
      } catch (const std::exception& e) {
        failures[i] = e.what();
      }
    });
  }
  for (auto& t : starting) t.join();
  for (const auto& f : failures) EXPECT_EQ(f, "");
  EXPECT_EQ(PostgresDatabase(url_).readState().journal.size(), 0u);
}

TEST_F(PostgresOnly, ALostServerFailsACallClearlyAndTheNextReconnects) {
  PostgresDatabase db(url_);
  const std::int64_t kept = db.append(lobbyEntry("kept"));
  EXPECT_TRUE(db.waitForAppends(0));

  pgServer().stop();
  std::string lost;
  try {
    db.append(lobbyEntry("lost"));
  } catch (const tovek::ServiceError& e) {
    lost = e.what();
  }
  EXPECT_NE(lost.find("connection"), std::string::npos) << lost;
  EXPECT_EQ(lost.find('\n'), std::string::npos) << lost;
  // While it is down, each call says so.
  try {
    db.readState();
    ADD_FAILURE() << "read from a stopped server";
  } catch (const tovek::ServiceError& e) {
    EXPECT_NE(std::string(e.what()).find("127.0.0.1"), std::string::npos) << e.what();
  }

  pgServer().start();
  const StoredState stored = db.readState();
  EXPECT_EQ(seqs(stored.journal), (std::vector<std::int64_t>{kept}));
  EXPECT_TRUE(db.waitForAppends(0));  // notices may have been missed meanwhile
  const std::int64_t after = db.append(lobbyEntry("after"));
  EXPECT_GT(after, kept);

  // A restart between two calls costs none of them: the next one finds the connection gone
  // before it has done anything and connects again at once. What was read before the restart
  // may have been lost with it, so the first catch-up on a new connection is the whole state.
  PostgresDatabase writer(url_);
  EXPECT_FALSE(db.waitForAppends(0));  // its own appends wake no one: they are in its store
  pgServer().stop();
  pgServer().start();
  const Catchup begun = writer.beginWrite(after);
  EXPECT_TRUE(begun.reload);
  EXPECT_EQ(seqs(begun.state.journal), (std::vector<std::int64_t>{kept, after}));
  const std::int64_t later = writer.appendAndCommit(lobbyEntry("later"));
  EXPECT_GT(later, after);
  EXPECT_FALSE(writer.beginWrite(later).reload);  // once only
  writer.rollbackWrite();
  EXPECT_TRUE(db.waitForAppends(30'000));  // finds its connection gone: listens again, looks
  const Catchup seen = db.readSince(after);
  EXPECT_TRUE(seen.reload);
  EXPECT_EQ(seqs(seen.state.journal), (std::vector<std::int64_t>{kept, after, later}));
  EXPECT_EQ(db.readSince(later).entries.size(), 0u);
  EXPECT_FALSE(db.readSince(after).reload);
}

TEST_F(PostgresOnly, ConnectionStringsNeverShowInMessages) {
  const std::string secret = "hunter2secret";
  for (const std::string& url :
       {"postgresql://tovek:" + secret + "@127.0.0.1:1/nowhere",
        "postgresql://tovek:" + secret + "%zz@127.0.0.1/nowhere?bad=" + secret}) {
    try {
      PostgresDatabase db(url);
      ADD_FAILURE() << "connected";
    } catch (const tovek::ServiceError& e) {
      EXPECT_EQ(std::string(e.what()).find(secret), std::string::npos) << e.what();
      EXPECT_FALSE(std::string(e.what()).empty());
    }
  }
}

TEST_F(PostgresOnly, TheServiceRidesOutADatabaseRestart) {
  std::string token;
  {
    tovek::store::StoreOptions options;
    options.seed = false;
    TovekStore prepared(std::move(options));
    const std::string id = tovek::testing::makePlayer(prepared, "Player");
    token = prepared.accounts().createSessionToken(id);
    PostgresDatabase(url_).write(prepared.compactSnapshotText(), prepared.now());
  }
  using tovek::testing::http_json;
  tovek::testing::ServiceProcess service({{"TOVEK_DATABASE", url_}});
  const std::string profile = service.base_url() + "/me/profile";
  auto rename = [&](const std::string& name) {
    return http_json("PATCH", profile, json::object{{"displayName", name}}, token);
  };
  ASSERT_EQ(rename("Before").status, 200);

  pgServer().stop();
  const auto down = rename("During");
  EXPECT_EQ(down.status, 503) << down.body;
  EXPECT_EQ(down.json().at("error").as_string(), tovek::kUnavailableMessage) << down.body;
  EXPECT_NE(service.output().find("connection"), std::string::npos) << service.output();
  // Reads are served from memory meanwhile, without the refused change.
  const auto read = http_json("GET", profile, nullptr, token);
  ASSERT_EQ(read.status, 200) << read.body;
  EXPECT_EQ(read.json().at("displayName"), "Before");

  pgServer().start();
  ASSERT_EQ(rename("After").status, 200);
  EXPECT_EQ(service.stop(), 0);
  EXPECT_EQ(service.output().find(url_), std::string::npos);  // the connection string stays out

  PostgresDatabase db(url_);
  EXPECT_TRUE(db.readState().journal.empty());  // the clean stop folded the journal
  EXPECT_NE(exportState(db).find("\"displayName\":\"After\""), std::string::npos);
}

// --- SQLite: the journal in a file of its own --------------------------------------------------

namespace {

// Runs statements on one SQLite file with plain SQLite.
void sqliteExec(const std::string& path, const std::string& statements) {
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  sqlite3_busy_timeout(db, 5000);
  EXPECT_EQ(sqlite3_exec(db, statements.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
      << sqlite3_errmsg(db);
  sqlite3_close(db);
}

std::int64_t sqliteNumber(const std::string& path, const std::string& select) {
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  sqlite3_stmt* stmt = nullptr;
  std::int64_t out = -1;
  if (sqlite3_prepare_v2(db, select.c_str(), -1, &stmt, nullptr) == SQLITE_OK &&
      sqlite3_step(stmt) == SQLITE_ROW) {
    out = sqlite3_column_int64(stmt, 0);
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return out;
}

const std::string kRow1 = R"({"lobbies":[["lobby_1",{"id":"lobby_1"}]]})";

}  // namespace

TEST(SqliteFiles, AJournalInTheMainFileLoadsAndTheNextCheckpointFoldsIt) {
  // A file as written while the journal lived in the main file: entries 1 and 2 folded, 3 not.
  TempDir dir;
  const std::string path = dir.file("old.db");
  sqliteExec(path,
             "create table tovek_state (key text primary key, value text not null, updated_at "
             "text not null); create table tovek_journal (seq integer primary key "
             "autoincrement, entry text not null); create table tovek_journal_head (id integer "
             "primary key, folded_up_to integer not null); insert into tovek_state values "
             "('tovek-state-v2', '" + kRow1 + "', 'then'); insert into tovek_journal (entry) "
             "values ('[]'), ('[]'), ('" + lobbyEntry("lobby_2") + "'); delete from "
             "tovek_journal where seq <= 2; insert into tovek_journal_head values (1, 2)");
  Loop loop;
  StoreKeeper keeper(std::make_unique<SqliteDatabase>(path), loop.post());
  ASSERT_FALSE(keeper.loadError());
  EXPECT_TRUE(storedRecords(keeper.store(), "lobbies").contains("lobby_1"));
  EXPECT_TRUE(storedRecords(keeper.store(), "lobbies").contains("lobby_2"));
  bool done = false;
  keeper.submit(true, [](TovekStore& s) { addLobby(s, "lobby_3"); }, [&](auto) { done = true; });
  loop.runUntil([&] { return done; });

  // The new entry is in the changes file, numbered after the old ones; reads take both.
  EXPECT_EQ(sqliteNumber(SqliteDatabase::changesPath(path), "select max(seq) from tovek_journal"),
            4);
  SqliteDatabase db(path);
  EXPECT_EQ(seqs(db.readState().journal), (std::vector<std::int64_t>{3, 4}));
  EXPECT_EQ(db.readSince(3).entries.size(), 1u);

  done = false;
  keeper.checkpoint([&](auto f) { done = !f; });
  loop.runUntil([&] { return done; });
  EXPECT_EQ(sqliteNumber(path, "select count(*) from tovek_journal"), 0);
  EXPECT_EQ(tovek::testing::journalEntries(path), 0u);
  EXPECT_EQ(tovek::testing::storedRow(path), keeper.snapshotText());
  EXPECT_GT(db.append(lobbyEntry("lobby_4")), 4);
}

TEST(SqliteFiles, ACheckpointStoppedBeforeRemovingItsEntriesLoadsAndTheNextRemovesThem) {
  TempDir dir;
  const std::string path = dir.file("state.db");
  SqliteDatabase db(path);
  db.write(kRow1, "then");
  const std::int64_t e1 = db.append(lobbyEntry("lobby_2"));
  const std::int64_t e2 = db.append(lobbyEntry("lobby_3"));
  // The checkpoint's transaction on the main file (row and head) committed; the one removing e1
  // from the changes file never ran.
  const std::string row2 =
      R"({"lobbies":[["lobby_1",{"id":"lobby_1"}],["lobby_2",{"id":"lobby_2"}]]})";
  sqliteExec(path, "update tovek_state set value = '" + row2 +
                       "', updated_at = 'half'; update tovek_journal_head set folded_up_to = " +
                       std::to_string(e1));
  EXPECT_EQ(tovek::testing::journalEntries(path), 2u);

  const StoredState stored = db.readState();
  EXPECT_EQ(stored.row, row2);
  EXPECT_EQ(stored.foldedUpTo, e1);
  EXPECT_EQ(seqs(stored.journal), (std::vector<std::int64_t>{e2}));
  const Catchup gap = db.readSince(0);
  EXPECT_TRUE(gap.reload);
  EXPECT_EQ(seqs(gap.state.journal), (std::vector<std::int64_t>{e2}));
  EXPECT_EQ(seqs(db.readSince(e1).entries), (std::vector<std::int64_t>{e2}));

  // A checkpoint with nothing new writes nothing but removes what the row already holds.
  db.checkpoint(row2, "again", e1);
  EXPECT_EQ(sqliteNumber(path, "select count(*) from tovek_state where updated_at = 'half'"), 1);
  EXPECT_EQ(tovek::testing::journalEntries(path), 1u);
  Loop loop;
  StoreKeeper keeper(db.open(), loop.post());
  ASSERT_FALSE(keeper.loadError());
  EXPECT_EQ(keeper.store().lobbies().size(), 3u);
}

// A checkpoint whose removal of the folded entries is locked out (another connection holds the
// changes file's write lock past the wait) still stands, and says once what it left behind;
// reads skip those entries and the next checkpoint removes them.
TEST(SqliteFiles, ACheckpointLockedOutOfRemovingItsEntriesStandsAndSaysSo) {
  TempDir dir;
  const std::string path = dir.file("state.db");
  SqliteDatabase db(path);
  db.write(kRow1, "then");
  db.append(lobbyEntry("lobby_2"));
  const std::int64_t e2 = db.append(lobbyEntry("lobby_3"));
  const std::string row = R"({"lobbies":[["lobby_1",{"id":"lobby_1"}],)"
                          R"(["lobby_2",{"id":"lobby_2"}],["lobby_3",{"id":"lobby_3"}]]})";
  sqlite3* holder = nullptr;
  ASSERT_EQ(sqlite3_open(SqliteDatabase::changesPath(path).c_str(), &holder), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(holder, "begin exclusive", nullptr, nullptr, nullptr), SQLITE_OK)
      << sqlite3_errmsg(holder);
  ::testing::internal::CaptureStderr();
  EXPECT_NO_THROW(db.checkpoint(row, "now", e2));
  const std::string output = ::testing::internal::GetCapturedStderr();
  sqlite3_exec(holder, "rollback", nullptr, nullptr, nullptr);
  sqlite3_close(holder);

  std::vector<json::object> lines;
  std::istringstream in(output);
  for (std::string line; std::getline(in, line);) lines.push_back(json::parse(line).as_object());
  ASSERT_EQ(lines.size(), 1u) << output;
  EXPECT_EQ(lines[0].at("event"), json::string("store.journal_trim_failed")) << output;
  EXPECT_EQ(lines[0].at("level"), json::string("warn")) << output;
  EXPECT_FALSE(lines[0].at("message").as_string().empty()) << output;
  EXPECT_FALSE(lines[0].at("next").as_string().empty()) << output;

  const StoredState stored = db.readState();
  EXPECT_EQ(stored.row, row);
  EXPECT_TRUE(stored.journal.empty());
  EXPECT_EQ(tovek::testing::journalEntries(path), 2u);
  db.checkpoint(row, "again", e2);
  EXPECT_EQ(tovek::testing::journalEntries(path), 0u);
}

TEST(SqliteFiles, AppendsGoOnWhileACheckpointWritesTheMainFile) {
  TempDir dir;
  const std::string path = dir.file("state.db");
  SqliteDatabase writer(path);
  writer.write(kRow1, "then");
  // Another connection holds the main file's write lock, as a checkpoint writing the row does.
  sqlite3* checkpointing = nullptr;
  sqlite3_open(path.c_str(), &checkpointing);
  ASSERT_EQ(sqlite3_exec(checkpointing,
                         "begin immediate; update tovek_state set updated_at = 'writing'",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  // Each of these would wait for the lock and fail ("database is locked") if it needed it.
  const std::int64_t e1 = writer.append(lobbyEntry("lobby_2"));
  EXPECT_TRUE(writer.beginWrite(e1).entries.empty());
  const std::int64_t e2 = writer.appendAndCommit(lobbyEntry("lobby_3"));
  EXPECT_EQ(seqs(writer.readState().journal), (std::vector<std::int64_t>{e1, e2}));
  EXPECT_EQ(sqlite3_exec(checkpointing, "commit", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(checkpointing);
  EXPECT_EQ(writer.readState().row, kRow1);
}

TEST(SqliteFiles, AMainFileAloneLoadsAsItsRow) {
  TempDir dir;
  const std::string path = dir.file("state.db");
  const std::string row3 = R"({"lobbies":[["lobby_1",{"id":"lobby_1"}],["lobby_3",{"id":"lobby_3"}]]})";
  std::int64_t folded = 0;
  {
    SqliteDatabase db(path);
    db.write(kRow1, "then");
    folded = db.append(lobbyEntry("lobby_3"));
    db.checkpoint(row3, "now", folded);
    db.append(lobbyEntry("lobby_4"));
  }
  // Copied without its changes file: the row, and numbers go on after what it holds.
  std::filesystem::copy_file(path, dir.file("copy.db"));
  SqliteDatabase copy(dir.file("copy.db"));
  StoredState stored = copy.readState();
  EXPECT_EQ(stored.row, row3);
  EXPECT_TRUE(stored.journal.empty());
  EXPECT_EQ(stored.foldedUpTo, folded);
  EXPECT_GT(copy.append(lobbyEntry("lobby_5")), folded);
}

// The journal's entries must follow the row: a main file that lost its row (or went back to an
// older one) beside a changes file holding later entries stops the load, and neither file is
// changed. Starting over from entry 1 is the one journal that needs no row.
TEST(SqliteFiles, AJournalThatDoesNotFollowTheRowStopsTheLoadAndChangesNothing) {
  struct Case {
    const char* name;
    bool checkpointed;  // a checkpoint folded the first entries before the main file went
    bool olderCopy;     // the main file goes back to a copy made before that checkpoint
    bool loads;
  };
  const Case cases[] = {
      {"main file gone after a checkpoint", true, false, false},
      {"main file back to a copy older than the journal", true, true, false},
      {"main file gone before any checkpoint", false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.file("state.db");
    {
      SqliteDatabase db(path);
      db.write(kRow1, "then");
      const std::int64_t e1 = db.append(lobbyEntry("lobby_2"));
      db.settle();
      std::filesystem::copy_file(path, dir.file("older.db"));
      if (c.checkpointed) {
        db.checkpoint(R"({"lobbies":[["lobby_1",{"id":"lobby_1"}],["lobby_2",{"id":"lobby_2"}]]})",
                      "now", e1);
        db.settle();
      }
      db.append(lobbyEntry("lobby_3"));
      db.append(lobbyEntry("lobby_4"));
    }
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path + suffix);
    if (c.olderCopy) std::filesystem::copy_file(dir.file("older.db"), path);
    const std::size_t entries = tovek::testing::journalEntries(path);

    std::string failure;
    try {
      Loop loop;
      StoreKeeper keeper(std::make_unique<SqliteDatabase>(path), loop.post());
      if (keeper.loadError()) failure = keeper.loadError()->what();
      if (c.loads) {
        EXPECT_EQ(keeper.store().lobbies().size(), 3u);
      }
    } catch (const tovek::ServiceError& e) {
      failure = e.what();
    }
    if (c.loads) {
      EXPECT_EQ(failure, "");
      continue;
    }
    EXPECT_NE(failure.find("The change journal " + SqliteDatabase::changesPath(path) +
                           " holds entries 2 to 3"),
              std::string::npos)
        << failure;
    EXPECT_NE(failure.find("Nothing was loaded or changed"), std::string::npos) << failure;
    EXPECT_EQ(tovek::testing::journalEntries(path), entries);
    EXPECT_EQ(tovek::testing::storedRow(path), c.olderCopy ? std::optional(kRow1) : std::nullopt);
  }
}

TEST(SqliteFiles, AFileDeletedOrReplacedWhileOpenRefusesWritesUntilItIsBack) {
  TempDir dir;
  const std::string path = dir.file("state.db");
  SqliteDatabase db(path);
  db.write(kRow1, "then");
  db.append(lobbyEntry("lobby_2"));
  for (const std::string& file : {SqliteDatabase::changesPath(path), path}) {
    SCOPED_TRACE(file);
    std::filesystem::rename(file, file + ".moved");
    try {
      db.append(lobbyEntry("lobby_3"));
      ADD_FAILURE() << "an append into a moved file was taken";
    } catch (const tovek::ServiceError& e) {
      EXPECT_EQ(std::string(e.what()),
                "The database file " + file +
                    " was deleted or replaced while the service ran; writes are refused until it "
                    "is back (restart the service once the files are in order).");
    }
    EXPECT_THROW(db.checkpoint(kRow1, "now", 1), tovek::ServiceError);
    std::filesystem::rename(file + ".moved", file);
    EXPECT_GT(db.append(lobbyEntry("lobby_3")), 0);
  }
  // Deleted for good: every write is refused.
  std::filesystem::remove(SqliteDatabase::changesPath(path));
  EXPECT_THROW(db.append(lobbyEntry("lobby_4")), tovek::ServiceError);
}

TEST(SqliteFiles, ARowOfManyMegabytesReachesTheDiskInStepsAndReadsBackWhole) {
  TempDir dir;
  const std::string path = dir.file("state.db");
  // A row of several write steps, not all alike, so a step written twice or out of place shows.
  std::string row = R"({"lobbies":[)";
  for (int i = 0; row.size() < 3 * kPacedWriteStep + 12345; ++i) {
    if (i > 0) row += ',';
    row += R"(["lobby_)" + std::to_string(i) + R"(",{"id":"lobby_)" + std::to_string(i) + R"("}])";
  }
  row += "]}";
  SqliteDatabase db(path);
  db.write(kRow1, "then");
  const std::int64_t e1 = db.append(lobbyEntry("lobby_x"));
  const std::uint64_t before = pacedEarlySyncs();
  db.checkpoint(row, "now", e1);
  EXPECT_GE(pacedEarlySyncs() - before, 3u);  // into the log
  db.settle();
  EXPECT_GE(pacedEarlySyncs() - before, 6u);  // and from the log into the file
  EXPECT_EQ(db.readState().row, row);
  SqliteDatabase again(path);
  EXPECT_EQ(again.readState().row, row);
  EXPECT_EQ(sqliteNumber(path, "select count(*) from pragma_integrity_check where "
                               "integrity_check = 'ok'"),
            1);
}

// Frames in the changes file's log (after moving what it can, which an idle file allows).
int changesLogFrames(const std::string& path) {
  sqlite3* db = nullptr;
  sqlite3_open(SqliteDatabase::changesPath(path).c_str(), &db);
  int log = -1;
  sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_PASSIVE, &log, nullptr);
  sqlite3_close(db);
  return log;
}

TEST(SqliteFiles, TheChangesLogIsMovedByAnotherConnectionWhenTheAppenderIsTold) {
  TempDir dir;
  const std::string big = lobbyEntry(std::string(40000, 'x'));  // about 25 log pages an append
  for (bool told : {true, false}) {
    SCOPED_TRACE(told ? "with a notice" : "without one");
    const std::string path = dir.file(told ? "told.db" : "alone.db");
    SqliteDatabase appender(path);
    int notices = 0;
    if (told) appender.onLogToMove([&] { ++notices; });
    auto filePages = [&] {
      return std::filesystem::file_size(SqliteDatabase::changesPath(path)) / 4096;
    };
    // Past the point where the log is worth moving (4096 pages), well short of where the
    // appender would move it regardless.
    for (int i = 0; i < 200; ++i) appender.append(big);
    if (told) {
      EXPECT_EQ(notices, 1);
      EXPECT_LT(filePages(), 100u);  // the appender copied nothing into the file
      SqliteDatabase mover(path);
      mover.settle();
      EXPECT_GT(filePages(), 1000u);
      appender.append(lobbyEntry("lobby_after"));  // starts the log over
      EXPECT_LT(changesLogFrames(path), 100);
    } else {
      EXPECT_GT(filePages(), 1000u);  // moved by the appender itself on the way
    }
    EXPECT_EQ(appender.readState().journal.size(), told ? 201u : 200u);
  }
}

// --- SQLite files written before the journal head existed ---------------------------------------

TEST(SqliteJournalHead, AJournalOlderThanItsHeadCountsWhatTheRowHolds) {
  TempDir dir;
  for (const bool emptied : {false, true}) {
    const std::string path = dir.file(emptied ? "emptied.db" : "kept.db");
    sqlite3* raw = nullptr;
    sqlite3_open(path.c_str(), &raw);
    const std::string setup =
        "create table tovek_state (key text primary key, value text not null, updated_at text "
        "not null); create table tovek_journal (seq integer primary key autoincrement, entry "
        "text not null); insert into tovek_journal (entry) values ('[]'), ('[]'), ('[]'); "
        "delete from tovek_journal where seq <= " + std::string(emptied ? "3" : "2");
    ASSERT_EQ(sqlite3_exec(raw, setup.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(raw);

    SqliteDatabase db(path);
    const StoredState stored = db.readState();
    EXPECT_EQ(stored.foldedUpTo, emptied ? 3 : 2);
    EXPECT_EQ(stored.journal.size(), emptied ? 0u : 1u);
    EXPECT_FALSE(db.readSince(emptied ? 3 : 2).reload);
    EXPECT_TRUE(db.readSince(1).reload);
    EXPECT_EQ(db.append("[]"), 4);
  }
}
