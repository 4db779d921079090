// The service's log: every line it writes to standard error is one JSON object with time, level
// and event; requests appear as "http.request" lines; no secret of the settings or of a request
// ever shows; a commit that fails in the background is logged as an error.
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <sstream>
#include <thread>

#include <boost/json.hpp>

#include "persistence/postgres_database.h"
#include "play_test_support.h"
#include "support/http_client.h"
#include "support/pg_server.h"
#include "support/service_process.h"
#include "support/state_files.h"

using namespace tovek;
using namespace tovek::testing;
namespace json = boost::json;

namespace {

// The JSON lines of the output (the ready announcements on standard output are plain text).
std::vector<json::object> logLines(const std::string& output, std::string& problems) {
  std::vector<json::object> out;
  std::istringstream in(output);
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with("listening on ") || line.starts_with("metrics on ") ||
        line.starts_with("operator interface on ")) {
      continue;
    }
    boost::system::error_code ec;
    json::value v = json::parse(line, ec);
    if (ec || !v.is_object()) {
      problems += "not a JSON object: " + line + "\n";
      continue;
    }
    const json::object& o = v.as_object();
    static const std::set<std::string> kLevels = {"info", "warn", "error"};
    if (!o.contains("time") || !o.contains("event") || !o.contains("level") ||
        !kLevels.count(std::string(o.at("level").as_string()))) {
      problems += "without time, level or event: " + line + "\n";
    }
    out.push_back(o);
  }
  return out;
}

bool hasEvent(const std::vector<json::object>& lines, std::string_view level, std::string_view event) {
  for (const auto& l : lines) {
    if (l.at("level").as_string() == level && l.at("event").as_string() == event) return true;
  }
  return false;
}

}  // namespace

TEST(ServiceLog, EveryLineIsAStructuredEventWithoutSecrets) {
  TempDir dir("tovek-log");
  const std::vector<std::string> secrets = {"launch-s3cret-value", "operator-s3cret-value",
                                            "stripe-s3cret-value", "resend-s3cret-value",
                                            "password-s3cret-value", "bearer-s3cret-value",
                                            "query-s3cret-value"};
  ServiceProcess service({{"TOVEK_DATABASE", "sqlite:" + dir.file("t.db")},
                          {"TOVEK_LAUNCH_TOKEN_SECRET", secrets[0]},
                          {"TOVEK_OPERATOR_LISTEN", "127.0.0.1:0"},
                          {"TOVEK_OPERATOR_TOKEN", secrets[1]},
                          {"STRIPE_SECRET_KEY", secrets[2]},
                          {"RESEND_API_KEY", secrets[3]}});
  http_json("POST", service.base_url() + "/api/auth/email/login",
            json::object{{"email", "nobody@example.org"}, {"password", secrets[4]}});
  http_json("GET", service.base_url() + "/api/me/profile", nullptr, secrets[5]);
  http_request("GET", service.base_url() + "/api/health?token=" + secrets[6]);
  ASSERT_EQ(service.stop(), 0);
  const std::string output = service.output();
  std::string problems;
  const auto lines = logLines(output, problems);
  EXPECT_EQ(problems, "");
  for (const auto& secret : secrets) EXPECT_EQ(output.find(secret), std::string::npos) << secret;
  EXPECT_TRUE(hasEvent(lines, "info", "service.listening")) << output;
  EXPECT_TRUE(hasEvent(lines, "info", "service.stopped")) << output;
  std::size_t requests = 0;
  for (const auto& l : lines) {
    if (l.at("event").as_string() != "http.request") continue;
    ++requests;
    EXPECT_TRUE(l.at("method").is_string() && l.at("path").is_string() &&
                l.at("status").is_int64() && l.at("ms").is_number())
        << json::serialize(l);
  }
  EXPECT_EQ(requests, 3u) << output;
}

TEST(ServiceLog, ABackgroundCommitFailureIsAnError) {
  if (!PgServer::unavailable().empty()) GTEST_SKIP() << PgServer::unavailable();
  PgServer server;
  const std::string url = server.url(server.freshDatabase());
  std::string token;
  {
    store::StoreOptions options;
    options.seed = false;
    store::TovekStore s(std::move(options));
    token = s.createSessionToken(makePlayer(s, "Writer"));
    persistence::PostgresDatabase db(url);
    db.write(s.compactSnapshotText(), s.now());
  }
  ServiceProcess service({{"TOVEK_DATABASE", url}});
  server.stop();
  const auto failed = http_json("PATCH", service.base_url() + "/me/profile",
                                json::object{{"displayName", "Offline"}}, token);
  EXPECT_NE(failed.status, 200);
  std::string problems;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline &&
         !(hasEvent(logLines(service.output(), problems), "error", "store.write_round_failed") ||
           hasEvent(logLines(service.output(), problems), "error", "store.commit_failed"))) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  problems.clear();
  const auto lines = logLines(service.output(), problems);
  EXPECT_TRUE(hasEvent(lines, "error", "store.write_round_failed") ||
              hasEvent(lines, "error", "store.commit_failed"))
      << service.output();
  EXPECT_EQ(problems, "");
  server.start();
}
