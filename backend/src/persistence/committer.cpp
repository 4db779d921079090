#include "persistence/committer.h"

#include <algorithm>
#include <chrono>
#include <unordered_set>

#include "log.h"
#include "persistence/checkpointer.h"
#include "persistence/instance_rounds.h"
#include "persistence/state_fold.h"

namespace tovek::persistence {

// Keys of one collection changed since the last captured entry. Records inserted since then have
// positions from `watermark` on: their entry steps add them at the end, as the store did.
class Committer::Changes final : public store::CollectionWatcher {
 public:
  explicit Changes(store::Collection& c) : collection(c), watermark(c.nextPosition()) {
    collection.watch(*this);
  }
  ~Changes() { collection.unwatch(*this); }
  Changes(const Changes&) = delete;
  Changes& operator=(const Changes&) = delete;

  void keyChanged(std::string_view key) override {
    if (!all && !following) keys.emplace(key);
  }
  void allChanged() override {
    if (following) return;
    all = true;
    keys.clear();
  }

  store::Collection& collection;
  std::uint64_t watermark;
  std::unordered_set<std::string> keys;
  bool all = false;
  bool following = false;  // applying what another instance wrote: not this one's to write
};

Committer::Committer(StateDatabase* db, Post post, store::TovekStore& store, bool shared,
                     JournalPosition& position)
    : db_(db), post_(std::move(post)), store_(store), shared_(shared), journal_(position) {
  if (!db_) return;
  for (const auto& spec : store::TovekStore::collectionSpecs()) {
    changes_.push_back(std::make_unique<Changes>(store_.collection(spec)));
  }
}

Committer::~Committer() { stop(); }

void Committer::connect(Checkpointer* checkpointer, InstanceRounds* rounds) {
  checkpointer_ = checkpointer;
  rounds_ = rounds;
}

void Committer::start() {
  writer_ = std::thread([this] { writerLoop(); });
}

void Committer::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (writer_.joinable()) writer_.join();
}

void Committer::submit(bool persist, const Work& work, Finished finished) {
  store::UndoLog undo;
  if (auto failure = runInUnit(work, undo)) return finished(std::move(*failure));

  if (!db_) return finished(std::nullopt);
  if (!persist) {
    // Changes of a read (records filled in lazily) reach the database with the next commit. While
    // earlier changes still wait for theirs, keep the undo log: if that commit fails, these
    // changes, made on top of the failed ones, are taken back too.
    if (!units_.empty() && !undo.empty()) units_.push_back(Unit{std::move(undo), nullptr});
    return finished(std::nullopt);
  }
  // A persisted request that changed nothing (a poll whose housekeeping had nothing to do) has
  // nothing to wait for once everything before it is durable.
  if (undo.empty() && units_.empty()) return finished(std::nullopt);
  units_.push_back(Unit{std::move(undo), std::move(finished)});
  if (committing_ == 0) startCommit();
}

void Committer::submitPoll(const Work& work, Finished finished) {
  store::UndoLog undo;
  // A poll whose housekeeping had nothing to do is a read: answered at once, like any read,
  // instead of waiting behind the commits of other requests.
  if (auto failure = runInUnit(work, undo)) return finished(std::move(*failure));
  if (undo.empty()) return finished(std::nullopt);
  units_.push_back(Unit{std::move(undo), std::move(finished)});
  if (committing_ == 0) startCommit();
}

std::optional<ServiceError> Committer::runInUnit(const Work& work, store::UndoLog& undo) {
  store_.beginUnit(undo);
  try {
    work(store_);
  } catch (...) {
    // The request's own failure: handed to its answer, not a background one.
    store_.endUnit();
    ServiceError error = currentError();
    undo.rollback();
    releaseDecoded();
    return error;
  }
  store_.endUnit();
  releaseDecoded();
  return std::nullopt;
}

void Committer::releaseDecoded() {
  // Records read or changed by recent units stay decoded up to this many; past that, each unit
  // lets go of some (changed ones are packed again): at least kStep, so that packing is spread
  // over units rather than paid in one pause, and at least what is over. Nothing holds a
  // reference to a record from one unit to the next, so when this happens changes only what
  // memory and time reading costs. Built with AddressSanitizer, every unit lets go of them all,
  // so that a reference kept across units shows up there.
#if defined(__SANITIZE_ADDRESS__)
  constexpr std::size_t kDecodedBudget = 0;
#else
  constexpr std::size_t kDecodedBudget = 512;
#endif
  constexpr std::size_t kStep = 64;
  const std::size_t decoded = store_.decodedRecords();
  if (decoded > kDecodedBudget) store_.releaseDecoded(std::max(kStep, decoded - kDecodedBudget));
}

void Committer::startCommit() {
  // The capped collections are cut now, in a unit of their own: if the commit fails, the cut is
  // taken back with the units before it.
  store::UndoLog cut;
  store_.beginUnit(cut);
  try {
    store_.applyRetention();
    store_.endUnit();
  } catch (...) {
    store_.endUnit();
    cut.rollback();
    log::error("store.retention_failed",
               {{"message", currentExceptionMessage()},
                {"next", "nothing is cut now; the next commit cuts again"}});
  }
  if (!cut.empty()) units_.push_back(Unit{std::move(cut), nullptr});
  committing_ = units_.size();

  std::string entry;
  try {
    entry = captureEntry();
  } catch (...) {
    onCommitted(currentError());  // logs it once (store.commit_failed)
    // The write round's transaction still holds the lock: end it without writing.
    if (shared_) pushJob(Job{JobKind::Commit, {}, -1});
    return;
  }
  if (entry.empty() && !shared_) {  // every change was taken back again: nothing to write
    onCommitted(std::nullopt);
    return;
  }
  in_flight_bytes_ = entry.size();
  // With a shared database an empty entry still ends the round (the commit releases the lock).
  pushJob(Job{shared_ ? JobKind::Commit : JobKind::Append, std::move(entry), 0});
}

void Committer::pushJob(Job job) {
  {
    std::lock_guard lock(mutex_);
    if (job.kind == JobKind::Commit) {
      commit_job_ = std::move(job);
    } else {
      jobs_.push_back(std::move(job));
    }
  }
  wake_.notify_all();
}

std::string Committer::captureEntry() {
  const auto& specs = store::TovekStore::collectionSpecs();
  EntryWriter writer;
  Captured captured;
  for (std::size_t i = 0; i < specs.size(); ++i) {
    Changes& ch = *changes_[i];
    const std::string_view name = specs[i].name;
    const store::Collection& c = ch.collection;
    std::vector<std::string> keys(ch.keys.begin(), ch.keys.end());
    if (ch.all) {
      writer.clear(name);
      for (const auto& e : c) writer.append(name, e);
    } else if (!keys.empty()) {
      std::vector<const store::Collection::Entry*> added;
      for (const auto& key : keys) {
        const auto* e = c.findEntry(key);
        if (!e) {
          writer.remove(name, key);
        } else if (e->position >= ch.watermark) {
          added.push_back(e);
        } else {
          writer.put(name, *e);
        }
      }
      std::sort(added.begin(), added.end(),
                [](const auto* a, const auto* b) { return a->position < b->position; });
      for (const auto* e : added) writer.append(name, *e);
    }
    captured.watermarks.push_back(ch.watermark);
    captured.keys.emplace_back(std::move(keys), ch.all);
  }
  // Only now that nothing can throw any more do the collections start afresh.
  for (auto& ch : changes_) {
    ch->keys.clear();
    ch->all = false;
    ch->watermark = ch->collection.nextPosition();
  }
  captured_ = std::move(captured);
  return writer.empty() ? std::string() : writer.take();
}

void Committer::onCommitted(std::optional<ServiceError> failure, std::int64_t seq) {
  if (failure) {
    log::error("store.commit_failed",
               {{"message", failure->what()},
                {"units", units_.size()},
                {"next",
                 "the changes since the last durable entry are taken back and their "
                 "requests refused; the next request writes again"}});
    // What the failed entry took is owed to the next one.
    for (std::size_t i = 0; i < changes_.size() && i < captured_.keys.size(); ++i) {
      Changes& ch = *changes_[i];
      ch.watermark = captured_.watermarks[i];
      auto& [keys, all] = captured_.keys[i];
      if (all) {
        ch.allChanged();
      } else if (!ch.all) {
        for (auto& key : keys) ch.keys.insert(std::move(key));
      }
    }
    captured_ = {};
    in_flight_bytes_ = 0;
    // Everything since the last durable entry goes, newest first.
    std::deque<Unit> failed = std::move(units_);
    units_.clear();
    committing_ = 0;
    for (auto it = failed.rbegin(); it != failed.rend(); ++it) it->undo.rollback();
    for (auto& unit : failed) {
      if (unit.finished) unit.finished(failure);
    }
    return;
  }
  if (seq > journal_.newest) journal_.newest = seq;
  captured_ = {};
  if (in_flight_bytes_ > 0) {
    ++journal_.entries;
    journal_.bytes += in_flight_bytes_;
    in_flight_bytes_ = 0;
  }
  std::deque<Unit> done;
  for (std::size_t i = 0; i < committing_; ++i) {
    done.push_back(std::move(units_.front()));
    units_.pop_front();
  }
  committing_ = 0;
  bool more = false;
  for (const auto& unit : units_) more = more || unit.finished != nullptr;
  if (more && !shared_) {
    startCommit();
  } else {
    units_.clear();  // only lazily filled records remain; they need no undo any more
  }
  if (checkpointer_) checkpointer_->maybeCheckpoint();
  for (auto& unit : done) {
    if (unit.finished) unit.finished(std::nullopt);
  }
}

void Committer::writerLoop() {
  bool in_round = false;  // a write round's transaction is open on this connection
  for (;;) {
    Job job;
    {
      std::unique_lock lock(mutex_);
      if (in_round) {
        // Only the end of the round may run inside its transaction.
        wake_.wait(lock, [this] { return commit_job_.has_value() || stopping_; });
        if (!commit_job_) {  // stopping: nobody is left to end the round
          db_->rollbackWrite();
          return;
        }
        job = std::move(*commit_job_);
        commit_job_.reset();
      } else {
        wake_.wait(lock, [this] { return !jobs_.empty() || stopping_; });
        if (jobs_.empty()) return;  // stopping with nothing left to write
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
    }
    std::optional<ServiceError> failure;
    const auto started = std::chrono::steady_clock::now();
    switch (job.kind) {
      case JobKind::BeginWrite:
      case JobKind::CatchUp: {
        Catchup catchup;
        try {
          catchup = job.kind == JobKind::BeginWrite ? db_->beginWrite(job.up_to)
                                                    : db_->readSince(job.up_to);
          in_round = job.kind == JobKind::BeginWrite;
        } catch (...) {
          // Logged once on the owner thread: store.write_round_failed or store.catch_up_failed.
          failure = currentError();
          if (job.kind == JobKind::BeginWrite) db_->rollbackWrite();
        }
        const bool write = job.kind == JobKind::BeginWrite;
        post_([this, write, failure = std::move(failure), catchup = std::move(catchup)]() mutable {
          if (write) {
            rounds_->onWriteBegun(std::move(failure), std::move(catchup));
          } else {
            rounds_->onCaughtUp(std::move(failure), std::move(catchup));
          }
        });
        continue;
      }
      case JobKind::Commit: {
        in_round = false;
        if (job.up_to < 0) {  // the round ends without writing
          db_->rollbackWrite();
          post_([this] {
            rounds_->roundEnded();
            rounds_->pump();
          });
          continue;
        }
        std::int64_t seq = 0;
        try {
          seq = db_->appendAndCommit(job.text);
        } catch (...) {
          failure = currentError();  // logged once by onCommitted (store.commit_failed)
          db_->rollbackWrite();
        }
        if (observer_) {
          observer_(
              std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(),
              !failure);
        }
        post_([this, failure = std::move(failure), seq]() mutable {
          rounds_->roundEnded();
          onCommitted(std::move(failure), seq);
          rounds_->pump();
        });
        continue;
      }
      case JobKind::Append:
        break;
    }
    try {
      db_->append(job.text);
    } catch (...) {
      failure = currentError();  // logged once by onCommitted (store.commit_failed)
    }
    if (observer_) {
      observer_(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(),
                !failure);
    }
    post_([this, failure = std::move(failure)]() mutable { onCommitted(std::move(failure)); });
  }
}

void Committer::beginWriteRound(std::int64_t since) {
  pushJob(Job{JobKind::BeginWrite, {}, since});
}

void Committer::readCatchUp(std::int64_t since) { pushJob(Job{JobKind::CatchUp, {}, since}); }

void Committer::endRoundWithoutWriting() { pushJob(Job{JobKind::Commit, {}, -1}); }

void Committer::runRoundUnit(Work& work, Finished& finished) {
  store::UndoLog undo;
  if (auto failure = runInUnit(work, undo)) return finished(std::move(*failure));
  units_.push_back(Unit{std::move(undo), std::move(finished)});
}

Committer::Following::Following(Committer& committer) : committer_(committer) {
  for (auto& ch : committer_.changes_) ch->following = true;
}

Committer::Following::~Following() {
  for (auto& ch : committer_.changes_) {
    ch->following = false;
    // What was appended meanwhile is not this instance's to write.
    if (!ch->all && ch->keys.empty()) ch->watermark = ch->collection.nextPosition();
  }
}

}  // namespace tovek::persistence
