/*
 * Ties the in-memory store, its database connection and the background units into one object, and
 * routes each unit of work to the one that must run it. Construction loads the state, builds the
 * units, connects them and only then starts them. Which of the unit pointers are set afterwards
 * records the mode (no database, failed load, sole instance or shared), and the later calls branch
 * on that. The export functions fold a stored state to text without needing a keeper.
 */
#include "persistence/store_keeper.h"

#include <boost/json.hpp>
#include <exception>

#include "domain/errors.h"
#include "persistence/loader.h"

namespace tovek::persistence {

namespace json = boost::json;

// Rethrows the exception in flight to inspect it, so call it only from within a catch handler:
// with none active, the bare throw ends the process.
std::string currentExceptionMessage() {
  try {
    throw;
  } catch (const std::exception& e) {
    std::string message = e.what();
    return message.empty() ? "Unknown error." : message;
  } catch (...) {
    return "Unknown error.";
  }
}

// A ServiceError keeps its own code; anything else becomes Internal with its message. Needs an
// active exception too.
ServiceError currentError() {
  try {
    throw;
  } catch (const ServiceError& e) {
    return e;
  } catch (...) {
    return ServiceError(ErrorCode::Internal, currentExceptionMessage());
  }
}

std::string exportState(StateDatabase& db, const json::value* release) {
  return foldStored(db.readState(), release);
}

std::string exportState(StoredState&& stored, const json::value* release) {
  return foldStored(std::move(stored), release);
}

StoreKeeper::StoreKeeper(std::unique_ptr<StateDatabase> db, Post post, store::StoreOptions options,
                         CheckpointPolicy policy)
    : db_(std::move(db)) {
  // What the keeper's threads hand back runs only while the keeper lives: an outcome still queued
  // when it is gone (an owner whose loop goes on with a keeper made afresh) is dropped.
  post_ = [post = std::move(post),
           alive = std::weak_ptr<const bool>(alive_)](std::function<void()> fn) {
    // The check happens when the owner runs the function, not when it is queued. The keeper is
    // destroyed on that same thread, so it cannot vanish between the check and the call.
    post([alive, fn = std::move(fn)] {
      if (!alive.expired()) fn();
    });
  };
  if (!db_) {
    options.seed = true;
    store_ = std::make_unique<store::TovekStore>(std::move(options));
    committer_ = std::make_unique<Committer>(nullptr, post_, *store_, false, journal_);
    return;
  }
  options.seed = false;
  store_ = std::make_unique<store::TovekStore>(std::move(options));
  json::value release = store_->release();  // written into every checkpointed row
  load_error_ = loadStore(*db_, *store_, journal_);
  shared_ = db_->shared();
  committer_ = std::make_unique<Committer>(db_.get(), post_, *store_, shared_, journal_);
  // After a failed load checkpointer_ and rounds_ stay null, so nothing folds over the stored row,
  // not even the destructor.
  if (!load_error_) {
    checkpointer_ =
        std::make_unique<Checkpointer>(*db_, post_, policy, std::move(release), shared_, journal_);
    if (shared_) {
      rounds_ = std::make_unique<InstanceRounds>(*db_, post_, *store_, *committer_, journal_);
    }
    committer_->connect(checkpointer_.get(), rounds_.get());
    checkpointer_->takeLogMoves();
  }
  committer_->start();
  if (!load_error_) {
    checkpointer_->start();
    if (rounds_) rounds_->start();
    checkpointer_->maybeCheckpoint();
  }
}

StoreKeeper::~StoreKeeper() {
  // Both threads are told to stop before either is joined, so they wind down side by side.
  if (rounds_) rounds_->requestStop();
  if (checkpointer_) checkpointer_->requestStop();
  if (rounds_) rounds_->join();
  if (checkpointer_) checkpointer_->join();
  committer_->stop();
  if (checkpointer_) checkpointer_->foldOnStop();
}

void StoreKeeper::submit(bool persist, std::function<void(store::TovekStore&)> work,
                         Finished finished) {
  if (load_error_) return finished(*load_error_);
  // Units that need no persisting skip the write rounds and go straight to the committer, even on
  // a shared database.
  if (rounds_ && persist) return rounds_->submit(std::move(work), std::move(finished));
  committer_->submit(persist, work, std::move(finished));
}

void StoreKeeper::submitPoll(std::function<void(store::TovekStore&)> work, Finished finished) {
  if (load_error_ || !db_) return submit(true, std::move(work), std::move(finished));
  if (!rounds_) return committer_->submitPoll(work, std::move(finished));
  rounds_->submitPoll(std::move(work), std::move(finished));
}

void StoreKeeper::afterCatchUp(std::function<void()> then) {
  if (!rounds_) return then();
  rounds_->afterCatchUp(std::move(then));
}

void StoreKeeper::checkpoint(Finished done) {
  if (!checkpointer_) {  // no database, or a state that failed to load
    // Without a database load_error_ is empty, so the caller is told of success; after a failed
    // load it gets the cause.
    if (done) done(load_error_);
    return;
  }
  checkpointer_->checkpoint(std::move(done));
}

}  // namespace tovek::persistence
