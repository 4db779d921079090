// A few threads for the work a request must not do on the I/O thread: calls to outside services
// and password hashing. Jobs run in the order they were handed in.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tovek::http {

class WorkerPool {
 public:
  explicit WorkerPool(std::size_t threads);
  // Lets the jobs already running finish; jobs still waiting are dropped without running.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues `job`. It must not throw.
  void run(std::function<void()> job);

 private:
  void loop();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace tovek::http
