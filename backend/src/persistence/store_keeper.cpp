#include "persistence/store_keeper.h"

#include <boost/json.hpp>
#include <chrono>
#include <exception>

#include "domain/errors.h"

namespace tovek::persistence {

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

StoreKeeper::StoreKeeper(std::unique_ptr<StateDatabase> db, Post post,
                         store::StoreOptions options)
    : db_(std::move(db)), post_(std::move(post)) {
  if (!db_) {
    options.seed = true;
    store_ = std::make_unique<store::TovekStore>(std::move(options));
    return;
  }
  options.seed = false;
  store_ = std::make_unique<store::TovekStore>(std::move(options));
  try {
    db_->ensureTable();
    if (auto text = db_->read()) {
      boost::system::error_code ec;
      boost::json::value snapshot = boost::json::parse(*text, ec);
      if (ec) throw ServiceError(ec.message());
      store_->restore(snapshot);
      // Serialise every record once now, at start-up, rather than in the first request's commit
      // (the later commits only serialise what changed); this also readies the commit buffer.
      store_->writeCompactSnapshot(spare_);
    }
  } catch (...) {
    load_error_ = currentExceptionMessage();
  }
  writer_ = std::thread([this] { writerLoop(); });
}

StoreKeeper::~StoreKeeper() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (writer_.joinable()) writer_.join();
}

void StoreKeeper::submit(bool persist, const std::function<void(store::TovekStore&)>& work,
                         Finished finished) {
  if (load_error_) return finished(*load_error_);
  store::Journal journal;
  store_->beginUnit(journal);
  try {
    work(*store_);
  } catch (...) {
    store_->endUnit();
    std::string message = currentExceptionMessage();
    journal.rollback();
    return finished(std::move(message));
  }
  store_->endUnit();

  if (!db_) return finished(std::nullopt);
  if (!persist) {
    // Changes of a read (records filled in lazily) reach the database with the next commit. While
    // earlier changes still wait for theirs, keep the journal: if that commit fails, these
    // changes, made on top of the failed ones, are taken back too.
    if (!units_.empty() && !journal.empty()) units_.push_back(Unit{std::move(journal), nullptr});
    return finished(std::nullopt);
  }
  // A persisted request that changed nothing (a poll whose housekeeping had nothing to do) has
  // nothing to wait for once everything before it is durable.
  if (journal.empty() && units_.empty()) return finished(std::nullopt);
  units_.push_back(Unit{std::move(journal), std::move(finished)});
  if (committing_ == 0) startCommit();
}

void StoreKeeper::startCommit() {
  Job job;
  try {
    job.value = std::move(spare_);  // the buffer of the last commit, its pages already mapped
    store_->writeCompactSnapshot(job.value);
    job.updated_at = store_->now();
  } catch (...) {
    committing_ = units_.size();
    onCommitted(currentExceptionMessage());
    return;
  }
  committing_ = units_.size();
  {
    std::lock_guard lock(mutex_);
    job_ = std::move(job);
  }
  wake_.notify_one();
}

void StoreKeeper::onCommitted(std::optional<std::string> failure) {
  if (failure) {
    // Everything since the last durable snapshot goes, newest first.
    std::deque<Unit> failed = std::move(units_);
    units_.clear();
    committing_ = 0;
    for (auto it = failed.rbegin(); it != failed.rend(); ++it) it->journal.rollback();
    for (auto& unit : failed) {
      if (unit.finished) unit.finished(failure);
    }
    return;
  }
  std::deque<Unit> done;
  for (std::size_t i = 0; i < committing_; ++i) {
    done.push_back(std::move(units_.front()));
    units_.pop_front();
  }
  committing_ = 0;
  bool more = false;
  for (const auto& unit : units_) more = more || unit.finished != nullptr;
  if (more) {
    startCommit();
  } else {
    units_.clear();  // only lazily filled records remain; they need no undo any more
  }
  for (auto& unit : done) {
    if (unit.finished) unit.finished(std::nullopt);
  }
}

void StoreKeeper::writerLoop() {
  for (;;) {
    Job job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return job_.has_value() || stopping_; });
      if (!job_) return;  // stopping with nothing left to write
      job = std::move(*job_);
      job_.reset();
    }
    std::optional<std::string> failure;
    const auto started = std::chrono::steady_clock::now();
    try {
      db_->write(job.value, job.updated_at);
    } catch (...) {
      failure = currentExceptionMessage();
    }
    if (commit_observer_) {
      commit_observer_(
          std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(),
          !failure);
    }
    post_([this, failure = std::move(failure), buffer = std::move(job.value)]() mutable {
      spare_ = std::move(buffer);
      onCommitted(std::move(failure));
    });
  }
}

}  // namespace tovek::persistence
