#include "persistence/store_keeper.h"

#include <algorithm>
#include <boost/json.hpp>
#include <chrono>
#include <exception>
#include <sys/resource.h>
#include <unistd.h>
#include <unordered_set>

#include "domain/errors.h"
#include "log.h"
#include "persistence/free_memory.h"
#include "persistence/state_fold.h"

namespace tovek::persistence {

namespace json = boost::json;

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

ServiceError currentError() {
  try {
    throw;
  } catch (const ServiceError& e) {
    return e;
  } catch (...) {
    return ServiceError(ErrorCode::Internal, currentExceptionMessage());
  }
}

namespace {

// The row with every entry of `stored` applied, as a checkpoint writes it.
std::string foldStored(StoredState&& stored, const json::value* release) {
  std::vector<std::string_view> entries;
  entries.reserve(stored.journal.size());
  for (const auto& e : stored.journal) entries.push_back(e.text);
  return foldedText(std::move(stored.row), entries, release);
}

}  // namespace

std::string exportState(StateDatabase& db, const json::value* release) {
  return foldStored(db.readState(), release);
}

std::string exportState(StoredState&& stored, const json::value* release) {
  return foldStored(std::move(stored), release);
}

// Keys of one collection changed since the last captured entry. Records inserted since then have
// positions from `watermark` on: their entry steps add them at the end, as the store did.
class StoreKeeper::Changes final : public store::CollectionWatcher {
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

StoreKeeper::StoreKeeper(std::unique_ptr<StateDatabase> db, Post post,
                         store::StoreOptions options, CheckpointPolicy policy)
    : db_(std::move(db)), post_(std::move(post)), policy_(policy) {
  if (!db_) {
    options.seed = true;
    store_ = std::make_unique<store::TovekStore>(std::move(options));
    return;
  }
  options.seed = false;
  store_ = std::make_unique<store::TovekStore>(std::move(options));
  release_ = store_->release();
  try {
    load();
    store_->warmIndexes();
  } catch (const JournalGap&) {
    throw;  // nothing started yet: the owner stops the start
  } catch (...) {
    // Whatever the cause, the service has no state to serve: every unit answers "unavailable".
    load_error_ = ServiceError(ErrorCode::Unavailable, currentExceptionMessage());
  }
  returnFreeMemory();  // the parsed stored text and the folded snapshot are gone
  for (const auto& spec : store::TovekStore::collectionSpecs()) {
    changes_.push_back(std::make_unique<Changes>((*store_).*spec.member));
  }
  shared_ = db_->shared();
  if (!load_error_) {
    // The checkpoint thread moves the database's log, off the writer's path.
    db_->onLogToMove([this] {
      {
        std::lock_guard lock(mutex_);
        log_move_requested_ = true;
      }
      fold_wake_.notify_all();
    });
  }
  writer_ = std::thread([this] { writerLoop(); });
  if (!load_error_) {
    checkpointer_ = std::thread([this] { checkpointLoop(); });
    if (shared_) follower_ = std::thread([this] { followerLoop(); });
    maybeCheckpoint();
  }
}

void StoreKeeper::load() {
  db_->ensureTable();
  StoredState stored = db_->readState();
  journal_entries_ = stored.journal.size();
  for (const auto& e : stored.journal) journal_bytes_ += e.text.size();
  newest_ = stored.journal.empty() ? stored.foldedUpTo : stored.journal.back().seq;
  if (!stored.row && stored.journal.empty()) return;
  // The records go straight from the fold into the store. Records the normalisers completed
  // (some with the current time or a new id) are written back at once, so every later start
  // shows them exactly as this one does.
  StateFold fold(std::move(stored.row));
  stored.row.reset();
  for (auto& e : stored.journal) {
    fold.apply(e.text);
    std::string().swap(e.text);
  }
  store::TovekStore& s = *store_;
  const auto& specs = store::TovekStore::collectionSpecs();
  for (const auto& spec : specs) (s.*spec.member).clear();
  // A collection's records are parsed and completed by the normalisers on every core at once
  // (normalisers only read the store, and nothing changes it while they run); then they go into
  // the store in their order.
  const std::size_t workers = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 4);
  struct Loaded {
    std::optional<json::value> record;  // constructed in place: keeps the storage it was made in
    std::string packed;                 // the record of a packed collection, packed
    bool completed = false;
  };
  std::vector<Loaded> loaded;
  EntryWriter completed;
  fold.visit([&](std::string_view name, std::vector<StateFold::Record>& records) {
    const auto& spec =
        *std::find_if(specs.begin(), specs.end(), [&](const auto& c) { return c.name == name; });
    // Packed records are packed here, on every core, and go into the store as they are. The
    // normalisers may read packed collections loaded before (decoding is guarded).
    const bool packed = (s.*spec.member).packed();
    loaded.clear();
    loaded.resize(records.size());
    auto work = [&](std::size_t begin, std::size_t end) {
      for (std::size_t i = begin; i < end; ++i) {
        StateFold::Record& r = records[i];
        json::value raw =
            r.text.empty() ? std::move(r.value) : parseStored(r.text, store::recordStorage());
        if (packed) {
          if (!spec.normalize) {
            loaded[i].packed = store::Collection::pack(raw);
            continue;
          }
          json::value done = spec.normalize(s, r.key, raw);
          loaded[i].completed = done != raw;
          loaded[i].packed = store::Collection::pack(done);
          if (loaded[i].completed) loaded[i].record.emplace(std::move(done));
          continue;
        }
        if (!spec.normalize) {
          loaded[i].record.emplace(std::move(raw));
          continue;
        }
        // Moved into the records' storage here, so that put() below only takes it over.
        loaded[i].record.emplace(spec.normalize(s, r.key, raw), store::recordStorage());
        loaded[i].completed = *loaded[i].record != raw;
      }
    };
    const std::size_t n = records.size();
    const std::size_t parts = n >= 1024 ? workers : 1;
    const std::size_t chunk = (n + parts - 1) / parts;
    std::vector<std::exception_ptr> errors(parts);
    std::vector<std::thread> helpers;
    for (std::size_t p = 1; p < parts; ++p) {
      helpers.emplace_back([&, p] {
        try {
          work(std::min(n, p * chunk), std::min(n, (p + 1) * chunk));
        } catch (...) {
          errors[p] = std::current_exception();
        }
      });
    }
    try {
      work(0, std::min(n, chunk));
    } catch (...) {
      errors[0] = std::current_exception();
    }
    for (auto& t : helpers) t.join();
    // The first record that fails decides, as when one thread does it all.
    for (auto& e : errors) {
      if (e) std::rethrow_exception(e);
    }
    store::Collection& c = s.*spec.member;
    for (std::size_t i = 0; i < n; ++i) {
      if (loaded[i].completed) completed.put(name, records[i].key, *loaded[i].record);
      if (packed) {
        c.putPacked(records[i].key, std::move(loaded[i].packed));
      } else {
        c.put(records[i].key, std::move(*loaded[i].record));
      }
    }
  });
  // What the normalisers read of packed collections.
  s.releaseDecoded();
  if (!completed.empty()) {
    const std::string text = completed.take();
    db_->append(text);
    ++journal_entries_;
    journal_bytes_ += text.size();
  }
}

StoreKeeper::~StoreKeeper() {
  {
    std::lock_guard lock(mutex_);
    follower_stopping_ = true;
    fold_stopping_ = true;
  }
  follower_wake_.notify_all();
  if (follower_.joinable()) follower_.join();
  fold_wake_.notify_all();
  if (checkpointer_.joinable()) checkpointer_.join();
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (writer_.joinable()) writer_.join();
  finalCheckpoint();
}

void StoreKeeper::submit(bool persist, std::function<void(store::TovekStore&)> work,
                         Finished finished) {
  if (load_error_) return finished(*load_error_);
  if (shared_ && persist) {
    waiting_.push_back(Waiting{std::move(work), std::move(finished)});
    return pump();
  }
  store::Journal journal;
  if (auto failure = runInUnit(work, journal)) return finished(std::move(*failure));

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

void StoreKeeper::submitPoll(std::function<void(store::TovekStore&)> work, Finished finished) {
  if (load_error_ || !db_) return submit(true, std::move(work), std::move(finished));
  store::Journal journal;
  if (!shared_) {
    // A poll whose housekeeping had nothing to do is a read: answered at once, like any read,
    // instead of waiting behind the commits of other requests.
    if (auto failure = runInUnit(work, journal)) return finished(std::move(*failure));
    if (journal.empty()) return finished(std::nullopt);
    units_.push_back(Unit{std::move(journal), std::move(finished)});
    if (committing_ == 0) startCommit();
    return;
  }
  if (!runInUnit(work, journal) && journal.empty()) return finished(std::nullopt);
  journal.rollback();  // (a failed run was rolled back already)
  submit(true, std::move(work), std::move(finished));
}

std::optional<ServiceError> StoreKeeper::runInUnit(
    const std::function<void(store::TovekStore&)>& work, store::Journal& journal) {
  store_->beginUnit(journal);
  try {
    work(*store_);
  } catch (...) {
    store_->endUnit();
    ServiceError error = currentError();
    journal.rollback();
    releaseDecoded();
    return error;
  }
  store_->endUnit();
  releaseDecoded();
  return std::nullopt;
}

void StoreKeeper::releaseDecoded() {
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
  const std::size_t decoded = store_->decodedRecords();
  if (decoded > kDecodedBudget) store_->releaseDecoded(std::max(kStep, decoded - kDecodedBudget));
}

void StoreKeeper::startCommit() {
  // The capped collections are cut now, in a unit of their own: if the commit fails, the cut is
  // taken back with the units before it.
  store::Journal cut;
  store_->beginUnit(cut);
  try {
    store_->applyRetention();
    store_->endUnit();
  } catch (...) {
    store_->endUnit();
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
    onCommitted(currentError());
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

void StoreKeeper::pushJob(Job job) {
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

std::string StoreKeeper::captureEntry() {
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

void StoreKeeper::onCommitted(std::optional<ServiceError> failure, std::int64_t seq) {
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
    for (auto it = failed.rbegin(); it != failed.rend(); ++it) it->journal.rollback();
    for (auto& unit : failed) {
      if (unit.finished) unit.finished(failure);
    }
    return;
  }
  if (seq > newest_) newest_ = seq;
  captured_ = {};
  if (in_flight_bytes_ > 0) {
    ++journal_entries_;
    journal_bytes_ += in_flight_bytes_;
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
  maybeCheckpoint();
  for (auto& unit : done) {
    if (unit.finished) unit.finished(std::nullopt);
  }
}

void StoreKeeper::maybeCheckpoint() {
  if (checkpointing_ || journal_entries_ < checkpoint_retry_at_) return;
  if (journal_entries_ >= policy_.entries || journal_bytes_ >= policy_.bytes) checkpoint();
}

void StoreKeeper::checkpoint(Finished done) {
  if (!db_ || load_error_) {
    if (done) done(load_error_);
    return;
  }
  if (done) checkpoint_waiters_.push_back(std::move(done));
  if (checkpointing_) return;
  checkpointing_ = true;
  counted_at_checkpoint_ = {journal_entries_, journal_bytes_};
  {
    std::lock_guard lock(mutex_);
    fold_requested_ = true;
  }
  fold_wake_.notify_all();
}

void StoreKeeper::onCheckpointed(std::optional<ServiceError> failure, std::size_t entries,
                                 std::size_t bytes) {
  checkpointing_ = false;
  if (checkpoint_observer_) checkpoint_observer_(!failure);
  if (failure) {
    // Try again once the journal has grown a little, not on every commit.
    checkpoint_retry_at_ = journal_entries_ + std::max<std::size_t>(1, policy_.entries / 10);
    log::error("store.checkpoint_failed",
               {{"message", failure->what()},
                {"entries", journal_entries_},
                {"next", "commits go on into the journal; the checkpoint is tried again at " +
                             std::to_string(checkpoint_retry_at_) + " entries"}});
  } else {
    checkpoint_retry_at_ = 0;
    if (shared_) {
      // Other instances fold too: whatever this one had counted when the checkpoint began is in
      // the row now, whoever folded it.
      entries = std::max(entries, counted_at_checkpoint_.first);
      bytes = std::max(bytes, counted_at_checkpoint_.second);
    }
    journal_entries_ -= std::min(entries, journal_entries_);
    journal_bytes_ -= std::min(bytes, journal_bytes_);
  }
  auto waiters = std::move(checkpoint_waiters_);
  checkpoint_waiters_.clear();
  for (auto& done : waiters) done(failure);
}

void StoreKeeper::writerLoop() {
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
          failure = currentError();
          if (job.kind == JobKind::BeginWrite) db_->rollbackWrite();
        }
        const bool write = job.kind == JobKind::BeginWrite;
        post_([this, write, failure = std::move(failure),
               catchup = std::move(catchup)]() mutable {
          if (write) {
            onWriteBegun(std::move(failure), std::move(catchup));
          } else {
            onCaughtUp(std::move(failure), std::move(catchup));
          }
        });
        continue;
      }
      case JobKind::Commit: {
        in_round = false;
        if (job.up_to < 0) {  // the round ends without writing
          db_->rollbackWrite();
          post_([this] {
            round_ = Round::None;
            pump();
          });
          continue;
        }
        std::int64_t seq = 0;
        try {
          seq = db_->appendAndCommit(job.text);
        } catch (...) {
          failure = currentError();
          db_->rollbackWrite();
        }
        if (commit_observer_) {
          commit_observer_(
              std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(),
              !failure);
        }
        post_([this, failure = std::move(failure), seq]() mutable {
          round_ = Round::None;
          onCommitted(std::move(failure), seq);
          pump();
        });
        continue;
      }
      case JobKind::Append:
        break;
    }
    try {
      db_->append(job.text);
    } catch (...) {
      failure = currentError();
    }
    if (commit_observer_) {
      commit_observer_(
          std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(),
          !failure);
    }
    post_([this, failure = std::move(failure)]() mutable { onCommitted(std::move(failure)); });
  }
}

// --- several instances -------------------------------------------------------------------------

void StoreKeeper::afterCatchUp(std::function<void()> then) {
  if (!shared_ || load_error_) return then();
  fresh_waiting_.push_back(std::move(then));
  pump();
}

void StoreKeeper::coverFreshWaiters() {
  for (auto& f : fresh_waiting_) fresh_covered_.push_back(std::move(f));
  fresh_waiting_.clear();
}

void StoreKeeper::releaseFreshWaiters() {
  auto ready = std::move(fresh_covered_);
  fresh_covered_.clear();
  for (auto& f : ready) f();
}

void StoreKeeper::pump() {
  if (!shared_ || load_error_ || round_ != Round::None) return;
  if (!waiting_.empty()) {
    round_ = Round::Write;
    coverFreshWaiters();
    pushJob(Job{JobKind::BeginWrite, {}, newest_});
  } else if (catchup_wanted_ || !fresh_waiting_.empty()) {
    catchup_wanted_ = false;
    round_ = Round::CatchUp;
    coverFreshWaiters();
    pushJob(Job{JobKind::CatchUp, {}, newest_});
  }
}

void StoreKeeper::runUnit(std::function<void(store::TovekStore&)>& work, Finished& finished) {
  store::Journal journal;
  if (auto failure = runInUnit(work, journal)) return finished(std::move(*failure));
  units_.push_back(Unit{std::move(journal), std::move(finished)});
}

void StoreKeeper::onWriteBegun(std::optional<ServiceError> failure, Catchup catchup) {
  std::deque<Waiting> round = std::move(waiting_);
  waiting_.clear();
  if (!failure) {
    try {
      applyCatchup(catchup);
      releaseDecoded();
    } catch (...) {
      failure = currentError();
      pushJob(Job{JobKind::Commit, {}, -1});
    }
  } else {
    round_ = Round::None;
  }
  if (failure) {
    log::error("store.write_round_failed",
               {{"message", failure->what()},
                {"units", round.size()},
                {"next", "the round's requests are refused; the next request begins a new round"}});
  }
  // Reads that waited for this round's look at the journal run before the round's own units, on
  // the state the others left.
  releaseFreshWaiters();
  if (failure) {
    for (auto& unit : round) unit.finished(*failure);
    return pump();
  }
  for (auto& unit : round) runUnit(unit.work, unit.finished);
  startCommit();
}

void StoreKeeper::onCaughtUp(std::optional<ServiceError> failure, Catchup catchup) {
  round_ = Round::None;
  if (!failure) {
    try {
      applyCatchup(catchup);
      releaseDecoded();
    } catch (...) {
      // Left for the next round, which reads from the same entry again.
      log::error("store.catch_up_failed",
                 {{"message", currentExceptionMessage()},
                  {"next", "reads go on from memory; the next round reads from the same entry"}});
    }
  }
  releaseFreshWaiters();
  pump();
}

void StoreKeeper::applyCatchup(Catchup& catchup) {
  for (auto& ch : changes_) ch->following = true;
  struct Resume {
    StoreKeeper& keeper;
    ~Resume() {
      for (auto& ch : keeper.changes_) {
        ch->following = false;
        // What was appended meanwhile is not this instance's to write.
        if (!ch->all && ch->keys.empty()) ch->watermark = ch->collection.nextPosition();
      }
    }
  } resume{*this};
  if (catchup.reload) {
    // A checkpoint folded entries this instance never saw (or the database connection was
    // replaced, and what was read before may be gone): start again from the stored state.
    StateFold fold(catchup.state.row);
    catchup.state.row.reset();
    journal_entries_ = catchup.state.journal.size();
    journal_bytes_ = 0;
    for (auto& e : catchup.state.journal) {
      fold.apply(e.text);
      journal_bytes_ += e.text.size();
      std::string().swap(e.text);
    }
    store_->restore(json::value(fold.take()));
    newest_ = catchup.newest;
    return;
  }
  for (const auto& e : catchup.entries) {
    if (e.seq <= newest_) continue;  // seen already (this instance's own, or an earlier catch-up)
    applyEntry(*store_, e.text);
    newest_ = e.seq;
    ++journal_entries_;
    journal_bytes_ += e.text.size();
  }
  newest_ = std::max(newest_, catchup.newest);
}

void StoreKeeper::followerLoop() {
  std::unique_ptr<StateDatabase> connection;
  bool follower_failing = false;
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (follower_stopping_) return;
    }
    bool news = false;
    try {
      if (!connection) connection = db_->open();
      news = connection->waitForAppends(250);
      if (follower_failing) log::info("store.follow_resumed");
      follower_failing = false;
    } catch (...) {
      // The database is away: look again in a moment, then catch up on what was missed. Said
      // once per outage, not every half second.
      if (!follower_failing) {
        log::warn("store.follow_failed",
                  {{"message", currentExceptionMessage()},
                   {"next", "looks again every 500 ms and catches up once the database answers"}});
      }
      follower_failing = true;
      std::unique_lock lock(mutex_);
      if (follower_wake_.wait_for(lock, std::chrono::milliseconds(500),
                                  [this] { return follower_stopping_; })) {
        return;
      }
      news = true;
    }
    if (news) {
      post_([this] {
        catchup_wanted_ = true;
        pump();
      });
    }
  }
}

void StoreKeeper::checkpointLoop() {
  // Folding the row is long, plain CPU work: at a lower priority it yields to the threads that
  // answer requests when the cores are busy. (Linux gives each thread its own nice value.)
  setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 10);
  std::unique_ptr<StateDatabase> reader;
  // Moving the log fails the same way every time while the database is away: said once per
  // streak, not on every request to move it.
  bool move_failing = false;
  auto moveLog = [&](const char* next) {
    try {
      if (!reader) reader = db_->open();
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
      fold_wake_.wait(lock,
                      [this] { return fold_requested_ || log_move_requested_ || fold_stopping_; });
      if (fold_stopping_) return;
      if (!fold_requested_) {
        // Only the log to move: no fold, nothing for the keeper to hear about.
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
      if (!reader) reader = db_->open();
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
      }  // (the entries' text goes before the row is written)
      if (entries > 0) {
        // On this thread's own connection: the database lets appends go on while the row is
        // written (and serialises the checkpoints of several instances).
        try {
          reader->checkpoint(row, store::formatTimestamp(store::systemClockMillis()), up_to);
        } catch (...) {
          failure = currentError();
        }
        std::string().swap(row);
      }
      if (entries > 0 && !failure) {
        moveLog("a later checkpoint or the database itself moves the log");
      }
    } catch (...) {
      failure = currentError();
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

void StoreKeeper::finalCheckpoint() {
  if (!db_ || load_error_) return;
  try {
    StoredState stored = db_->readState();
    if (stored.journal.empty()) return;
    const std::int64_t up_to = stored.journal.back().seq;
    db_->checkpoint(foldStored(std::move(stored), &release_),
                    store::formatTimestamp(store::systemClockMillis()), up_to);
    db_->settle();
  } catch (...) {
    log::error("store.final_checkpoint_failed",
               {{"message", currentExceptionMessage()},
                {"next", "the journal stays as it is; the next start applies it"}});
  }
}

}  // namespace tovek::persistence
