// The one authoritative TovekStore of the process, in memory in front of the database.
//
// Every request runs as a unit of work on the owner thread (the HTTP I/O thread): its changes are
// journaled, and a unit that fails is rolled back at once, so a failed request changes nothing.
// A unit that must be persisted is answered only after the commit containing its change is
// durable. A commit appends one entry to the database's change journal holding the records
// changed or removed since the entry before (see state_fold.h); its cost follows the change, not
// the state. Before each commit the capped collections are cut (TovekStore::applyRetention) and
// the removals travel in the entry, so the store in memory is what a restart would load.
// Commits run on a writer thread while the owner thread goes on serving; units that finish while
// a commit is in flight are committed together by the next one (group commit). When a commit
// fails, every unit since the last durable entry is rolled back (newest first) and each waiting
// request gets the database's message.
//
// Checkpoints fold the journal into the snapshot row: a checkpoint thread (at a lower CPU
// priority) reads the row and the journal on its own connection, folds them, writes the new row
// and removes the entries it covers, on that same connection. Neither the owner thread nor the
// writer thread waits for one: the databases keep the row and the journal apart enough that
// appends go on while the row is written (see sqlite_database.h, postgres_database.h). A
// checkpoint starts when the journal passes a number of entries or bytes, and the keeper's
// destructor (a clean stop) folds whatever is left, so that the row alone then holds the whole
// state. A state that failed to load is never written over.
//
// Several instances on one database (a database whose shared() is true): a persisted unit does
// not run at once. Units wait for a write round: the writer thread opens a transaction holding the
// database-wide write lock and reads what other instances appended since this one's newest entry;
// the owner thread applies that, runs the waiting units, and the writer appends their entry and
// commits. Between rounds a follower thread waits for other instances' appends and the owner
// catches up on them, so reads lag behind other instances only briefly. An instance that fell
// behind a checkpoint reloads the whole state.
//
// Threading: submit() and everything else runs on the owner thread only. `post` must run a
// function on the owner thread; the writer and checkpoint threads use it to hand back results.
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
#include <vector>

#include <boost/json/value.hpp>

#include "persistence/state_database.h"
#include "store/tovek_store.h"

namespace tovek::persistence {

// When the journal is folded into the row.
struct CheckpointPolicy {
  std::size_t entries = 20000;
  std::size_t bytes = 64u << 20;
};

class StoreKeeper {
 public:
  using Post = std::function<void(std::function<void()>)>;
  // Receives none on success, else the failure: the unit's own ServiceError (a refusal), or the
  // database's (ErrorCode::Unavailable) or a fault's (ErrorCode::Internal).
  using Finished = std::function<void(std::optional<ServiceError> failure)>;

  // Without a database: the seeded store, never written. With one: the store restored from the
  // stored row with the journal applied (empty when nothing is stored). A state that cannot be
  // loaded is kept as an error that every unit then fails with; nothing repairs or rewrites it.
  // A journal that does not follow the row (JournalGap) is thrown instead: it must not be served.
  StoreKeeper(std::unique_ptr<StateDatabase> db, Post post, store::StoreOptions options = {},
              CheckpointPolicy policy = {});
  // Finishes the writes in flight, then folds the journal into the row.
  ~StoreKeeper();
  StoreKeeper(const StoreKeeper&) = delete;
  StoreKeeper& operator=(const StoreKeeper&) = delete;

  // Runs `work` now as one unit of work. On a throw the unit is rolled back and `finished` gets
  // the message. Otherwise `finished` gets none: at once when `persist` is false or there is no
  // database, else after the commit that contains the change.
  // With a shared database a persisted unit runs later, in the next write round: `work` must not
  // refer to anything that is gone by then.
  void submit(bool persist, std::function<void(store::TovekStore&)> work, Finished finished);
  // A persisted unit that mostly changes nothing (a poll doing housekeeping). With a shared
  // database it runs at once; only when it changed something, or failed (perhaps on a state that
  // lags behind another instance), is it taken back and run again in the next write round. `work`
  // must be safe to run twice. With a database no other instance writes, a run that changed nothing is
  // answered at once, like a read; otherwise the same as submit(true, ...).
  void submitPoll(std::function<void(store::TovekStore&)> work, Finished finished);

  // Runs `then` (on the owner thread) once the store holds everything other instances had
  // appended when this was called: after the next catch-up or write round begun from now on,
  // whether that read succeeded or not (a database that is away leaves reads on the state in
  // memory). At once when no other instance writes the database. Requests that must not act on a
  // lagging view (a session another instance has just issued or ended) run through this.
  void afterCatchUp(std::function<void()> then);

  store::TovekStore& store() { return *store_; }
  bool hasDatabase() const { return db_ != nullptr; }
  // Whether other instances write the same database.
  bool shared() const { return shared_; }
  const std::optional<ServiceError>& loadError() const { return load_error_; }

  // Told the duration of every database write and whether it succeeded, on the writer thread.
  // Set before the first unit is submitted.
  void setCommitObserver(std::function<void(double seconds, bool ok)> observer) {
    commit_observer_ = std::move(observer);
  }
  // Told whether each checkpoint succeeded, on the owner thread.
  void setCheckpointObserver(std::function<void(bool ok)> observer) {
    checkpoint_observer_ = std::move(observer);
  }
  // Journal entries appended since the last checkpoint (owner thread's count).
  std::size_t journalEntries() const { return journal_entries_; }
  // Starts a checkpoint now unless one is running. `done` (optional) runs on the owner thread
  // when it has finished: none on success (also when there was nothing to fold), else why not.
  void checkpoint(Finished done = nullptr);

  // Measurement hooks for the benchmark loader.
  std::string snapshotText() const { return store_->compactSnapshotText(); }

 private:
  struct Unit {
    store::Journal journal;
    Finished finished;  // null for a unit that only waits to be durable with the others
  };
  enum class JobKind { Append, BeginWrite, Commit, CatchUp };
  struct Job {
    JobKind kind = JobKind::Append;
    std::string text;        // the entry
    std::int64_t up_to = 0;  // begin/catch-up: since; commit: -1 ends the round without writing
  };
  struct Waiting {
    std::function<void(store::TovekStore&)> work;
    Finished finished;
  };
  enum class Round { None, Write, CatchUp };
  class Changes;
  struct Captured {
    std::vector<std::pair<std::vector<std::string>, bool>> keys;  // per collection: keys, all
    std::vector<std::uint64_t> watermarks;
  };

  void load();
  void startCommit();
  std::string captureEntry();
  void onCommitted(std::optional<ServiceError> failure, std::int64_t seq = 0);
  void onCheckpointed(std::optional<ServiceError> failure, std::size_t entries, std::size_t bytes);
  void maybeCheckpoint();
  void writerLoop();
  void checkpointLoop();
  void finalCheckpoint();
  // Several instances.
  void pump();
  void onWriteBegun(std::optional<ServiceError> failure, Catchup catchup);
  void onCaughtUp(std::optional<ServiceError> failure, Catchup catchup);
  void applyCatchup(Catchup& catchup);
  // Hands the afterCatchUp() callers waiting now to the round about to read the journal.
  void coverFreshWaiters();
  void releaseFreshWaiters();
  // Lets go of the store's decoded packed records once there are more than a budget of them.
  void releaseDecoded();
  // Runs `work` as one unit recorded in `journal`; on a throw the unit is rolled back and its
  // error returned.
  std::optional<ServiceError> runInUnit(const std::function<void(store::TovekStore&)>& work,
                                        store::Journal& journal);
  void runUnit(std::function<void(store::TovekStore&)>& work, Finished& finished);
  void followerLoop();
  void pushJob(Job job);

  std::unique_ptr<StateDatabase> db_;
  Post post_;
  std::function<void(double, bool)> commit_observer_;
  std::function<void(bool)> checkpoint_observer_;
  CheckpointPolicy policy_;
  std::unique_ptr<store::TovekStore> store_;
  std::optional<ServiceError> load_error_;  // ErrorCode::Unavailable, with the cause
  boost::json::value release_;  // written into every checkpointed row

  // Owner thread only.
  std::deque<Unit> units_;       // units since the last durable entry, oldest first
  std::size_t committing_ = 0;   // how many of them the commit in flight covers (0: none)
  std::vector<std::unique_ptr<Changes>> changes_;  // per collection, in snapshot order
  Captured captured_;            // what the entry in flight took, given back if it fails
  std::size_t in_flight_bytes_ = 0;
  std::size_t journal_entries_ = 0;  // appended since the last checkpoint
  std::size_t journal_bytes_ = 0;
  bool checkpointing_ = false;
  std::size_t checkpoint_retry_at_ = 0;  // after a failed checkpoint: entries before the next
  std::vector<Finished> checkpoint_waiters_;
  // Several instances (owner thread).
  bool shared_ = false;
  std::int64_t newest_ = 0;       // the newest journal entry the store holds
  std::deque<Waiting> waiting_;   // persisted units for the next write round
  Round round_ = Round::None;
  bool catchup_wanted_ = false;
  std::vector<std::function<void()>> fresh_waiting_;  // afterCatchUp() since the last round began
  std::vector<std::function<void()>> fresh_covered_;  // released when the round's read is in
  std::pair<std::size_t, std::size_t> counted_at_checkpoint_;  // entries, bytes

  // Shared with the writer and checkpoint threads.
  std::mutex mutex_;
  std::condition_variable wake_;        // writer: a job or stop
  std::condition_variable fold_wake_;   // checkpoint thread: a request or stop
  std::deque<Job> jobs_;
  bool stopping_ = false;
  bool fold_requested_ = false;
  bool log_move_requested_ = false;  // the database's log is worth moving (see onLogToMove)
  bool fold_stopping_ = false;
  std::optional<Job> commit_job_;  // the end of the open write round (the writer waits for it)
  bool follower_stopping_ = false;
  std::condition_variable follower_wake_;
  std::thread writer_;
  std::thread checkpointer_;
  std::thread follower_;
};

// Human-readable message of the exception in flight ("Unknown error." when it carries none).
std::string currentExceptionMessage();
// The exception in flight as a ServiceError: a ServiceError as it is, anything else as
// ErrorCode::Internal with its message.
ServiceError currentError();

// The stored state of `db` (the row with the journal applied) as snapshot text, as a checkpoint
// would write it: with `release` as its release member (a checkpoint writes the service's
// current release), or, when null, the row's own. Throws ServiceError when it cannot be read or
// does not parse.
std::string exportState(StateDatabase& db, const boost::json::value* release = nullptr);
// The same for a stored state read already.
std::string exportState(StoredState&& stored, const boost::json::value* release = nullptr);

}  // namespace tovek::persistence
