/*
 * Runs queued jobs on a fixed set of threads, started in queue order. On destruction, running jobs
 * are finished and waited for, but jobs still queued are dropped.
 */
#include "http/worker_pool.h"

namespace tovek::http {

WorkerPool::WorkerPool(std::size_t threads) {
  for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { loop(); });
}

WorkerPool::~WorkerPool() {
  // Declared outside the lock's scope so that the dropped jobs, and whatever they captured, are
  // destroyed after the mutex is released.
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    dropped.swap(jobs_);
  }
  wake_.notify_all();
  for (auto& thread : threads_) thread.join();
}

void WorkerPool::run(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  wake_.notify_one();
}

void WorkerPool::loop() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      if (stopping_) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    // Called without the lock, so other threads can queue and take jobs meanwhile. An exception
    // escaping a job would end the process.
    job();
  }
}

}  // namespace tovek::http
