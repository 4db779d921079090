// Undo log of one unit of work over the store. Every change a collection makes while a
// log is active records how to take it back; rolling back runs those steps newest first, so
// the store returns exactly to the state it had when the log was opened.
#pragma once

#include <functional>
#include <utility>
#include <vector>

namespace tovek::store {

class UndoLog {
 public:
  UndoLog() = default;
  UndoLog(UndoLog&&) noexcept = default;
  UndoLog& operator=(UndoLog&&) noexcept = default;
  UndoLog(const UndoLog&) = delete;
  UndoLog& operator=(const UndoLog&) = delete;

  void record(std::function<void()> undo) { steps_.push_back(std::move(undo)); }
  bool empty() const { return steps_.empty(); }
  std::size_t size() const { return steps_.size(); }

  // Takes every recorded change back, newest first, and leaves the log empty.
  void rollback() {
    while (!steps_.empty()) {
      auto step = std::move(steps_.back());
      steps_.pop_back();
      step();
    }
  }

  // Keeps the changes: forgets how to undo them.
  void clear() { steps_.clear(); }

 private:
  std::vector<std::function<void()>> steps_;
};

}  // namespace tovek::store
