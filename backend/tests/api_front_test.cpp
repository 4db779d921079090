// The HTTP front over real sockets, against the real tovek-service on 127.0.0.1.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sqlite3.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "support/http_client.h"
#include "support/service_process.h"
#include "support/state_files.h"

using namespace tovek::testing;
namespace json = boost::json;
namespace fs = std::filesystem;
using Env = std::map<std::string, std::string>;

namespace {

// Takes the result by non-const reference because operator[] on the header map inserts a missing
// name. A header that was not sent then compares as empty text and fails the check.
void expectCors(HttpResult& r) {
  EXPECT_EQ(r.headers["access-control-allow-origin"], "*");
  EXPECT_EQ(r.headers["access-control-allow-methods"], "GET,POST,PATCH,DELETE,OPTIONS");
  EXPECT_EQ(r.headers["access-control-allow-headers"], "authorization,content-type");
  EXPECT_EQ(r.headers["access-control-max-age"], "86400");
}

// Prepares a database before the service starts on it. The value is stored unchecked, so text that
// is not JSON can be planted too. The key is the primary key, so a second call on the same file
// fails at the insert. A failed ASSERT leaves only this helper, not the test that called it.
void storeRow(const std::string& path, const std::string& value) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db,
                         "create table if not exists tovek_state (key text primary key, value "
                         "text not null, updated_at text not null)",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db, "insert into tovek_state values ('tovek-state-v2', ?, 'then')", -1, &stmt,
                     nullptr);
  // The length -1 means the text is read up to its first NUL, and SQLITE_TRANSIENT makes SQLite
  // keep its own copy.
  sqlite3_bind_text(stmt, 1, value.c_str(), -1, SQLITE_TRANSIENT);
  ASSERT_EQ(sqlite3_step(stmt), SQLITE_DONE);
  // The statement has to go before the connection: sqlite3_close refuses to close while a
  // statement is still open.
  sqlite3_finalize(stmt);
  sqlite3_close(db);
}

// Raw socket exchange: sends `request`, reads until `until` appears or the peer closes.
std::string rawExchange(const std::string& base_url, const std::string& request,
                        const std::string& until) {
  int port = std::stoi(base_url.substr(base_url.rfind(':') + 1));
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
  // The 10 s apply to each read, not to the whole exchange. A read that times out returns -1 and
  // ends the loop, so a silent service gives a short text and not a hanging test.
  timeval tv{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return {};
  }
  (void)!::write(fd, request.data(), request.size());
  std::string got;
  char buf[4096];
  // The whole text is searched after each read because `until` may arrive split over two of them.
  // The result can also run on past `until`.
  while (got.find(until) == std::string::npos) {
    ssize_t n = read(fd, buf, sizeof buf);
    // Zero is the peer closing, a negative value an error or the timeout; in each case what has
    // arrived so far is returned for the caller to check.
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  close(fd);
  return got;
}

}  // namespace

// A known path, an unknown one and one that takes another method must all answer alike, so OPTIONS
// is settled without looking at the route.
TEST(ApiFront, OptionsAnswersEveryPathWithCors) {
  ServiceProcess service;
  for (const char* path : {"/api/health", "/nowhere/at/all", "/api/lobbies/x/join"}) {
    auto r = http_request("OPTIONS", service.base_url() + path);
    EXPECT_EQ(r.status, 200) << path;
    EXPECT_EQ(r.body, "") << path;
    expectCors(r);
  }
}

TEST(ApiFront, RoutingErrorsAndJsonAnswers) {
  ServiceProcess service;
  const auto& base = service.base_url();

  auto unknown = http_request("GET", base + "/api/nowhere");
  EXPECT_EQ(unknown.status, 404);
  // The extra parentheses are needed: the preprocessor would otherwise split the macro's arguments
  // at the comma inside the braces.
  EXPECT_EQ(unknown.json(), (json::value{{"error", "Unknown route."}}));
  EXPECT_EQ(unknown.headers["cache-control"], "no-store");
  expectCors(unknown);

  // A known path with the wrong method is 404 and not 405, and so is the realtime path when it is
  // asked for without an upgrade.
  EXPECT_EQ(http_request("HEAD", base + "/api/health").status, 404);
  EXPECT_EQ(http_request("POST", base + "/api/health").status, 404);
  EXPECT_EQ(http_request("GET", base + "/api/realtime").status, 404);

  auto invalid = http_request("GET", base + "/api/releases/latest?platform=android");
  EXPECT_EQ(invalid.status, 400);
  EXPECT_EQ(invalid.json(), (json::value{{"error", "Invalid platform."}}));

  // A match that does not exist is not an error here: the answer is 200 with the JSON value null,
  // so clients have to test the body and not the status.
  auto none = http_request("GET", base + "/api/matches/match_nope");
  EXPECT_EQ(none.status, 200);
  EXPECT_EQ(none.body, "null");
  EXPECT_EQ(none.headers["content-type"], "application/json");

  // The demo store without a database (no lobby routes yet: the list is simply there).
  EXPECT_TRUE(http_request("GET", base + "/lobbies").json().is_array());
}

TEST(ApiFront, ReleasesAndLauncherUpdates) {
  // The release holds paths without a host, and this setting is put in front of them, as the full
  // address checked below shows.
  ServiceProcess service(Env{{"TOVEK_RELEASE_BASE_URL", "https://files.test"}});
  const auto& base = service.base_url();
  auto linux = http_request("GET", base + "/api/releases/latest?platform=linux").json();
  EXPECT_EQ(linux.at("launcherVersion"), "0.2.2");
  ASSERT_EQ(linux.at("artifacts").as_array().size(), 2u);
  EXPECT_EQ(linux.at("artifacts").as_array()[0].at("url"),
            "https://files.test/releases/0.2.3/game/linux-x64/tovek-game-linux-x64.tar.gz");
  // Without a platform in the query, the first artifact listed is the one for Windows.
  auto windows = http_request("GET", base + "/api/releases/latest").json();
  EXPECT_EQ(windows.at("artifacts").as_array()[0].at("platform"), "windows");

  // The second form is 0.2.2 with its dots percent-encoded. Both must count as the current
  // launcher version, so the path segment has to be decoded before it is compared.
  for (const char* current : {"0.2.2", "0%2E2%2E2"}) {
    auto same = http_request("GET", base + "/api/updates/launcher/linux-x86_64/" + current);
    EXPECT_EQ(same.status, 204) << current;
    EXPECT_EQ(same.body, "");
    expectCors(same);
  }
  // One step behind the current version, so the answer changes from an empty 204 to a 200 with the
  // update.
  auto update = http_request("GET", base + "/api/updates/launcher/linux-x86_64/0.2.1");
  EXPECT_EQ(update.status, 200);
  EXPECT_EQ(update.json().at("version"), "0.2.2");
  EXPECT_EQ(update.json().at("platforms").as_object().size(), 5u);
  // The last escape, %A, has one hex digit instead of two, so the segment cannot be decoded and
  // the request is refused as malformed.
  EXPECT_EQ(http_request("GET", base + "/api/updates/launcher/linux-x86_64/%E0%A4%A").status, 400);
}

TEST(ApiFront, ReleaseFileReplacesTheBuiltInRelease) {
  TempDir dir;
  dir.write("release.json", R"({"launcherVersion":"1.0.0","gameVersion":"1.0.0",
    "minimumLauncherVersion":"0.1.0","minimumGameVersion":"0.1.0","notes":"local demo",
    "publishedAt":"2026-01-01T00:00:00.000Z","artifacts":[{"platform":"linux","kind":"game",
    "url":"/releases/1.0.0/game.tar.gz","sha256":"00","sizeBytes":1,"archiveFormat":"tar.gz",
    "contentIndex":{"url":"/releases/1.0.0/game/index.json","sha256":"11","sizeBytes":2,
    "chunksUrl":"/releases/chunks/","format":1}}]})");
  // The host only has to show up in the answers; the test fetches nothing from it.
  ServiceProcess service(Env{{"TOVEK_RELEASE_FILE", dir.file("release.json")},
                          {"TOVEK_RELEASE_BASE_URL", "http://127.0.0.1:9"}});
  auto r = http_request("GET", service.base_url() + "/api/releases/latest?platform=linux").json();
  EXPECT_EQ(r.at("gameVersion"), "1.0.0");
  EXPECT_EQ(r.at("artifacts").as_array()[0].at("url"), "http://127.0.0.1:9/releases/1.0.0/game.tar.gz");
  // The content index is passed through, its addresses placed on the file host like the archive's.
  EXPECT_EQ(r.at("artifacts").as_array()[0].at("contentIndex"),
            boost::json::parse(R"({"url":"http://127.0.0.1:9/releases/1.0.0/game/index.json",
              "sha256":"11","sizeBytes":2,"chunksUrl":"http://127.0.0.1:9/releases/chunks/",
              "format":1})"));

  dir.write("broken.json", "{");
  // At start an unusable file is fatal: the service does not come up and the constructor throws.
  // During a run the same mistake only keeps the old release, as the SIGHUP test shows.
  EXPECT_THROW(ServiceProcess(Env{{"TOVEK_RELEASE_FILE", dir.file("broken.json")}}), std::runtime_error);
}

TEST(ApiFront, StaticFolderServesNonApiPathsButNotTheWebhook) {
  TempDir dir;
  dir.write("index.html", "<html>tovek</html>");
  dir.write("assets/app.js", "console.log(1)");
  // Shares its name with an API route, to show that /health is served from the folder while
  // /api/health still goes to the service.
  dir.write("health", "a file named health");
  // Lies beside the folder and its name begins with the folder's name. For a folder /tmp/abc the
  // file is /tmp/abc-secret, which a plain comparison of path beginnings would take for something
  // inside the folder.
  std::ofstream(dir.path().parent_path() / (dir.path().filename().string() + "-secret")) << "no";
  ServiceProcess service(Env{{"TOVEK_ASSETS_DIR", dir.path().string()}});
  const auto& base = service.base_url();

  auto page = http_request("GET", base + "/");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.body, "<html>tovek</html>");
  // The CORS headers belong to the API answers; files from the folder go out without them.
  EXPECT_EQ(page.headers.count("access-control-allow-origin"), 0u);
  auto js = http_request("GET", base + "/assets/app.js");
  EXPECT_EQ(js.headers["content-type"], "text/javascript; charset=utf-8");
  EXPECT_EQ(http_request("GET", base + "/health").body, "a file named health");
  EXPECT_EQ(http_request("GET", base + "/api/health").json(), (json::value{{"ok", true}}));
  EXPECT_EQ(http_request("GET", base + "/missing.png").status, 404);
  // %2E%2E decodes to two dots, so the step out of the folder appears only after decoding, and the
  // path has to be judged in that form.
  auto escape = "/%2E%2E/" + dir.path().filename().string() + "-secret";
  EXPECT_EQ(http_request("GET", base + escape).status, 404);
  // The file is outside the temporary folder, so it is removed by hand.
  fs::remove(dir.path().parent_path() / (dir.path().filename().string() + "-secret"));

  // The webhook reaches the service (a JSON answer), never the folder.
  auto hook = http_request("POST", base + "/stripe/webhook", "{}", {"content-type: application/json"});
  EXPECT_EQ(hook.headers["content-type"], "application/json");
}

TEST(ApiFront, BodyLimitsAreEnforcedBeforeReading) {
  ServiceProcess service;
  const auto& base = service.base_url();
  // 1,048,577 bytes, one more than 1 MiB and so the smallest body that is refused.
  std::string big(1024 * 1024 + 1, 'x');
  auto report = http_request("POST", base + "/api/game-server/matches/match_1/report", big,
                             {"content-type: application/json"});
  // Match reports have a status and text of their own for this case, 400 where other routes give
  // 413. Neither request carries a token, yet both are answered about their size, so the limit
  // comes before the check of who is asking.
  EXPECT_EQ(report.status, 400);
  EXPECT_EQ(report.json(), (json::value{{"error", "Match report payload is too large."}}));
  auto other = http_request("POST", base + "/api/lobbies", big, {"content-type: application/json"});
  EXPECT_EQ(other.status, 413);
  EXPECT_EQ(other.json(), (json::value{{"error", "Request body is too large."}}));
  // Still serving.
  EXPECT_EQ(http_request("GET", base + "/api/health").status, 200);
}

// What crosses one connection: pipelined requests answered in order, an interim "100 Continue",
// a chunked body over the limit, and HTTP/1.0 without keep-alive. Each exchange reads until the
// service closes the connection.
TEST(ApiFront, ConnectionHandlingOnTheWire) {
  ServiceProcess service;
  const auto& base = service.base_url();
  auto count = [](const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  };

  // Both requests leave in a single write. The text to wait for is the blank line followed by the
  // second answer's body, so reading does not stop at the first answer.
  std::string pipelined = rawExchange(base,
                                      "GET /api/health HTTP/1.1\r\nHost: x\r\n\r\n"
                                      "GET /api/matches/none HTTP/1.1\r\nHost: x\r\n"
                                      "Connection: close\r\n\r\n",
                                      "\r\n\r\nnull");
  EXPECT_EQ(count(pipelined, "HTTP/1.1 200 OK\r\n"), 2u) << pipelined;
  // The positions of the two bodies show the order of the answers: the health answer has to come
  // before null.
  EXPECT_LT(pipelined.find("\"ok\":true"), pipelined.find("\r\n\r\nnull")) << pipelined;
  // Only the second request asked to close, so the header appears once; on the first answer it
  // would mean the connection was ending too early.
  EXPECT_EQ(count(pipelined, "Connection: close\r\n"), 1u) << pipelined;

  // The body is sent along without waiting for the interim answer. "100 Continue" does not contain
  // the awaited word, so reading goes on to the final 401, and the check then fixes the order of
  // the two.
  std::string continued = rawExchange(base,
                                      "POST /api/lobbies HTTP/1.1\r\nHost: x\r\n"
                                      "Content-Type: application/json\r\nContent-Length: 2\r\n"
                                      "Expect: 100-continue\r\nConnection: close\r\n\r\n{}",
                                      "session");
  EXPECT_TRUE(continued.starts_with("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 401 Unauthorized\r\n"))
      << continued;

  // 1,048,592 bytes, written in hex as 100010 on the size line. With no Content-Length the service
  // cannot know the size from the headers and has to find the excess in the chunks.
  std::string chunk(1024 * 1024 + 16, 'x');
  char size_line[32];
  std::snprintf(size_line, sizeof size_line, "%zx\r\n", chunk.size());
  std::string chunked = rawExchange(base,
                                    "POST /api/lobbies HTTP/1.1\r\nHost: x\r\n"
                                    "Transfer-Encoding: chunked\r\n\r\n" +
                                        std::string(size_line) + chunk + "\r\n0\r\n\r\n",
                                    "too large.\"}");
  EXPECT_TRUE(chunked.starts_with("HTTP/1.1 413 Payload Too Large\r\n")) << chunked.substr(0, 200);
  EXPECT_NE(chunked.find(R"({"error":"Request body is too large."})"), std::string::npos);

  // The awaited text is not expected in the answer, so reading ends when the service closes, as
  // HTTP/1.0 without keep-alive requires. If it held the connection open, the read would last
  // until the 10 s timeout.
  std::string old = rawExchange(base, "GET /api/health HTTP/1.0\r\n\r\n", "\n\n\n");
  EXPECT_TRUE(old.starts_with("HTTP/1.1 200 OK\r\n")) << old;
  EXPECT_NE(old.find("Connection: close\r\n"), std::string::npos) << old;
  EXPECT_NE(old.find("content-type: application/json\r\n"), std::string::npos) << old;
}

TEST(ApiFront, RealtimeSocketGreetsOnce) {
  ServiceProcess service;
  // The handshake is written by hand and the greeting is found in the raw bytes. That works
  // because frames from a server are not masked, so their JSON stays readable. The awaited text is
  // the end of the greeting.
  std::string got = rawExchange(service.base_url(),
                                "GET /realtime HTTP/1.1\r\nHost: x\r\nUpgrade: WebSocket\r\n"
                                "Connection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
                                "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n",
                                "true}}");
  EXPECT_NE(got.find("HTTP/1.1 101"), std::string::npos) << got;
  EXPECT_EQ(got.find("access-control-allow-origin"), std::string::npos);
  EXPECT_NE(got.find(R"({"type":"presence.updated","payload":{"ok":true}})"), std::string::npos);
}

TEST(ApiFront, StateSurvivesRestartAndReadsWriteNothing) {
  TempDir dir;
  const std::string db = dir.file("state/tovek.db");
  fs::create_directories(dir.file("state"));
  // Lobbies are stored as pairs of id and object. The row also carries an old release, which must
  // not win over the built-in one.
  storeRow(db, R"({"lobbies":[["lobby_1",{"id":"lobby_1","name":"Kept"}]],
                   "release":{"gameVersion":"0.0.1","artifacts":[]}})");
  const std::string row = *storedRow(db);
  // The second run starts from what the first one left, so a change made at start or at stop would
  // show as well.
  for (int run = 0; run < 2; ++run) {
    ServiceProcess service(Env{{"TOVEK_DATABASE", "sqlite:" + db}});
    const auto& base = service.base_url();
    auto lobbies = http_request("GET", base + "/api/lobbies").json();
    ASSERT_EQ(lobbies.as_array().size(), 1u);
    EXPECT_EQ(lobbies.as_array()[0].at("name"), "Kept");
    // The stored release is ignored in favour of the built-in one.
    EXPECT_EQ(http_request("GET", base + "/api/releases/latest").json().at("gameVersion"), "0.2.3");
    EXPECT_EQ(http_request("GET", base + "/api/nowhere").status, 404);
    EXPECT_EQ(http_request("POST", base + "/api/nowhere", "{}").status, 404);
    EXPECT_EQ(service.stop(), 0);
    // The row is read after the service has stopped, so a write made during shutdown is caught
    // too. The comparison is on the full text: even the same state written in another form would
    // fail.
    EXPECT_EQ(*storedRow(db), row);  // neither reads nor failed requests write
  }
}

TEST(ApiFront, UnreadableStoredStateFailsEveryRoutedRequest) {
  TempDir dir;
  const std::string db = dir.file("bad.db");
  storeRow(db, "{not json");
  // The service still starts on a row it cannot parse; the fault shows as a 503 on the routes,
  // health included.
  ServiceProcess service(Env{{"TOVEK_DATABASE", "sqlite:" + db}});
  auto r = http_request("GET", service.base_url() + "/api/health");
  EXPECT_EQ(r.status, 503);
  EXPECT_EQ(r.body, R"({"error":"The service is unavailable right now. Try again in a moment."})");
  // OPTIONS needs no stored state, so it is answered even now.
  EXPECT_EQ(http_request("OPTIONS", service.base_url() + "/api/health").status, 200);
  // The unreadable text must stay as it was: overwriting it with an empty state would destroy the
  // only copy.
  EXPECT_EQ(*storedRow(db), "{not json");
}

// SIGHUP reads the release file again: a newly published release is served without a restart,
// and a file that cannot be used leaves the served release as it was.
TEST(ApiFront, HangupReadsTheReleaseFileAgain) {
  TempDir dir;
  // The version goes into both gameVersion and the artifact's path, so either one tells which file
  // is being served. The launcher version stays the same throughout.
  const auto release = [](const std::string& version) {
    return R"({"launcherVersion":"0.2.3","gameVersion":")" + version + R"(",
      "minimumLauncherVersion":"0.1.0","minimumGameVersion":"0.1.0","notes":"local",
      "publishedAt":"2026-01-01T00:00:00.000Z","artifacts":[{"platform":"linux","kind":"game",
      "url":"/releases/)" + version + R"(/game.tar.gz","sha256":"00","sizeBytes":1,"archiveFormat":"tar.gz"}]})";
  };
  dir.write("release.json", release("1.0.0"));
  ServiceProcess service(Env{{"TOVEK_RELEASE_FILE", dir.file("release.json")},
                          {"TOVEK_RELEASE_BASE_URL", "http://127.0.0.1:9"}});
  const std::string latest = service.base_url() + "/api/releases/latest?platform=linux";
  const auto served = [&] { return std::string(http_request("GET", latest).json().at("gameVersion").as_string()); };
  // The signal is handled at some later moment, so the log is polled for up to 10 s. The search
  // covers the whole output since the start, so the awaited text must be one that no earlier event
  // has logged.
  const auto waitFor = [&](const std::string& needle) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (service.output().find(needle) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return service.output().find(needle) != std::string::npos;
  };
  ASSERT_EQ(served(), "1.0.0");

  dir.write("release.json", release("1.1.0"));
  // The file is complete before the signal is sent; the other way round the service could read the
  // old text or half of the new one.
  ASSERT_EQ(::kill(service.pid(), SIGHUP), 0);
  ASSERT_TRUE(waitFor(R"("event":"release.reloaded","gameVersion":"1.1.0","launcherVersion":"0.2.3")")) << service.output();
  EXPECT_EQ(served(), "1.1.0");
  EXPECT_EQ(http_request("GET", latest).json().at("artifacts").as_array()[0].at("url"),
            "http://127.0.0.1:9/releases/1.1.0/game.tar.gz");

  dir.write("release.json", "{");
  ASSERT_EQ(::kill(service.pid(), SIGHUP), 0);
  ASSERT_TRUE(waitFor(R"("event":"release.reload_failed")")) << service.output();
  // The release still served is 1.1.0, the last good one, and not the 1.0.0 the service started
  // with.
  EXPECT_EQ(served(), "1.1.0");
  EXPECT_EQ(service.stop(), 0);
}

TEST(ApiFront, AccessLogHasOneLinePerRequestWithoutSecrets) {
  ServiceProcess service;
  // The query and the header each hold a value with the same beginning, so one search of the log
  // covers both.
  http_request("GET", service.base_url() + "/api/health?openid.sig=s3cr3t-query-value", "",
               {"authorization: Bearer s3cr3t-token-value"});
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Stops at "ms": because the duration differs from run to run. The path has to be logged without
  // its query, or this text would not match.
  const std::string line =
      R"("event":"http.request","method":"GET","path":"/api/health","status":200,"ms":)";
  // The client can have its answer before the log line reaches the test, so the output is polled
  // with a deadline.
  while (service.output().find(line) == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  auto out = service.output();
  EXPECT_NE(out.find(line), std::string::npos) << out;
  EXPECT_EQ(out.find("s3cr3t"), std::string::npos) << out;
}

TEST(ApiFront, HelpListsEverySetting) {
  TempDir dir;
  // Runs in a fresh temporary folder, so nothing lying in the current one can play a part. The
  // quotes keep paths with blanks in one piece.
  std::string cmd = "cd '" + dir.path().string() + "' && '" + service_binary() + "' --help";
  FILE* p = popen(cmd.c_str(), "r");
  std::string help;
  char buf[512];
  while (std::fgets(buf, sizeof buf, p)) help += buf;
  // pclose returns the wait status of the shell, and zero means that --help ended normally with
  // exit code 0.
  EXPECT_EQ(pclose(p), 0);
  for (auto name : {"TOVEK_LISTEN", "TOVEK_DATABASE", "TOVEK_ASSETS_DIR", "TOVEK_RELEASE_BASE_URL",
                    "TOVEK_RELEASE_FILE", "TOVEK_RESEND_API_URL", "TOVEK_STRIPE_API_URL",
                    "TOVEK_STEAM_OPENID_URL", "TOVEK_PUBLIC_BASE_URL", "RESEND_API_KEY",
                    "STRIPE_SECRET_KEY", "STRIPE_WEBHOOK_SECRET", "TOVEK_LAUNCH_TOKEN_SECRET",
                    "TOVEK_OPERATOR_LISTEN", "TOVEK_OPERATOR_TOKEN", "TOVEK_RETENTION_HOURS"}) {
    EXPECT_NE(help.find(name), std::string::npos) << name;
  }
}
