// Service metrics in the Prometheus text format: requests by method, route and status with their
// latency, store commits with their latency, checkpoints, records per collection, open connections
// and the process's open files beside its limit (each connection holds one).
//
// Requests are counted on the I/O thread and commits on the store's writer thread; rendering may
// run anywhere. Every label value is bounded: routes are the route table's patterns (or one of a
// few fixed names), methods are the usual ones (or "other").
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

namespace tovek::http {

// The route label of a request: the matched pattern ("/lobbies/{lobbyId}/join"), "preflight"
// for OPTIONS, "static" for a non-API path when assets are served, else "unmatched".
std::string metricsRoute(std::string_view method, std::string_view target, bool serves_assets);

class Metrics {
 public:
  // Upper bounds of the latency buckets, in seconds.
  static constexpr std::array<double, 14> kBuckets = {0.0005, 0.001, 0.0025, 0.005, 0.01,
                                                      0.025,  0.05,  0.1,    0.25,  0.5,
                                                      1,      2.5,   5,      10};

  explicit Metrics(bool serves_assets = false) : serves_assets_(serves_assets) {}

  void countRequest(std::string_view method, std::string_view target, int status, double seconds);
  void countCommit(double seconds, bool ok);
  void countCheckpoint(bool ok);

  // Everything counted so far plus the gauges given, as one text exposition.
  std::string render(const std::vector<std::pair<std::string, std::size_t>>& records_per_collection,
                     long open_connections) const;

 private:
  struct Histogram {
    std::array<std::uint64_t, kBuckets.size()> buckets{};  // per bucket, not cumulative
    std::uint64_t count = 0;
    double sum = 0;
    void add(double seconds);
  };

  bool serves_assets_;
  mutable std::mutex mutex_;
  std::map<std::tuple<std::string, std::string, int>, std::uint64_t> requests_;
  std::map<std::pair<std::string, std::string>, Histogram> latency_;
  Histogram commits_;
  std::uint64_t commit_failures_ = 0;
  std::uint64_t checkpoints_ = 0;
  std::uint64_t checkpoint_failures_ = 0;
};

}  // namespace tovek::http
