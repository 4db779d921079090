// Progress of an installation, as sent to the page while install_game_update runs.
//
// Event name: "install-progress". Payload (a JSON object):
//   phase       "downloading" | "verifying" | "extracting" | "installing"
//   bytesDone   bytes handled so far in this phase
//   bytesTotal  bytes this phase will handle; 0 when unknown (for example a download whose size
//               neither the manifest nor the server announced) and in "installing"
//   chunkIndex  0-based position of the chunk being fetched ("downloading" of a chunked archive;
//               0 otherwise)
//   chunkCount  number of chunks (1 for an archive fetched in one piece)
//   gameVersion the version being installed
//   rateBytesPerSecond  bytes per second over this phase so far (0 until measurable)
//   secondsLeft         time left in this phase at that rate, or null when unknown
// Updates from a content index add the phases "checking" (installed files compared with the new
// build), "building" (the new build written into staging, bytes of the build) and "verifying"
// (every file of the new build hashed); "downloading" then counts compressed chunk bytes.
// "downloading" counts archive bytes received over all chunks; "verifying" the bytes of the
// finished archive re-read; "extracting" the compressed archive bytes consumed; "installing" is a
// single event before the new build is moved into place. The first event of every phase and the
// last one (bytesDone == bytesTotal when the total is known) are always sent; in between at most
// one event per 250 ms, so the page gets a few events per second at most.
#pragma once

#include <boost/json/fwd.hpp>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace tovek::launcher {

struct InstallProgress {
  std::string phase;
  uint64_t bytes_done = 0;
  uint64_t bytes_total = 0;
  uint32_t chunk_index = 0;
  uint32_t chunk_count = 1;
  std::string game_version;
  uint64_t rate_bytes_per_second = 0;
  std::optional<uint64_t> seconds_left;  // rounded up
};

boost::json::value to_json(const InstallProgress& progress);

using ProgressSink = std::function<void(const InstallProgress&)>;
using SteadyMillis = std::function<uint64_t()>;

// Rate-limits updates towards a sink. Not thread-safe: one installation reports from one thread.
class ProgressThrottle {
 public:
  static constexpr uint64_t kIntervalMillis = 250;

  // An empty sink drops everything. `now` defaults to the steady clock.
  explicit ProgressThrottle(ProgressSink sink, std::string game_version = {},
                            SteadyMillis now = nullptr);

  // Sends the update when the phase differs from the last one sent, when `force` is set, or when
  // kIntervalMillis have passed since the last event; otherwise drops it.
  void report(const std::string& phase, uint64_t done, uint64_t total, uint32_t chunk_index = 0,
              uint32_t chunk_count = 1, bool force = false);

 private:
  ProgressSink sink_;
  std::string game_version_;
  SteadyMillis now_;
  std::string last_phase_;
  uint64_t last_sent_ = 0;
  bool sent_any_ = false;
  // Where the current phase started, for the rate.
  std::string rate_phase_;
  uint64_t phase_started_ = 0;
  uint64_t phase_start_bytes_ = 0;

};

}  // namespace tovek::launcher
