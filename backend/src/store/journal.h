// Undo journal of one unit of work over the store. Every change a collection makes while a
// journal is active records how to take it back; rolling back runs those steps newest first, so
// the store returns exactly to the state it had when the journal was opened.
#pragma once

#include <functional>
#include <utility>
#include <vector>

namespace tovek::store {

class Journal {
 public:
  Journal() = default;
  Journal(Journal&&) noexcept = default;
  Journal& operator=(Journal&&) noexcept = default;
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;

  void record(std::function<void()> undo) { steps_.push_back(std::move(undo)); }
  bool empty() const { return steps_.empty(); }
  std::size_t size() const { return steps_.size(); }

  // Takes every recorded change back, newest first, and leaves the journal empty.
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
