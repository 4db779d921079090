// The committer: units of work and group commit.
//
// Owns: the writer thread and the writer's database connection (the keeper's own), the units of
// work since the last durable entry (each with its undo record), the per-collection record of
// which keys changed since the last entry, and the commit observer.
// Threads: every public function runs on the owner thread (the HTTP I/O thread), as does every
// unit of work. The writer thread runs the database calls in order, one job at a time: an append
// (one instance), or, for the multi-instance rounds, the begin of a write round, a catch-up read,
// and the commit that ends a round. It hands each outcome back through `post`; a job is never
// run on the owner thread, and the owner thread never waits for one.
// Lock: one mutex guards the job queue, the end of the open round and the stop flag. It is held
// only to hand a job over or take it; never while calling the database, `post` or the observer,
// nor together with any other lock of the keeper.
// Guarantees: a unit that throws is rolled back at once, so a failed request changes nothing. The
// answer to a persisted unit is given only once the entry holding its change is durable. Units
// that finish while a commit is in flight are committed together by the next one (group commit);
// a read's lazily filled records travel with the next commit. Before each commit the capped
// collections are cut (TovekStore::applyRetention) in a unit of their own, and the removals travel
// in the entry, so the store in memory is what a restart would load.
// On failure: a commit the database refuses (or an entry that cannot be made) is logged once
// (store.commit_failed); every unit since the last durable entry is then rolled back, newest
// first, each waiting request gets the failure, and what the entry held is owed to the next one.
// A cut that fails is logged once (store.retention_failed), taken back, and tried again by the
// next commit. Every database write's duration and outcome goes to the observer (/metrics).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "persistence/keeper_shared.h"
#include "persistence/state_database.h"

namespace tovek::persistence {

class Checkpointer;
class InstanceRounds;

class Committer {
 public:
  // `db` null: no database; units run and are answered at once, nothing is written and no thread
  // starts. With one, the store's collections are watched from now on: construct it once the
  // store is loaded.
  Committer(StateDatabase* db, Post post, store::TovekStore& store, bool shared,
            JournalPosition& position);
  ~Committer();  // stops the writer thread if stop() has not
  Committer(const Committer&) = delete;
  Committer& operator=(const Committer&) = delete;

  // The units told of each commit: a checkpoint may follow it; with several instances the
  // round's outcome goes to `rounds`. Either may be null. Before start().
  void connect(Checkpointer* checkpointer, InstanceRounds* rounds);
  // Starts the writer thread.
  void start();
  // Lets the writer finish the jobs handed to it, then stops it. A write round still open is
  // ended without writing.
  void stop();
  // Told the duration of every database write and whether it succeeded, on the writer thread.
  // Set before the first unit is submitted.
  void setObserver(std::function<void(double seconds, bool ok)> observer) {
    observer_ = std::move(observer);
  }

  // A unit on a database no other instance writes (or not persisted): see StoreKeeper::submit.
  void submit(bool persist, const Work& work, Finished finished);
  // A poll on a database no other instance writes: see StoreKeeper::submitPoll.
  void submitPoll(const Work& work, Finished finished);
  // Runs `work` as one unit recorded in `undo`; on a throw the unit is rolled back and its error
  // returned.
  std::optional<ServiceError> runInUnit(const Work& work, store::UndoLog& undo);
  // Lets go of the store's decoded packed records once there are more than a budget of them.
  void releaseDecoded();

  // --- for the multi-instance rounds (owner thread) ------------------------------------------
  // Hands the writer the begin of a write round (catch up from `since` under the database-wide
  // write lock), or a catch-up read without it. The outcome goes to the rounds.
  void beginWriteRound(std::int64_t since);
  void readCatchUp(std::int64_t since);
  // Runs one of the round's units: refused at once when it throws, else kept for the commit.
  void runRoundUnit(Work& work, Finished& finished);
  // Ends the round: its units' entry is appended and committed (empty, it only releases the lock).
  void commitRound() { startCommit(); }
  // Ends the round without writing (its catch-up could not be applied).
  void endRoundWithoutWriting();
  // While one lives, changes to the store are another instance's being applied: not this one's
  // to write.
  class Following {
   public:
    explicit Following(Committer& committer);
    ~Following();
    Following(const Following&) = delete;
    Following& operator=(const Following&) = delete;

   private:
    Committer& committer_;
  };

 private:
  struct Unit {
    store::UndoLog undo;
    Finished finished;  // null for a unit that only waits to be durable with the others
  };
  enum class JobKind { Append, BeginWrite, Commit, CatchUp };
  struct Job {
    JobKind kind = JobKind::Append;
    std::string text;        // the entry
    std::int64_t up_to = 0;  // begin/catch-up: since; commit: -1 ends the round without writing
  };
  class Changes;
  struct Captured {
    std::vector<std::pair<std::vector<std::string>, bool>> keys;  // per collection: keys, all
    std::vector<std::uint64_t> watermarks;
  };

  void startCommit();
  std::string captureEntry();
  void onCommitted(std::optional<ServiceError> failure, std::int64_t seq = 0);
  void writerLoop();
  void pushJob(Job job);

  StateDatabase* db_;
  Post post_;
  store::TovekStore& store_;
  bool shared_;
  JournalPosition& journal_;
  Checkpointer* checkpointer_ = nullptr;
  InstanceRounds* rounds_ = nullptr;
  std::function<void(double, bool)> observer_;

  // Owner thread only.
  std::deque<Unit> units_;      // units since the last durable entry, oldest first
  std::size_t committing_ = 0;  // how many of them the commit in flight covers (0: none)
  std::vector<std::unique_ptr<Changes>> changes_;  // per collection, in snapshot order
  Captured captured_;  // what the entry in flight took, given back if it fails
  std::size_t in_flight_bytes_ = 0;

  // Shared with the writer thread.
  std::mutex mutex_;
  std::condition_variable wake_;  // a job or stop
  std::deque<Job> jobs_;
  std::optional<Job> commit_job_;  // the end of the open write round (the writer waits for it)
  bool stopping_ = false;
  std::thread writer_;
};

}  // namespace tovek::persistence
