// The store kept in front of a real SQLite file: loading, commits, group commits, failures.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <deque>
#include <filesystem>
#include <functional>

#include "domain/errors.h"
#include "persistence/sqlite_database.h"
#include "persistence/store_keeper.h"
#include "support/state_files.h"

using namespace tovek::persistence;
using tovek::store::TovekStore;
namespace json = boost::json;
namespace fs = std::filesystem;
using tovek::testing::storedRow;
using tovek::testing::TempDir;

namespace {

// Real SQLite underneath; writes can be made to fail and are counted.
class FlakyDatabase final : public StateDatabase {
 public:
  explicit FlakyDatabase(const std::string& path) : real_(path) {}
  void ensureTable() override { real_.ensureTable(); }
  std::optional<std::string> read() override { return real_.read(); }
  void write(const std::string& value, const std::string& updatedAt) override {
    ++*writes;
    if (*fail) throw tovek::ServiceError("disk I/O error");
    real_.write(value, updatedAt);
  }
  std::shared_ptr<int> writes = std::make_shared<int>(0);
  std::shared_ptr<bool> fail = std::make_shared<bool>(false);

 private:
  SqliteDatabase real_;
};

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
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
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
  s.lobbies.put(id, json::object{{"id", id}, {"createdAt", s.now()}});
}

}  // namespace

TEST(Persistence, EmptyDatabaseGivesAnEmptyStoreAndNoDatabaseTheSeed) {
  TempDir dir;
  Loop loop;
  StoreKeeper keeper(std::make_unique<SqliteDatabase>(dir.file("a.db")), loop.post());
  EXPECT_FALSE(keeper.loadError());
  EXPECT_TRUE(keeper.store().users.empty());
  EXPECT_TRUE(keeper.store().lobbies.empty());
  EXPECT_EQ(storedRow(dir.file("a.db")), std::nullopt);

  StoreKeeper memory(nullptr, loop.post());
  EXPECT_EQ(memory.store().users.size(), 6u);
}

TEST(Persistence, CommitsBeforeAnsweringAndRestartKeepsTheState) {
  TempDir dir;
  Loop loop;
  std::string stored;
  {
    StoreKeeper keeper(std::make_unique<SqliteDatabase>(dir.file("s.db")), loop.post());
    bool answered = false;
    keeper.submit(true, [](TovekStore& s) { addLobby(s, "lobby_1"); },
                  [&](std::optional<std::string> failure) {
                    EXPECT_FALSE(failure);
                    // The row already holds the change when the answer goes out.
                    auto row = storedRow(dir.file("s.db"));
                    EXPECT_TRUE(row && row->find("lobby_1") != std::string::npos);
                    answered = true;
                  });
    EXPECT_FALSE(answered);
    loop.runUntil([&] { return answered; });
    stored = *storedRow(dir.file("s.db"));
  }
  StoreKeeper reopened(std::make_unique<SqliteDatabase>(dir.file("s.db")), loop.post());
  ASSERT_TRUE(reopened.store().lobbies.contains("lobby_1"));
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
  const std::string row = *storedRow(dir.file("f.db"));
  const std::string memory = keeper.snapshotText();

  std::optional<std::string> failure;
  keeper.submit(true,
                [](TovekStore& s) {
                  addLobby(s, "lobby_2");
                  s.lobbies.erase("lobby_1");
                  s.userWallets.put("usr_x", json::object{{"crowns", 0}});  // lazily created
                  throw tovek::ServiceError("Unknown lobby.");
                },
                [&](std::optional<std::string> f) { failure = f; });
  EXPECT_EQ(failure, "Unknown lobby.");
  EXPECT_EQ(keeper.snapshotText(), memory);
  EXPECT_EQ(*storedRow(dir.file("f.db")), row);
  EXPECT_EQ(*writes, 1);
}

TEST(Persistence, ReadsAreNotWrittenAndWaitingWritersShareOneCommit) {
  TempDir dir;
  Loop loop;
  auto db = std::make_unique<FlakyDatabase>(dir.file("g.db"));
  auto writes = db->writes;
  StoreKeeper keeper(std::move(db), loop.post());

  bool read_answered = false;
  keeper.submit(false, [](TovekStore& s) { addLobby(s, "lazy"); },
                [&](auto f) { read_answered = !f; });
  EXPECT_TRUE(read_answered);
  EXPECT_EQ(*writes, 0);
  EXPECT_EQ(storedRow(dir.file("g.db")), std::nullopt);

  // A persisted unit that changes nothing, with nothing waiting before it: answered at once.
  bool unchanged_answered = false;
  keeper.submit(true, [](TovekStore&) {}, [&](auto f) { unchanged_answered = !f; });
  EXPECT_TRUE(unchanged_answered);
  EXPECT_EQ(*writes, 0);

  // Five writers: the first starts a commit at once; the four arriving while it runs share one.
  int answered = 0;
  for (int i = 0; i < 5; ++i) {
    keeper.submit(true, [i](TovekStore& s) { addLobby(s, "w" + std::to_string(i)); },
                  [&](auto f) { answered += f ? 0 : 1; });
  }
  EXPECT_EQ(answered, 0);
  loop.runUntil([&] { return answered == 5; });
  EXPECT_EQ(*writes, 2);
  auto row = json::parse(*storedRow(dir.file("g.db")));
  EXPECT_EQ(row.at("lobbies").as_array().size(), 6u);  // the lazy record travelled along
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
  const std::string memory = keeper.snapshotText();

  *fail = true;
  std::vector<std::optional<std::string>> results;
  keeper.submit(true, [](TovekStore& s) { addLobby(s, "a"); },
                [&](auto f) { results.push_back(f); });
  keeper.submit(false, [](TovekStore& s) { s.lobbies.edit("a")->as_object()["seen"] = true; },
                [](auto) {});
  keeper.submit(true, [](TovekStore& s) { s.lobbies.erase("kept"); },
                [&](auto f) { results.push_back(f); });
  loop.runUntil([&] { return results.size() == 2; });
  EXPECT_EQ(results[0], "disk I/O error");
  EXPECT_EQ(results[1], "disk I/O error");
  EXPECT_EQ(keeper.snapshotText(), memory);
}

TEST(Persistence, UnreadableRowFailsEveryUnitWithTheParserMessage) {
  TempDir dir;
  {
    SqliteDatabase db(dir.file("bad.db"));
    db.write("{not json", "2026-01-01T00:00:00.000Z");
  }
  Loop loop;
  StoreKeeper keeper(std::make_unique<SqliteDatabase>(dir.file("bad.db")), loop.post());
  ASSERT_TRUE(keeper.loadError());
  std::optional<std::string> failure;
  bool ran = false;
  keeper.submit(false, [&](TovekStore&) { ran = true; }, [&](auto f) { failure = f; });
  EXPECT_FALSE(ran);
  EXPECT_EQ(failure, keeper.loadError());
  EXPECT_EQ(*storedRow(dir.file("bad.db")), "{not json");
}
