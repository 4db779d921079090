/*
 * Turns raw progress counts into rate-limited events with speed and time left, and renders events
 * as JSON. report notes where a phase began, decides whether an event is due, and calls the sink
 * directly on the caller's thread.
 */
#include "install/progress.h"

#include <boost/json.hpp>
#include <chrono>

namespace tovek::launcher {

boost::json::value to_json(const InstallProgress& p) {
  boost::json::object o;
  o["phase"] = p.phase;
  o["bytesDone"] = p.bytes_done;
  o["bytesTotal"] = p.bytes_total;
  o["chunkIndex"] = p.chunk_index;
  o["chunkCount"] = p.chunk_count;
  o["gameVersion"] = p.game_version;
  o["rateBytesPerSecond"] = p.rate_bytes_per_second;
  // The key is written in both cases, with null standing for an unknown time.
  if (p.seconds_left) o["secondsLeft"] = *p.seconds_left;
  else o["secondsLeft"] = nullptr;

  return o;
}

namespace {
uint64_t steady_millis() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}
}  // namespace

ProgressThrottle::ProgressThrottle(ProgressSink sink, std::string game_version, SteadyMillis now)
    : sink_(std::move(sink)),
      game_version_(std::move(game_version)),
      now_(now ? std::move(now) : SteadyMillis(steady_millis)) {}

void ProgressThrottle::report(const std::string& phase, uint64_t done, uint64_t total,
                              uint32_t chunk_index, uint32_t chunk_count, bool force) {
  if (!sink_) return;
  uint64_t now = now_();
  // The baseline is the count in the phase's first report, so bytes already done by then do not
  // inflate the rate.
  if (phase != rate_phase_) {
    rate_phase_ = phase;
    phase_started_ = now;
    phase_start_bytes_ = done;
  }
  bool due = !sent_any_ || phase != last_phase_ || force || now - last_sent_ >= kIntervalMillis;
  if (!due) return;
  sent_any_ = true;
  last_phase_ = phase;
  last_sent_ = now;
  InstallProgress p{phase, done, total, chunk_index, chunk_count, game_version_};
  // Measured over at least half a second, so the first events do not show a wild rate.
  if (now - phase_started_ >= 500 && done > phase_start_bytes_) {
    p.rate_bytes_per_second = (done - phase_start_bytes_) * 1000 / (now - phase_started_);
    // total >= done keeps the unsigned subtraction from wrapping and leaves the time unset when
    // the total is unknown (0). The division rounds up: 5,000,001 bytes left at 2,000,000 per
    // second gives 3 seconds.
    if (total >= done && p.rate_bytes_per_second > 0)
      p.seconds_left = (total - done + p.rate_bytes_per_second - 1) / p.rate_bytes_per_second;
  }
  sink_(p);
}

}  // namespace tovek::launcher
