// The one authoritative TovekStore of the process, in memory in front of the database.
//
// Every request runs as a unit of work on the owner thread (the HTTP I/O thread): its changes are
// journaled, and a unit that fails is rolled back at once, so a failed request changes nothing.
// A unit that must be persisted is answered only after a snapshot containing its change is
// committed. Commits run on a writer thread while the owner thread goes on serving; units that
// finish while a commit is in flight are committed together by the next one (group commit). When
// a commit fails, every unit since the last durable snapshot is rolled back (newest first) and
// each waiting request gets the database's message.
//
// Threading: submit() and everything else runs on the owner thread only. `post` must run a
// function on the owner thread; the writer thread uses it to hand back commit results.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "persistence/state_database.h"
#include "store/tovek_store.h"

namespace tovek::persistence {

class StoreKeeper {
 public:
  using Post = std::function<void(std::function<void()>)>;
  // Receives none on success or the failure message.
  using Finished = std::function<void(std::optional<std::string> failure)>;

  // Without a database: the seeded store, never written. With one: the store restored from the
  // stored snapshot (empty without a row). A snapshot that cannot be loaded is kept as an error
  // that every unit then fails with; nothing repairs the row.
  StoreKeeper(std::unique_ptr<StateDatabase> db, Post post, store::StoreOptions options = {});
  ~StoreKeeper();  // finishes the commit in flight
  StoreKeeper(const StoreKeeper&) = delete;
  StoreKeeper& operator=(const StoreKeeper&) = delete;

  // Runs `work` now as one unit of work. On a throw the unit is rolled back and `finished` gets
  // the message. Otherwise `finished` gets none: at once when `persist` is false or there is no
  // database, else after the commit that contains the change.
  void submit(bool persist, const std::function<void(store::TovekStore&)>& work,
              Finished finished);

  store::TovekStore& store() { return *store_; }
  bool hasDatabase() const { return db_ != nullptr; }
  const std::optional<std::string>& loadError() const { return load_error_; }

  // Told the duration of every database write and whether it succeeded, on the writer thread.
  // Set before the first unit is submitted.
  void setCommitObserver(std::function<void(double seconds, bool ok)> observer) {
    commit_observer_ = std::move(observer);
  }

  // Measurement hooks for the benchmark loader.
  std::string snapshotText() const { return store_->compactSnapshotText(); }

 private:
  struct Unit {
    store::Journal journal;
    Finished finished;  // null for a unit that only waits to be durable with the others
  };
  struct Job {
    std::string value;
    std::string updated_at;
  };

  void startCommit();
  void onCommitted(std::optional<std::string> failure);
  void writerLoop();

  std::unique_ptr<StateDatabase> db_;
  Post post_;
  std::function<void(double, bool)> commit_observer_;
  std::unique_ptr<store::TovekStore> store_;
  std::optional<std::string> load_error_;

  // Owner thread only.
  std::deque<Unit> units_;       // units since the last durable snapshot, oldest first
  std::size_t committing_ = 0;   // how many of them the commit in flight covers (0: none)
  std::string spare_;            // snapshot buffer handed back by the last commit, reused

  // Shared with the writer thread.
  std::mutex mutex_;
  std::condition_variable wake_;
  std::optional<Job> job_;
  bool stopping_ = false;
  std::thread writer_;
};

// Human-readable message of the exception in flight ("Unknown error." when it carries none).
std::string currentExceptionMessage();

}  // namespace tovek::persistence
