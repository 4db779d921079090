#include "persistence/instance_rounds.h"

#include <algorithm>
#include <boost/json.hpp>
#include <chrono>
#include <memory>
#include <string>

#include "log.h"
#include "persistence/state_fold.h"

namespace tovek::persistence {

namespace json = boost::json;

InstanceRounds::InstanceRounds(StateDatabase& db, Post post, store::TovekStore& store,
                               Committer& committer, JournalPosition& position)
    : db_(db), post_(std::move(post)), store_(store), committer_(committer), journal_(position) {}

InstanceRounds::~InstanceRounds() {
  requestStop();
  join();
}

void InstanceRounds::start() {
  follower_ = std::thread([this] { followerLoop(); });
}

void InstanceRounds::requestStop() {
  std::lock_guard lock(mutex_);
  stopping_ = true;
}

void InstanceRounds::join() {
  wake_.notify_all();
  if (follower_.joinable()) follower_.join();
}

void InstanceRounds::submit(Work work, Finished finished) {
  waiting_.push_back(Waiting{std::move(work), std::move(finished)});
  pump();
}

void InstanceRounds::submitPoll(Work work, Finished finished) {
  store::UndoLog undo;
  if (!committer_.runInUnit(work, undo) && undo.empty()) return finished(std::nullopt);
  undo.rollback();  // (a failed run was rolled back already)
  submit(std::move(work), std::move(finished));
}

void InstanceRounds::afterCatchUp(std::function<void()> then) {
  fresh_waiting_.push_back(std::move(then));
  pump();
}

void InstanceRounds::coverFreshWaiters() {
  for (auto& f : fresh_waiting_) fresh_covered_.push_back(std::move(f));
  fresh_waiting_.clear();
}

void InstanceRounds::releaseFreshWaiters() {
  auto ready = std::move(fresh_covered_);
  fresh_covered_.clear();
  for (auto& f : ready) f();
}

void InstanceRounds::pump() {
  if (round_ != Round::None) return;
  if (!waiting_.empty()) {
    round_ = Round::Write;
    coverFreshWaiters();
    committer_.beginWriteRound(journal_.newest);
  } else if (catchup_wanted_ || !fresh_waiting_.empty()) {
    catchup_wanted_ = false;
    round_ = Round::CatchUp;
    coverFreshWaiters();
    committer_.readCatchUp(journal_.newest);
  }
}

void InstanceRounds::onWriteBegun(std::optional<ServiceError> failure, Catchup catchup) {
  std::deque<Waiting> round = std::move(waiting_);
  waiting_.clear();
  if (!failure) {
    try {
      applyCatchup(catchup);
      committer_.releaseDecoded();
    } catch (...) {
      failure = currentError();
      committer_.endRoundWithoutWriting();
    }
  } else {
    round_ = Round::None;
  }
  if (!failure && catchup_failing_) {
    catchup_failing_ = false;  // this round's read of the journal went through
    log::info("store.catch_up_resumed");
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
  for (auto& unit : round) committer_.runRoundUnit(unit.work, unit.finished);
  committer_.commitRound();
}

void InstanceRounds::onCaughtUp(std::optional<ServiceError> failure, Catchup catchup) {
  round_ = Round::None;
  std::optional<std::string> failed;  // what went wrong, when something did
  if (failure) {
    failed = failure->what();
  } else {
    try {
      applyCatchup(catchup);
      committer_.releaseDecoded();
    } catch (...) {
      failed = currentExceptionMessage();
    }
  }
  // Left for the next round, which reads from the same entry again. A database that is away
  // fails every round the same way (the follower asks for one every half second): said once per
  // streak, not on every round.
  if (failed) {
    if (!catchup_failing_) {
      log::error("store.catch_up_failed",
                 {{"message", *failed},
                  {"next", "reads go on from memory; the next round reads from the same entry"}});
    }
    catchup_failing_ = true;
  } else if (catchup_failing_) {
    catchup_failing_ = false;
    log::info("store.catch_up_resumed");
  }
  releaseFreshWaiters();
  pump();
}

void InstanceRounds::applyCatchup(Catchup& catchup) {
  const Committer::Following following(committer_);
  if (catchup.reload) {
    // A checkpoint folded entries this instance never saw (or the database connection was
    // replaced, and what was read before may be gone): start again from the stored state.
    StateFold fold(catchup.state.row);
    catchup.state.row.reset();
    journal_.entries = catchup.state.journal.size();
    journal_.bytes = 0;
    for (auto& e : catchup.state.journal) {
      fold.apply(e.text);
      journal_.bytes += e.text.size();
      std::string().swap(e.text);
    }
    store_.restore(json::value(fold.take()));
    journal_.newest = catchup.newest;
    return;
  }
  for (const auto& e : catchup.entries) {
    // Seen already: this instance's own, or an earlier catch-up's.
    if (e.seq <= journal_.newest) continue;
    applyEntry(store_, e.text);
    journal_.newest = e.seq;
    ++journal_.entries;
    journal_.bytes += e.text.size();
  }
  journal_.newest = std::max(journal_.newest, catchup.newest);
}

void InstanceRounds::followerLoop() {
  std::unique_ptr<StateDatabase> connection;
  bool follower_failing = false;
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
    }
    bool news = false;
    try {
      if (!connection) connection = db_.open();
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
      if (wake_.wait_for(lock, std::chrono::milliseconds(500), [this] { return stopping_; })) {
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

}  // namespace tovek::persistence
