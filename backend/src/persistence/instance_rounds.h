// The multi-instance rounds: several service instances on one shared database (one whose
// shared() is true) keep their stores in step with each other's changes.
//
// Owns: the persisted units waiting for the next write round, the afterCatchUp() callers, which
// round (if any) is under way, and the follower thread with its own database connection.
// Threads: every public function and every round's outcome runs on the owner thread. A round's
// database work runs on the committer's writer thread, on the writer's connection: a write round
// opens a transaction holding the database-wide write lock and reads what other instances
// appended since this one's newest entry; the owner thread applies that, runs the waiting units,
// and the writer appends their entry and commits, which releases the lock. A catch-up round only
// reads. At most one round is under way at a time; a write round goes before a catch-up. Between
// rounds the follower thread waits for other instances' appends (waitForAppends) and, when there
// is news, posts a wish for a catch-up; it never touches the store.
// Lock: one mutex guards the follower's stop flag only; never held while calling the database or
// `post`, nor together with any other lock of the keeper.
// Guarantees: a persisted unit runs only inside a write round, on a store holding everything the
// others had appended when the lock was taken, so instances never write over each other's
// changes. Reads lag behind other instances only briefly; afterCatchUp() callers run once a read
// of the journal begun after their call has come in (or failed). What another instance wrote is
// never written again by this one. An instance that fell behind a checkpoint reloads the whole
// state.
// On failure: a write round that cannot begin or whose catch-up cannot be applied is logged once
// (store.write_round_failed) and its units are refused; the next request begins a new round. A
// catch-up that fails (the database away, an entry that cannot be applied) is logged at the first
// failure of a streak (store.catch_up_failed), and once more when a round reads the journal
// again (store.catch_up_resumed); reads go on from memory and the next round reads from the same
// entry.
// The follower logs a lost connection once per outage (store.follow_failed, store.follow_resumed),
// looks again every 500 ms and asks for a catch-up each time.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "persistence/committer.h"
#include "persistence/keeper_shared.h"
#include "persistence/state_database.h"

namespace tovek::persistence {

class InstanceRounds {
 public:
  // `db` is the writer's connection; the follower opens its own from it.
  InstanceRounds(StateDatabase& db, Post post, store::TovekStore& store, Committer& committer,
                 JournalPosition& position);
  ~InstanceRounds();  // stops the follower thread if stop() has not
  InstanceRounds(const InstanceRounds&) = delete;
  InstanceRounds& operator=(const InstanceRounds&) = delete;

  // Starts the follower thread.
  void start();
  // Tells the follower thread to stop, without waiting.
  void requestStop();
  // Wakes the follower thread and waits for it to stop.
  void join();

  // A persisted unit: it runs in the next write round (see StoreKeeper::submit).
  void submit(Work work, Finished finished);
  // A poll: runs at once, and again in the next write round only when it changed something or
  // failed (see StoreKeeper::submitPoll).
  void submitPoll(Work work, Finished finished);
  // See StoreKeeper::afterCatchUp.
  void afterCatchUp(std::function<void()> then);

  // --- the writer thread's outcomes, handed back by the committer (owner thread) -------------
  void onWriteBegun(std::optional<ServiceError> failure, Catchup catchup);
  void onCaughtUp(std::optional<ServiceError> failure, Catchup catchup);
  // The round's commit (or its end without writing) is done.
  void roundEnded() { round_ = Round::None; }
  // Begins the next round when none is under way and one is wanted.
  void pump();

 private:
  struct Waiting {
    Work work;
    Finished finished;
  };
  enum class Round { None, Write, CatchUp };

  void applyCatchup(Catchup& catchup);
  // Hands the afterCatchUp() callers waiting now to the round about to read the journal.
  void coverFreshWaiters();
  void releaseFreshWaiters();
  void followerLoop();

  StateDatabase& db_;
  Post post_;
  store::TovekStore& store_;
  Committer& committer_;
  JournalPosition& journal_;

  // Owner thread only.
  std::deque<Waiting> waiting_;  // persisted units for the next write round
  Round round_ = Round::None;
  bool catchup_wanted_ = false;
  bool catchup_failing_ = false;  // the last catch-up failed (logged once per streak)
  std::vector<std::function<void()>> fresh_waiting_;  // afterCatchUp() since the last round began
  std::vector<std::function<void()>> fresh_covered_;  // released when the round's read is in

  // Shared with the follower thread.
  std::mutex mutex_;
  std::condition_variable wake_;  // stop
  bool stopping_ = false;
  std::thread follower_;
};

}  // namespace tovek::persistence
