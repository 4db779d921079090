#include "persistence/checkpointer.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <boost/json.hpp>
#include <memory>

#include "log.h"
#include "persistence/free_memory.h"
#include "persistence/state_fold.h"

namespace tovek::persistence {

namespace json = boost::json;

std::string foldStored(StoredState&& stored, const json::value* release) {
  StateFold fold(std::move(stored.row));
  stored.row.reset();
  // Each entry's text goes once it is applied: the journal can hold tens of megabytes.
  for (auto& e : stored.journal) {
    fold.apply(e.text);
    std::string().swap(e.text);
  }
  std::vector<JournalEntry>().swap(stored.journal);
  return fold.text(release);
}

Checkpointer::Checkpointer(StateDatabase& db, Post post, CheckpointPolicy policy,
                           json::value release, bool shared, JournalPosition& position)
    : db_(db),
      post_(std::move(post)),
      policy_(policy),
      release_(std::move(release)),
      shared_(shared),
      journal_(position) {}

Checkpointer::~Checkpointer() {
  requestStop();
  join();
}

void Checkpointer::takeLogMoves() {
  // The checkpoint thread moves the database's log, off the writer's path.
  db_.onLogToMove([this] {
    {
      std::lock_guard lock(mutex_);
      log_move_requested_ = true;
    }
    wake_.notify_all();
  });
}

void Checkpointer::start() {
  thread_ = std::thread([this] { loop(); });
}

void Checkpointer::requestStop() {
  std::lock_guard lock(mutex_);
  stopping_ = true;
}

void Checkpointer::join() {
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void Checkpointer::maybeCheckpoint() {
  if (checkpointing_ || journal_.entries < retry_at_) return;
  if (journal_.entries >= policy_.entries || journal_.bytes >= policy_.bytes) checkpoint(nullptr);
}

void Checkpointer::checkpoint(Finished done) {
  if (done) waiters_.push_back(std::move(done));
  if (checkpointing_) return;
  checkpointing_ = true;
  counted_at_start_ = {journal_.entries, journal_.bytes};
  {
    std::lock_guard lock(mutex_);
    fold_requested_ = true;
  }
  wake_.notify_all();
}

void Checkpointer::onCheckpointed(std::optional<ServiceError> failure, std::size_t entries,
                                  std::size_t bytes) {
  checkpointing_ = false;
  if (observer_) observer_(!failure);
  if (failure) {
    // Try again once the journal has grown a little, not on every commit.
    retry_at_ = journal_.entries + std::max<std::size_t>(1, policy_.entries / 10);
    log::error("store.checkpoint_failed",
               {{"message", failure->what()},
                {"entries", journal_.entries},
                {"next", "commits go on into the journal; the checkpoint is tried again at " +
                             std::to_string(retry_at_) + " entries"}});
  } else {
    retry_at_ = 0;
    if (shared_) {
      // Other instances fold too: whatever this one had counted when the checkpoint began is in
      // the row now, whoever folded it.
      entries = std::max(entries, counted_at_start_.first);
      bytes = std::max(bytes, counted_at_start_.second);
    }
    journal_.entries -= std::min(entries, journal_.entries);
    journal_.bytes -= std::min(bytes, journal_.bytes);
  }
  auto waiters = std::move(waiters_);
  waiters_.clear();
  for (auto& done : waiters) done(failure);
}

void Checkpointer::loop() {
  // Folding the row is long, plain CPU work: at a lower priority it yields to the threads that
  // answer requests when the cores are busy. (Linux gives each thread its own nice value.)
  setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 10);
  std::unique_ptr<StateDatabase> reader;
  // Moving the log fails the same way every time while the database is away: said once per
  // streak, not on every request to move it.
  bool move_failing = false;
  auto moveLog = [&](const char* next) {
    try {
      if (!reader) reader = db_.open();
      reader->settle();
      move_failing = false;
    } catch (...) {
      if (!move_failing) {
        log::warn("store.log_move_failed",
                  {{"message", currentExceptionMessage()}, {"next", next}});
      }
      move_failing = true;
    }
  };
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return fold_requested_ || log_move_requested_ || stopping_; });
      if (stopping_) return;
      if (!fold_requested_) {
        // Only the log to move: no fold, nothing for the owner thread to hear about.
        log_move_requested_ = false;
        lock.unlock();
        moveLog("the writer's connection moves the log itself once it grows far enough");
        continue;
      }
      fold_requested_ = false;
      log_move_requested_ = false;  // the checkpoint's settle() below moves it too
    }
    std::optional<ServiceError> failure;
    std::size_t entries = 0;
    std::size_t bytes = 0;
    try {
      if (!reader) reader = db_.open();
      std::string row;
      std::int64_t up_to = 0;
      {
        StoredState stored = reader->readState();
        entries = stored.journal.size();
        for (const auto& e : stored.journal) bytes += e.text.size();
        if (entries > 0) {
          up_to = stored.journal.back().seq;
          row = foldStored(std::move(stored), &release_);
        }
      }  // (the old row and the entries are gone before the row is written)
      if (entries > 0) {
        // On this thread's own connection: the database lets appends go on while the row is
        // written (and serialises the checkpoints of several instances).
        try {
          // (The text goes once the row is written, before the folded entries are removed.)
          reader->checkpoint(std::move(row), store::formatTimestamp(store::systemClockMillis()),
                             up_to);
        } catch (...) {
          failure = currentError();  // logged once, by onCheckpointed on the owner thread
        }
        std::string().swap(row);
      }
      if (entries > 0 && !failure) {
        moveLog("a later checkpoint or the database itself moves the log");
      }
    } catch (...) {
      failure = currentError();  // logged once, by onCheckpointed on the owner thread
    }
    // The fold held a second copy of the state for a moment, allocated on this thread: give those
    // pages back, from this thread's arena only (other arenas are left to the allocator's own
    // timed purging, which does not hold up the threads allocating from them).
    returnThisThreadsFreeMemory();
    post_([this, failure = std::move(failure), entries, bytes]() mutable {
      onCheckpointed(std::move(failure), entries, bytes);
    });
  }
}

void Checkpointer::foldOnStop() {
  try {
    StoredState stored = db_.readState();
    if (stored.journal.empty()) return;
    const std::int64_t up_to = stored.journal.back().seq;
    db_.checkpoint(foldStored(std::move(stored), &release_),
                   store::formatTimestamp(store::systemClockMillis()), up_to);
    db_.settle();
  } catch (...) {
    log::error("store.final_checkpoint_failed",
               {{"message", currentExceptionMessage()},
                {"next", "the journal stays as it is; the next start applies it"}});
  }
}

}  // namespace tovek::persistence
