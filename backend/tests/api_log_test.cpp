// The service's log: every line it writes to standard error is one JSON object with time, level
// and event; requests appear as "http.request" lines; no secret of the settings or of a request
// ever shows; a commit that fails in the background is logged as an error, and the request it
// fails answers 503 with a fixed text.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <chrono>
#include <set>
#include <sstream>
#include <thread>

#include "domain/errors.h"
#include "persistence/postgres_database.h"
#include "persistence/sqlite_database.h"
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
// Only whole lines count: output read while the service runs may end inside a line it is still
// writing.
std::vector<json::object> logLines(const std::string& output, std::string& problems) {
  std::vector<json::object> out;
  std::istringstream in(output.substr(0, output.rfind('\n') + 1));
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

// Stores a state with one player, "Writer", in `db`; returns a session token of theirs.
std::string storeOnePlayer(persistence::StateDatabase& db) {
  store::StoreOptions options;
  options.seed = false;
  store::TovekStore s(std::move(options));
  std::string token = s.accounts().createSessionToken(makePlayer(s, "Writer"));
  db.write(s.compactSnapshotText(), s.now());
  return token;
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
  const std::string token = [&] {
    persistence::PostgresDatabase db(url);
    return storeOnePlayer(db);
  }();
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
  EXPECT_EQ(problems, "") << service.output();
  server.start();
}

// A write the database refuses (here: another connection holds the journal's write lock past the
// service's wait) answers 503 with the fixed text, logs the database's own message once per
// request, and changes nothing; the next write, with the lock gone, goes through.
TEST(ServiceLog, ADatabaseFailureAnswers503AndLogsTheCause) {
  TempDir dir("tovek-log");
  const std::string path = dir.file("t.db");
  const std::string token = [&] {
    persistence::SqliteDatabase db(path);
    return storeOnePlayer(db);
  }();
  ServiceProcess service({{"TOVEK_DATABASE", "sqlite:" + path}});
  ASSERT_EQ(http_json("GET", service.base_url() + "/api/me/profile", nullptr, token).status, 200);

  sqlite3* holder = nullptr;
  ASSERT_EQ(sqlite3_open(persistence::SqliteDatabase::changesPath(path).c_str(), &holder),
            SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(holder, "begin exclusive", nullptr, nullptr, nullptr), SQLITE_OK)
      << sqlite3_errmsg(holder);
  const auto failed = http_json("PATCH", service.base_url() + "/api/me/profile",
                                json::object{{"displayName", "Offline"}}, token);
  sqlite3_exec(holder, "rollback", nullptr, nullptr, nullptr);
  sqlite3_close(holder);
  EXPECT_EQ(failed.status, 503) << failed.body;
  EXPECT_EQ(failed.body, json::serialize(json::object{{"error", kUnavailableMessage}}));

  const auto profile = http_json("GET", service.base_url() + "/api/me/profile", nullptr, token);
  ASSERT_EQ(profile.status, 200) << profile.body;
  EXPECT_EQ(profile.json().at("displayName"), json::string("Writer")) << profile.body;
  const auto renamed = http_json("PATCH", service.base_url() + "/api/me/profile",
                                 json::object{{"displayName", "Online"}}, token);
  EXPECT_EQ(renamed.status, 200) << renamed.body;

  ASSERT_EQ(service.stop(), 0);
  std::string problems;
  const auto lines = logLines(service.output(), problems);
  EXPECT_EQ(problems, "");
  std::size_t failures = 0;
  for (const auto& l : lines) {
    if (l.at("event").as_string() != "http.request_failed") continue;
    ++failures;
    EXPECT_EQ(l.at("level"), json::string("error"));
    EXPECT_EQ(l.at("method"), json::string("PATCH"));
    EXPECT_EQ(l.at("path"), json::string("/api/me/profile"));
    EXPECT_EQ(l.at("code"), json::string("unavailable"));
    EXPECT_EQ(l.at("message"), json::string("database is locked")) << json::serialize(l);
  }
  EXPECT_EQ(failures, 1u) << service.output();
  EXPECT_TRUE(hasEvent(lines, "error", "store.commit_failed")) << service.output();
}
