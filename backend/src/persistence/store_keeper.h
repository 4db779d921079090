// The one authoritative TovekStore of the process, in memory in front of the database.
//
// Every request runs as a unit of work on the owner thread (the HTTP I/O thread): its changes are
// recorded for undoing, and a unit that fails is rolled back at once, so a failed request changes
// nothing. A unit that must be persisted is answered only after the commit containing its change
// is durable. A commit appends one entry to the database's change journal holding the records
// changed or removed since the entry before (see state_fold.h); its cost follows the change, not
// the state. Checkpoints fold the journal into the snapshot row. Several instances may share one
// database.
//
// The keeper is the composition of four units, each with its contract in its own header:
//   loader.h           start-up: the snapshot row and the change journal after it
//   committer.h        units of work and group commit; the writer thread
//   checkpointer.h     folding the journal into the row; the checkpoint thread
//   instance_rounds.h  several instances on one database: write rounds, catch-up; the follower
// It owns the store, the writer's database connection and the JournalPosition the units share.
//
// Threading contract:
// - Owner thread (the one `post` runs functions on): every public function here, every unit of
//   work, and every outcome the other threads hand back. All state the units share (the store,
//   the JournalPosition, the units waiting to be durable, the rounds) is touched there only.
// - Writer thread (committer): the writer's connection, one job at a time, in order. It never
//   touches the store.
// - Checkpoint thread (checkpointer, nice 10): its own connection; folds and moves the log.
// - Follower thread (rounds, shared database only): its own connection; waits for appends.
// - Hand-offs: the owner thread hands jobs to the writer and fold requests to the checkpoint
//   thread; the writer hands the checkpoint thread the database's log notice; the three threads
//   hand every outcome back through `post` and nothing else. The owner thread waits for another
//   thread only in the destructor (and for the loader's helpers, which end with the load).
// - Locks: each of the three threads has one mutex with its unit, guarding only the hand-off to
//   it and its stop flag. A lock is held only for that hand-off: never while calling the
//   database, `post`, an observer or a unit's callback, and never two at once, so there is no
//   lock order to keep.
// - Stop (the destructor, on the owner thread): the follower and the checkpoint thread are told
//   to stop, then joined in that order (each finishes the database call it is in); then the
//   writer finishes every job handed to it and is joined; then the journal is folded into the row
//   on the writer's connection (a clean stop leaves the row alone holding the whole state).
//   Outcomes those threads posted that the owner has not run by then are dropped when they come
//   to run: nothing runs on a keeper that is gone.
//
// Failures in the background (commits, retention cuts, checkpoints, catch-ups, log moves, the
// final checkpoint) are each logged once by the unit they happen in, as one structured line with
// what failed and what the service does next (see each unit's header).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/json/value.hpp>

#include "persistence/checkpointer.h"
#include "persistence/committer.h"
#include "persistence/instance_rounds.h"
#include "persistence/keeper_shared.h"
#include "persistence/state_database.h"
#include "store/tovek_store.h"

namespace tovek::persistence {

class StoreKeeper {
 public:
  using Post = persistence::Post;
  using Finished = persistence::Finished;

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
    committer_->setObserver(std::move(observer));
  }
  // Told whether each checkpoint succeeded, on the owner thread.
  void setCheckpointObserver(std::function<void(bool ok)> observer) {
    if (checkpointer_) checkpointer_->setObserver(std::move(observer));
  }
  // Change-journal entries appended since the last checkpoint (owner thread's count).
  std::size_t journalEntries() const { return journal_.entries; }
  // Starts a checkpoint now unless one is running. `done` (optional) runs on the owner thread
  // when it has finished: none on success (also when there was nothing to fold), else why not.
  void checkpoint(Finished done = nullptr);

  // Measurement hooks for the benchmark loader.
  std::string snapshotText() const { return store_->compactSnapshotText(); }

 private:
  // Declared in the order they are made; destroyed the other way round: the units before the
  // store they watch and the connection they use.
  std::unique_ptr<StateDatabase> db_;  // the writer's connection
  std::shared_ptr<const bool> alive_ = std::make_shared<const bool>(true);
  Post post_;  // the owner's, dropping what comes after the keeper is gone
  std::unique_ptr<store::TovekStore> store_;
  std::optional<ServiceError> load_error_;  // ErrorCode::Unavailable, with the cause
  bool shared_ = false;
  JournalPosition journal_;  // owner thread only
  std::unique_ptr<Committer> committer_;        // always
  std::unique_ptr<Checkpointer> checkpointer_;  // with a database whose state loaded
  std::unique_ptr<InstanceRounds> rounds_;      // besides, when the database is shared
};

// The stored state of `db` (the row with the journal applied) as snapshot text, as a checkpoint
// would write it: with `release` as its release member (a checkpoint writes the service's
// current release), or, when null, the row's own. Throws ServiceError when it cannot be read or
// does not parse.
std::string exportState(StateDatabase& db, const boost::json::value* release = nullptr);
// The same for a stored state read already.
std::string exportState(StoredState&& stored, const boost::json::value* release = nullptr);

}  // namespace tovek::persistence
