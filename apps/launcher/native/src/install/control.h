// Pause, resume and cancel of the running installation (or repair).
//
// One process-wide InstallControl, GAME_INSTALL_CONTROL, is driven by the native commands
// pause_game_install, resume_game_install and cancel_game_install from the main thread, and
// consulted by the download workers between and during transfers. An installation starts with
// begin(), which clears a cancel and a pause left from an earlier one. A paused installation
// holds its transfers (a connection may be dropped by the server meanwhile; the chunk is then
// fetched again) until resumed or cancelled. A cancelled one stops at the next check with
// kInstallCancelledText, keeps the chunks it verified and the previous build.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>

namespace tovek::launcher {

inline constexpr const char* kInstallCancelledText = "Installation cancelled.";

class InstallControl {
 public:
  void begin();
  void end();
  // Answer whether an installation was running to act on.
  bool pause();
  bool resume();
  bool cancel();

  bool cancelled() const;
  bool paused() const;
  bool running() const;
  // Blocks while paused; returns false once cancelled.
  bool wait_while_paused();

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool running_ = false;
  bool paused_ = false;
  bool cancelled_ = false;
};

extern InstallControl GAME_INSTALL_CONTROL;

}  // namespace tovek::launcher
