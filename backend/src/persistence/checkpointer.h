// The checkpointer: folds the change journal into the snapshot row, so that the journal stays
// short and a start reads little beside the row.
//
// Owns: the checkpoint thread and its own database connection (opened from the writer's on first
// use), the checkpoint policy, the release member every folded row is written with, and the
// waiters of checkpoint().
// Threads: checkpoint(), maybeCheckpoint() and the observer run on the owner thread. The fold
// itself runs on the checkpoint thread, at a lower CPU priority (nice 10): it reads the row and
// the journal on its own connection, folds them, writes the new row and removes the entries it
// covers, and hands the outcome back through `post`. Neither the owner thread nor the writer
// thread waits for it: the databases let appends go on while the row is written (see
// sqlite_database.h, postgres_database.h). The same thread moves the database's write-ahead log
// when the writer's connection says it is worth moving (onLogToMove), off the writer's path.
// Lock: one mutex guards the requests (fold, log move, stop). It is taken briefly by the owner
// thread (requests, stop) and by the writer thread (inside the database's log notice); it is never
// held while calling the database or `post`, nor together with any other lock of the keeper.
// Threshold and pacing: a checkpoint starts after a commit once the journal holds
// policy.entries entries or policy.bytes bytes, and never while one runs. After a failed one the
// next is tried once the journal has grown by a tenth of policy.entries (at least one entry), not
// on every commit.
// Guarantees: a checkpoint writes the row and, in the same transaction, that it holds every entry
// up to the newest it folded; those entries go in that transaction or right after it (reads skip
// any left behind; see state_database.h). The state (row plus journal) is the same before and
// after. Several instances' checkpoints are serialised by the database. A clean stop (foldOnStop)
// folds whatever is left, so that the row alone then holds the whole state. A state that failed
// to load never gets a checkpointer, so it is never written over.
// Memory: a fold holds the stored row and the journal as read, the records the entries bring, and
// the new row's text as it grows. Each entry's text goes once it is applied, and the front of
// the old row once the new text is past it (see StateFold::text), so the old and the new row are
// not both whole at once; the new text goes as soon as the row's transaction has committed,
// before the folded entries are removed. Writing the row, the database holds its own copy of the
// text beside it (SQLite builds the whole record in memory), which makes that write the top of a
// checkpoint's memory: the state in memory plus twice the row.
// On failure: every failed checkpoint is logged once (store.checkpoint_failed, with the retry
// point), told to the observer (counted in /metrics) and to checkpoint()'s waiters; commits go on
// into the journal. A failed log move is logged once per streak of failures
// (store.log_move_failed); the writer's connection then moves the log itself. A failed final fold
// is logged (store.final_checkpoint_failed) and leaves the journal for the next start.
#pragma once

#include <boost/json/value.hpp>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "persistence/keeper_shared.h"
#include "persistence/state_database.h"

namespace tovek::persistence {

// When the journal is folded into the row.
struct CheckpointPolicy {
  std::size_t entries = 20000;
  std::size_t bytes = 64u << 20;
};

// The row with every entry of `stored` applied, as a checkpoint writes it: with `release` as its
// release member, or, when null, the row's own.
std::string foldStored(StoredState&& stored, const boost::json::value* release);

class Checkpointer {
 public:
  // `db` is the writer's connection: only opened from (on the checkpoint thread), given the log
  // notice, and used by foldOnStop() once the writer has stopped.
  Checkpointer(StateDatabase& db, Post post, CheckpointPolicy policy, boost::json::value release,
               bool shared, JournalPosition& position);
  ~Checkpointer();  // joins the thread if stop() has not
  Checkpointer(const Checkpointer&) = delete;
  Checkpointer& operator=(const Checkpointer&) = delete;

  // Asks the writer's connection to leave moving its log to the checkpoint thread. Before the
  // writer thread starts.
  void takeLogMoves();
  // Starts the checkpoint thread.
  void start();
  // Tells the checkpoint thread to stop after the fold it is running (if any), without waiting.
  void requestStop();
  // Waits for the checkpoint thread to stop (notifying it first).
  void join();
  // The clean stop's checkpoint, on the writer's connection, on the owner thread: once the
  // writer thread and the checkpoint thread have stopped.
  void foldOnStop();

  // Starts a checkpoint now unless one is running; `done` (optional) runs on the owner thread
  // when it has finished: none on success (also when there was nothing to fold), else why not.
  void checkpoint(Finished done);
  // Starts one when the journal has passed the policy's threshold (see above).
  void maybeCheckpoint();
  // Told whether each checkpoint succeeded, on the owner thread.
  void setObserver(std::function<void(bool ok)> observer) { observer_ = std::move(observer); }

 private:
  void onCheckpointed(std::optional<ServiceError> failure, std::size_t entries, std::size_t bytes);
  void loop();

  StateDatabase& db_;
  Post post_;
  CheckpointPolicy policy_;
  boost::json::value release_;  // written into every checkpointed row
  bool shared_;
  JournalPosition& journal_;
  std::function<void(bool)> observer_;

  // Owner thread only.
  bool checkpointing_ = false;
  std::size_t retry_at_ = 0;  // after a failed checkpoint: entries before the next
  std::vector<Finished> waiters_;
  std::pair<std::size_t, std::size_t> counted_at_start_;  // entries, bytes

  // Shared with the checkpoint thread (and the writer thread's log notice).
  std::mutex mutex_;
  std::condition_variable wake_;  // a request or stop
  bool fold_requested_ = false;
  bool log_move_requested_ = false;  // the database's log is worth moving (see onLogToMove)
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace tovek::persistence
