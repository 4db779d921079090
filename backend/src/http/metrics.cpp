/*
 * Counts answered requests, commits and checkpoints in memory and renders them as Prometheus text.
 * The count methods add to shared totals under one mutex, and render holds the same mutex while it
 * writes them out. Requests are keyed by a fixed set of method names and by route pattern instead
 * of raw path, so clients cannot add series at will. Connection and record numbers are passed in
 * by the caller, and descriptor numbers are read from the system at render time.
 */
#include "http/metrics.h"

#include <dirent.h>
#include <sys/resource.h>

#include <cstdio>

#include "http/routes.h"

namespace tovek::http {

namespace {

// The method is the client's own text, so one outside the list, such as "BREW", becomes "other".
// The view returned points at a literal and outlives the request.
std::string_view methodLabel(std::string_view method) {
  for (std::string_view m : {"GET", "HEAD", "POST", "PUT", "PATCH", "DELETE", "OPTIONS"}) {
    if (method == m) return m;
  }
  return "other";
}

// A label value between double quotes: backslash, quote and line feed escaped.
void appendQuoted(std::string& out, std::string_view value) {
  out += '"';
  for (char c : value) {
    if (c == '\\') out += "\\\\";
    else if (c == '"') out += "\\\"";
    else if (c == '\n') out += "\\n";
    else out += c;
  }
  out += '"';
}

void appendNumber(std::string& out, double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.9g", v);
  out += text;
}

// `labels` comes without braces and with its values already quoted, since the bucket lines add
// `le` to it. Buckets hold separate counts and are summed here, as the format wants cumulative
// ones: 2, 0, 3 print as 2, 2, 5.
void appendHistogram(std::string& out, std::string_view name, const std::string& labels,
                     const std::array<std::uint64_t, Metrics::kBuckets.size()>& buckets,
                     std::uint64_t count, double sum) {
  const std::string sep = labels.empty() ? "" : ",";
  std::uint64_t cumulative = 0;
  for (std::size_t i = 0; i < buckets.size(); ++i) {
    cumulative += buckets[i];
    out.append(name).append("_bucket{").append(labels).append(sep).append("le=\"");
    appendNumber(out, Metrics::kBuckets[i]);
    out.append("\"} ").append(std::to_string(cumulative)).append("\n");
  }
  // An observation above the last bound is in no bucket, only in `count`, so this line takes the
  // total and not the running sum.
  out.append(name).append("_bucket{").append(labels).append(sep).append("le=\"+Inf\"} ");
  out.append(std::to_string(count)).append("\n");
  out.append(name).append("_sum");
  if (!labels.empty()) out.append("{").append(labels).append("}");
  out += ' ';
  appendNumber(out, sum);
  out += '\n';
  out.append(name).append("_count");
  if (!labels.empty()) out.append("{").append(labels).append("}");
  out.append(" ").append(std::to_string(count)).append("\n");
}

}  // namespace

std::string metricsRoute(std::string_view method, std::string_view target, bool serves_assets) {
  if (method == "OPTIONS") return "preflight";
  std::string_view raw = target.substr(0, target.find('?'));
  const bool api = raw == "/api" || raw.starts_with("/api/") || raw == "/stripe/webhook";
  // Tested before the route table because Front serves assets first: with assets on, a path
  // outside the API is static even if its name would match a route.
  if (serves_assets && !api && raw != "/realtime") return "static";
  // HEAD is looked up as GET and so shares its route label; the method label still tells them
  // apart.
  if (auto match = matchRoute(method == "HEAD" ? "GET" : method, apiPathname(raw))) {
    return std::string(match->route->pattern);
  }
  if (raw == "/realtime") return "/realtime";
  return "unmatched";
}

// Bounds are inclusive, as `le` requires: a value equal to a bound falls in that bound's bucket.
void Metrics::Histogram::add(double seconds) {
  std::size_t i = 0;
  while (i < kBuckets.size() && seconds > kBuckets[i]) ++i;
  if (i < kBuckets.size()) ++buckets[i];
  ++count;
  sum += seconds;
}

void Metrics::countRequest(std::string_view method, std::string_view target, int status,
                           double seconds) {
  // Both labels are worked out before the lock is taken, to keep the time under it short.
  std::string m(methodLabel(method));
  std::string route = metricsRoute(method, target, serves_assets_);
  std::lock_guard lock(mutex_);
  // Must stay ahead of the next statement, which moves `m` and `route` away. Latency is kept
  // without the status, so all statuses of a route share one histogram.
  latency_[{m, route}].add(seconds);
  ++requests_[{std::move(m), std::move(route), status}];
}

void Metrics::countCommit(double seconds, bool ok) {
  std::lock_guard lock(mutex_);
  // Failed commits are timed as well, so the histogram's count covers every attempt.
  commits_.add(seconds);
  if (!ok) ++commit_failures_;
}

void Metrics::countCheckpoint(bool ok) {
  std::lock_guard lock(mutex_);
  ++checkpoints_;
  if (!ok) ++checkpoint_failures_;
}

namespace {

// Open file descriptors of this process (entries of /proc/self/fd), or -1 when unreadable.
long openFiles() {
  DIR* dir = ::opendir("/proc/self/fd");
  if (!dir) return -1;
  long n = 0;
  while (const dirent* e = ::readdir(dir)) n += e->d_name[0] != '.';
  ::closedir(dir);
  // With descriptors 0, 1 and 2 open, the folder's own makes four entries, and 3 is returned.
  return n - 1;  // the descriptor reading the folder
}

}  // namespace

std::string Metrics::render(
    const std::vector<std::pair<std::string, std::size_t>>& records_per_collection,
    long open_connections) const {
  std::string out;
  std::lock_guard lock(mutex_);
  out += "# HELP tovek_http_requests_total Answered requests by method, route and status.\n";
  out += "# TYPE tovek_http_requests_total counter\n";
  for (const auto& [key, n] : requests_) {
    const auto& [method, route, status] = key;
    out += "tovek_http_requests_total{method=";
    appendQuoted(out, method);
    out += ",route=";
    appendQuoted(out, route);
    out += ",status=\"" + std::to_string(status) + "\"} " + std::to_string(n) + "\n";
  }
  out += "# HELP tovek_http_request_duration_seconds Time from a request's arrival to its answer.\n";
  out += "# TYPE tovek_http_request_duration_seconds histogram\n";
  for (const auto& [key, h] : latency_) {
    std::string labels = "method=";
    appendQuoted(labels, key.first);
    labels += ",route=";
    appendQuoted(labels, key.second);
    appendHistogram(out, "tovek_http_request_duration_seconds", labels, h.buckets, h.count, h.sum);
  }
  out += "# HELP tovek_http_open_connections HTTP connections open now.\n";
  out += "# TYPE tovek_http_open_connections gauge\n";
  out += "tovek_http_open_connections " + std::to_string(open_connections) + "\n";
  out += "# HELP tovek_store_commit_duration_seconds Time to write one snapshot to the database.\n";
  out += "# TYPE tovek_store_commit_duration_seconds histogram\n";
  // Without labels the sum and count lines get no braces, and the buckets carry `le` alone.
  appendHistogram(out, "tovek_store_commit_duration_seconds", "", commits_.buckets,
                  commits_.count, commits_.sum);
  out += "# HELP tovek_store_commit_failures_total Snapshot writes that failed.\n";
  out += "# TYPE tovek_store_commit_failures_total counter\n";
  out += "tovek_store_commit_failures_total " + std::to_string(commit_failures_) + "\n";
  out += "# HELP tovek_store_checkpoints_total Checkpoints folding the journal into the snapshot row.\n";
  out += "# TYPE tovek_store_checkpoints_total counter\n";
  out += "tovek_store_checkpoints_total " + std::to_string(checkpoints_) + "\n";
  out += "# HELP tovek_store_checkpoint_failures_total Checkpoints that failed.\n";
  out += "# TYPE tovek_store_checkpoint_failures_total counter\n";
  out += "tovek_store_checkpoint_failures_total " + std::to_string(checkpoint_failures_) + "\n";
  // When the folder cannot be read the metric is left out, so that -1 is never reported as a
  // count.
  if (const long open = openFiles(); open >= 0) {
    out += "# HELP process_open_fds Open file descriptors of the process.\n";
    out += "# TYPE process_open_fds gauge\n";
    out += "process_open_fds " + std::to_string(open) + "\n";
  }
  rlimit limit{};
  // This is the soft limit, the one the process runs into. An unlimited one is left out, as its
  // marker would print as a huge number.
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    out += "# HELP process_max_fds Limit of open file descriptors of the process.\n";
    out += "# TYPE process_max_fds gauge\n";
    out += "process_max_fds " + std::to_string(limit.rlim_cur) + "\n";
  }
  out += "# HELP tovek_store_records Records per collection of the store.\n";
  out += "# TYPE tovek_store_records gauge\n";
  for (const auto& [name, n] : records_per_collection) {
    out += "tovek_store_records{collection=";
    appendQuoted(out, name);
    out += "} " + std::to_string(n) + "\n";
  }
  return out;
}

}  // namespace tovek::http
