// Service metrics: labels and the text format in-process, commit timing over a real SQLite file,
// and the real service with and without TOVEK_METRICS_LISTEN.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <regex>
#include <thread>

#include "http/metrics.h"
#include "persistence/sqlite_database.h"
#include "persistence/store_keeper.h"
#include "support/http_client.h"
#include "support/service_process.h"
#include "support/state_files.h"
#include "support/stored_records.h"

using namespace tovek::testing;
using tovek::http::Metrics;
using tovek::http::metricsRoute;

namespace {

// Checks the metrics at three distances: a Metrics object fed by hand, one fed by a StoreKeeper's
// commit observer, and a running service scraped over HTTP. has() looks for a whole line between
// two newlines, so callers put a newline before the text to make its first line findable too. The
// listener tests learn the address from the service's output. Exact counts hold because each test
// has its own Metrics object or service process.
bool has(const std::string& text, const std::string& line) {
  return text.find("\n" + line + "\n") != std::string::npos;
}

// The address the service printed for its metrics listener, or "" when it printed none.
std::string metricsUrl(const std::string& output) {
  std::smatch m;
  // Static, so the pattern is compiled once. The capture ends at the first whitespace, which
  // leaves the bare URL.
  static const std::regex line("metrics on (http://[^\\s]+)");
  return std::regex_search(output, m, line) ? m[1].str() : "";
}

}  // namespace

// Labels come from a fixed set of route patterns and never repeat an unknown path, or each address
// a client makes up would add a new series.
TEST(Metrics, RouteLabelsAreBoundedPatterns) {
  struct Case {
    const char* method;
    const char* target;
    bool assets;
    const char* label;
  };
  // The query and the /api prefix are dropped, so "/api/health?x=1" and "/health" share a label,
  // and path parameters turn back into their names. With assets on, "/index.html" counts as
  // static, yet a known API route keeps its own label. An unknown method makes even a known path
  // unmatched.
  for (const Case& c : std::initializer_list<Case>{
           {"GET", "/api/health?x=1", false, "/health"},
           {"GET", "/health", false, "/health"},
           {"GET", "/api/updates/launcher/linux-x86_64/0.1.0", false,
            "/updates/launcher/{target}/{current_version}"},
           {"HEAD", "/api/health", false, "/health"},
           {"GET", "/api/no/such/route/123", false, "unmatched"},
           {"BREW", "/api/health", false, "unmatched"},
           {"OPTIONS", "/api/lobbies", false, "preflight"},
           {"GET", "/index.html", true, "static"},
           {"GET", "/api/health", true, "/health"},
           {"GET", "/some/user/typed/path", false, "unmatched"},
       }) {
    EXPECT_EQ(metricsRoute(c.method, c.target, c.assets), c.label) << c.method << " " << c.target;
  }
}

TEST(Metrics, TextFormatHasCumulativeBucketsAndEscapedLabels) {
  Metrics m;
  // Both spellings of the path must land in one series, which is why the count for status 200 is
  // 2.
  m.countRequest("GET", "/api/health", 200, 0.0007);
  m.countRequest("GET", "/health", 200, 3.0);
  m.countRequest("GET", "/health", 503, 0.002);
  // An unknown method becomes "other", so the quote in it never reaches the output. Escaping is
  // tested through the collection name below.
  m.countRequest("WEIRD\"METHOD", "/api/health", 404, 0.001);
  m.countCommit(0.004, true);
  m.countCommit(0.02, false);
  const std::string text = "\n" + m.render({{"users", 3}, {"a\"b", 1}}, 5);

  EXPECT_TRUE(has(text, R"(tovek_http_requests_total{method="GET",route="/health",status="200"} 2)"));
  EXPECT_TRUE(has(text, R"(tovek_http_requests_total{method="GET",route="/health",status="503"} 1)"));
  EXPECT_TRUE(has(text, R"(tovek_http_requests_total{method="other",route="unmatched",status="404"} 1)"));
  // 0.0007, 0.002 and 3 seconds: cumulative counts per upper bound.
  const std::string h = R"(tovek_http_request_duration_seconds_bucket{method="GET",route="/health",)";
  // 0.0007 first counts at 0.001 and 0.002 at 0.0025. 3.0 is above 2.5, so that bucket stays at 2
  // and the one for 5 reaches 3. The histogram has no status label, so the 503 is counted with the
  // others.
  EXPECT_TRUE(has(text, h + R"(le="0.0005"} 0)"));
  EXPECT_TRUE(has(text, h + R"(le="0.001"} 1)"));
  EXPECT_TRUE(has(text, h + R"(le="0.0025"} 2)"));
  EXPECT_TRUE(has(text, h + R"(le="2.5"} 2)"));
  EXPECT_TRUE(has(text, h + R"(le="5"} 3)"));
  EXPECT_TRUE(has(text, h + R"(le="+Inf"} 3)"));
  EXPECT_TRUE(has(text, R"(tovek_http_request_duration_seconds_count{method="GET",route="/health"} 3)"));
  EXPECT_TRUE(has(text, "tovek_http_open_connections 5"));
  // Of the commits at 0.004 and 0.02 seconds only the first is within 0.005. The failed one is
  // still timed, so the count is 2 with 1 failure.
  EXPECT_TRUE(has(text, R"(tovek_store_commit_duration_seconds_bucket{le="0.005"} 1)"));
  EXPECT_TRUE(has(text, "tovek_store_commit_duration_seconds_count 2"));
  EXPECT_TRUE(has(text, "tovek_store_commit_failures_total 1"));
  EXPECT_TRUE(has(text, R"(tovek_store_records{collection="users"} 3)"));
  EXPECT_TRUE(has(text, R"(tovek_store_records{collection="a\"b"} 1)"));
  EXPECT_TRUE(has(text, "# TYPE tovek_http_request_duration_seconds histogram"));
}

TEST(Metrics, EveryDatabaseWriteIsTimed) {
  TempDir dir;
  std::mutex mutex;
  // Stands in for the service's event loop: the keeper hands its callbacks to this queue and the
  // test runs them below. The mutex lets them be posted from another thread.
  std::deque<std::function<void()>> queue;
  tovek::persistence::StoreKeeper keeper(
      std::make_unique<tovek::persistence::SqliteDatabase>(dir.file("m.db")),
      [&](std::function<void()> fn) {
        std::lock_guard lock(mutex);
        queue.push_back(std::move(fn));
      });
  Metrics metrics;
  // Set before the first submit, so that the one commit cannot pass unobserved.
  keeper.setCommitObserver([&](double s, bool ok) { metrics.countCommit(s, ok); });
  bool done = false;
  keeper.submit(
      true,
      [](tovek::store::TovekStore& s) {
        // Changes a record, so that there is something to write to the database.
        storedRecords(s, "lobbies").put("lobby_1", boost::json::object{{"id", "lobby_1"}});
      },
      [&](std::optional<tovek::ServiceError> failure) {
        EXPECT_FALSE(failure);
        done = true;
      });
  // The deadline turns a lost callback into a failed test instead of one that hangs.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done && std::chrono::steady_clock::now() < deadline) {
    // The callback is moved out under the lock but run after its release. It may post further
    // work, and locking the same std::mutex again on this thread would be undefined.
    std::function<void()> fn;
    {
      std::lock_guard lock(mutex);
      if (!queue.empty()) {
        fn = std::move(queue.front());
        queue.pop_front();
      }
    }
    if (fn) fn();
    else std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(done);
  const std::string text = "\n" + metrics.render({}, 0);
  // One submitted change must give exactly one timed commit, and none that failed.
  EXPECT_TRUE(has(text, "tovek_store_commit_duration_seconds_count 1")) << text;
  EXPECT_TRUE(has(text, "tovek_store_commit_failures_total 0")) << text;
}

TEST(MetricsListener, CountsRequestsOfTheRealServiceOnItsOwnAddress) {
  TempDir dir;
  // Port 0 lets the system choose a free port, so the real address has to be read from the output.
  ServiceProcess service({{"TOVEK_METRICS_LISTEN", "127.0.0.1:0"},
                          {"TOVEK_DATABASE", "sqlite:" + dir.file("s.db")}});
  const std::string url = metricsUrl(service.output());
  ASSERT_FALSE(url.empty()) << service.output();
  EXPECT_EQ(http_request("GET", service.base_url() + "/api/health").status, 200);
  EXPECT_EQ(http_request("GET", service.base_url() + "/health").status, 200);
  EXPECT_EQ(http_request("GET", service.base_url() + "/api/no-such-route").status, 404);

  auto scrape = http_request("GET", url);
  ASSERT_EQ(scrape.status, 200);
  // rfind with position 0 matches only at the start, so parameters after the version are allowed.
  EXPECT_EQ(scrape.headers["content-type"].rfind("text/plain; version=0.0.4", 0), 0u);
  const std::string text = "\n" + scrape.body;
  EXPECT_TRUE(has(text, R"(tovek_http_requests_total{method="GET",route="/health",status="200"} 2)"))
      << text;
  EXPECT_TRUE(has(text, R"(tovek_http_requests_total{method="GET",route="unmatched",status="404"} 1)"));
  EXPECT_TRUE(has(text, R"(tovek_http_request_duration_seconds_count{method="GET",route="/health"} 2)"));
  // A collection without records is still reported, with 0, and not left out.
  EXPECT_TRUE(has(text, R"(tovek_store_records{collection="users"} 0)"));
  // Only the name is checked, since the number of open connections depends on timing.
  EXPECT_NE(text.find("\ntovek_http_open_connections "), std::string::npos);
  // The scrape itself is not a request of the service.
  EXPECT_EQ(text.find("/metrics"), std::string::npos);

  // Swaps the last path segment for "/health": the metrics listener does not answer the service's
  // own routes.
  const std::string other = url.substr(0, url.rfind('/')) + "/health";
  EXPECT_EQ(http_request("GET", other).status, 404);
  EXPECT_EQ(http_request("POST", url, "x").status, 405);
  EXPECT_EQ(service.stop(), 0);
}

TEST(MetricsListener, AbsentWhenUnset) {
  ServiceProcess service({{"TOVEK_METRICS_LISTEN", ""}, {"TOVEK_DATABASE", "memory"}});
  EXPECT_EQ(metricsUrl(service.output()), "");
  // Without a listener the metrics must not turn up on the main address either, by status or in
  // the body.
  auto r = http_request("GET", service.base_url() + "/metrics");
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body.find("tovek_http_requests_total"), std::string::npos);
  EXPECT_EQ(service.stop(), 0);
}
