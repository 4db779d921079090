/*
 * Guards three flags with one mutex: begin and end bracket a run, pause, resume and cancel change
 * it from another thread, and wait_while_paused holds workers on the condition variable.
 */
#include "install/control.h"

namespace tovek::launcher {

InstallControl GAME_INSTALL_CONTROL;

void InstallControl::begin() {
  std::lock_guard lk(mu_);
  running_ = true;
  paused_ = false;
  cancelled_ = false;
}

void InstallControl::end() {
  std::lock_guard lk(mu_);
  // cancelled_ stays set, so a worker that checks late still sees the cancel; begin clears it.
  running_ = false;
  paused_ = false;
  cv_.notify_all();
}

bool InstallControl::pause() {
  std::lock_guard lk(mu_);
  if (!running_) return false;
  paused_ = true;
  return true;
}

bool InstallControl::resume() {
  std::lock_guard lk(mu_);
  bool was = running_ && paused_;
  paused_ = false;
  cv_.notify_all();
  return was;
}

bool InstallControl::cancel() {
  std::lock_guard lk(mu_);
  if (!running_) return false;
  cancelled_ = true;
  paused_ = false;
  cv_.notify_all();
  return true;
}

bool InstallControl::cancelled() const {
  std::lock_guard lk(mu_);
  return cancelled_;
}

bool InstallControl::paused() const {
  std::lock_guard lk(mu_);
  return paused_;
}

bool InstallControl::running() const {
  std::lock_guard lk(mu_);
  return running_;
}

bool InstallControl::wait_while_paused() {
  std::unique_lock lk(mu_);
  // Testing cancelled_ too lets a cancel release a paused worker.
  cv_.wait(lk, [&] { return !paused_ || cancelled_; });
  return !cancelled_;
}

}  // namespace tovek::launcher
