// The operator interface against the real service: off unless both its listener and its token
// are set, refuses every request without the exact token, carries out each action with the
// effect players see, writes every action to an audit trail that survives a restart, works
// through `tovek-service admin`, and holds across two instances on one PostgreSQL database.
#include <gtest/gtest.h>

#include <stdio.h>
#include <sys/wait.h>

#include <map>
#include <regex>
#include <string>
#include <thread>

#include <boost/json.hpp>

#include "domain/credentials.h"
#include "persistence/postgres_database.h"
#include "persistence/sqlite_database.h"
#include "play_test_support.h"
#include "support/http_client.h"
#include "support/pg_server.h"
#include "support/service_process.h"
#include "support/state_files.h"
#include "support/stored_records.h"

using namespace tovek;
using namespace tovek::testing;
namespace json = boost::json;

namespace {

using Env = std::map<std::string, std::string>;
// The value goes both into the service's settings and into the requests. Tests also search the
// service's output for it, so it has to be a string that would not turn up there by chance.
constexpr const char* kToken = "operator-token-for-tests-0123456789";
constexpr const char* kPassword = "correct horse 1";

// The listener is configured with port 0, so the real port is known only from the announcement in
// the service's output. An empty result means no announcement was printed, which the test of the
// switched-off interface relies on.
std::string operatorUrl(const ServiceProcess& s) {
  std::smatch m;
  // The match results hold iterators into the searched string, so the output is kept in a named
  // local until the captured address has been copied into the return value.
  const std::string out = s.output();
  if (!std::regex_search(out, m, std::regex("operator interface on (http://[0-9.]+:[0-9]+)"))) {
    return {};
  }
  return m[1];
}

// `token` is the whole value of the Authorization header, scheme included. That lets the refusal
// test send malformed values, while `act` and `read` put "Bearer " in front themselves.
HttpResult op(const ServiceProcess& s, const std::string& method, const std::string& path,
              const json::value& body = nullptr, const std::string& token = kToken) {
  std::vector<std::string> headers = {"X-Tovek-Operator: alice", "Content-Type: application/json"};
  // An empty token leaves the header out altogether, which is a different case from sending an
  // empty one.
  if (!token.empty()) headers.push_back("Authorization: " + token);
  // A null body is sent as no text at all, not as the JSON word null.
  return http_request(method, operatorUrl(s) + path, body.is_null() ? "" : json::serialize(body),
                      headers);
}

// The body is always an object, so passing `{}` sends an empty JSON object, not an empty request.
// The missing-reason case depends on this.
HttpResult act(const ServiceProcess& s, const std::string& path, json::object body) {
  return op(s, "POST", path, body, std::string("Bearer ") + kToken);
}

HttpResult read(const ServiceProcess& s, const std::string& path) {
  return op(s, "GET", path, nullptr, std::string("Bearer ") + kToken);
}

// A response without an error text yields its body behind a marker instead of an exception. A
// comparison with the expected message then fails and shows what the service really answered, even
// for an unexpected success.
std::string errorOf(const HttpResult& r) {
  try {
    return std::string(r.json().at("error").as_string());
  } catch (const std::exception&) {
    return "(no error) " + r.body;
  }
}

// Ids and session tokens that the store hands out while seeding. `moderatedToken` is Mallory's
// session, the player the operator acts against, and `bobToken` belongs to the bystander.
struct Seeded {
  std::string mallory, bob, lobbyId, reportId, moderatedToken, bobToken;
};

// Two password players with a session each, a forming lobby of Bob's and an open report.
Seeded seed(store::TovekStore& s) {
  Seeded out;
  const std::string hash = domain::hashPassword(kPassword, domain::PasswordHashCost{1, 64, 1});
  // Each name is paired with a pointer to its field, so the new id lands directly in `out`. Both
  // players share one hash and therefore sign in with the same `kPassword`.
  for (auto [name, id] : {std::pair{"Mallory", &out.mallory}, std::pair{"Bob", &out.bob}}) {
    *id = makePlayer(s, name);
    editUser(s, *id).passwordHash = hash;
  }
  unlockQuickplay(s, out.bob);
  out.moderatedToken = s.accounts().createSessionToken(out.mallory);
  out.bobToken = s.accounts().createSessionToken(out.bob);
  out.lobbyId = std::string(
      s.createLobbyUnchecked(out.bob, json::object{{"name", "Bob's game"}, {"size", 1},
                                                   {"mapId", "forest-basin"}, {"privacy", "public"}})
          .at("id")
          .as_string());
  // The report is put straight into the stored records under a fixed id. Its status "open" is what
  // makes the plain report list show it, and the null ids mean it is tied to no message or match.
  out.reportId = "report_1";
  storedRecords(s, "playerReports")
      .put(out.reportId,
           json::object{{"id", out.reportId}, {"reporterId", out.bob},
                        {"reportedUserId", out.mallory}, {"reason", "chat_abuse"},
                        {"message", "spams the global chat"}, {"messageId", nullptr},
                        {"matchId", nullptr}, {"createdAt", s.now()}, {"status", "open"}});
  return out;
}

// Runs the real binary through the shell. `args` is not quoted, so the shell splits it into words,
// and standard error is merged into `output` so that error messages can be checked too.
int runAdmin(const std::string& args, const Env& env, std::string& output) {
  std::string command;
  // The settings become assignments in front of the command, such as TOVEK_OPERATOR_TOKEN='wrong',
  // and hold for that command alone. A value must not contain a single quote, because that would
  // end the quoting.
  for (const auto& [k, v] : env) command += k + "='" + v + "' ";
  command += service_binary() + " admin " + args + " 2>&1";
  FILE* p = ::popen(command.c_str(), "r");
  char buffer[4096];
  output.clear();
  // The pipe is read to its end before it is closed, so the command can finish writing. The buffer
  // is not null-terminated, hence the explicit length.
  for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, p)) > 0;) output.append(buffer, n);
  const int status = ::pclose(p);
  // -1 stands for a command that did not exit by itself, for example one ended by a signal, and so
  // cannot be confused with an exit code.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Googletest builds a new fixture for each test, so each one starts from its own directory and
// database. The services are locals of the test bodies and are gone before `dir_` is destroyed.
class Operator : public ::testing::Test {
 protected:
  // The state is built in a store in memory and written as one snapshot. The store and the
  // database connection both end with this method, before a test starts a service on the file.
  void SetUp() override {
    store::StoreOptions options;
    // With the store's own seeding off, counts such as exactly one open report rest on what `seed`
    // adds.
    options.seed = false;
    store::TovekStore s(std::move(options));
    seeded_ = seed(s);
    persistence::SqliteDatabase db(dbPath());
    db.ensureTable();
    db.write(s.compactSnapshotText(), s.now());
  }
  std::string dbPath() const { return (dir_.path() / "tovek.db").string(); }
  // Every call names the same database file, so a service started later in a test continues with
  // the state its predecessor left.
  Env env() const {
    return {{"TOVEK_DATABASE", "sqlite:" + dbPath()},
            {"TOVEK_OPERATOR_LISTEN", "127.0.0.1:0"},
            {"TOVEK_OPERATOR_TOKEN", kToken}};
  }
  TempDir dir_{"tovek-operator"};
  Seeded seeded_;
};

}  // namespace

TEST_F(Operator, IsOffWithoutItsTokenOrListener) {
  Env noToken = env();
  // An empty value counts as not set, and the service still starts. It only leaves the operator
  // interface out and says so in its log.
  noToken["TOVEK_OPERATOR_TOKEN"] = "";
  ServiceProcess withoutToken(noToken);
  EXPECT_EQ(operatorUrl(withoutToken), "");
  EXPECT_NE(withoutToken.output().find("TOVEK_OPERATOR_TOKEN is not set"), std::string::npos);
  Env noListener = env();
  noListener["TOVEK_OPERATOR_LISTEN"] = "";
  ServiceProcess withoutListener(noListener);
  EXPECT_EQ(operatorUrl(withoutListener), "");
  // The token is configured here although nothing uses it, and it must stay out of the output even
  // then.
  EXPECT_EQ(withoutListener.output().find(kToken), std::string::npos);
}

TEST_F(Operator, RefusesEveryRequestWithoutTheExactToken) {
  ServiceProcess service(env());
  // Without an address the requests below would have no host to go to, so the test stops here and
  // shows the output.
  ASSERT_NE(operatorUrl(service), "") << service.output();
  const std::string token = kToken;
  // In order: no header, the scheme alone, the token one character short, one character long,
  // under another scheme, without a scheme, and finally with a lower-case scheme and extra spaces.
  for (const std::string& header :
       {std::string(), std::string("Bearer"), "Bearer " + token.substr(0, token.size() - 1),
        "Bearer " + token + "x", "Basic " + token, token, "bearer  " + token + " "}) {
    EXPECT_EQ(op(service, "GET", "/admin/audit", nullptr, header).status, 401) << header;
    // The player exists and a reason is given, so only the header can be the cause of the refusal.
    EXPECT_EQ(op(service, "POST", "/admin/players/" + seeded_.mallory + "/ban",
                 json::object{{"reason", "x"}}, header)
                  .status,
              401)
        << header;
  }
  EXPECT_EQ(read(service, "/admin/audit").status, 200);
  EXPECT_EQ(read(service, "/admin/audit").json().as_array().size(), 0u);  // nothing was done
  EXPECT_EQ(service.output().find(kToken), std::string::npos);
}

TEST_F(Operator, EachActionTakesEffectAndIsAudited) {
  // Held by pointer because the restart further down replaces the process in the middle of the
  // test. `api` is the first process's address and is used only before that.
  auto service = std::make_unique<ServiceProcess>(env());
  const std::string api = service->base_url();
  const auto& m = seeded_.mallory;

  // Look-ups by id, e-mail and name (any case; a name also as a prefix).
  for (const std::string& query : {m, std::string("mallory@example.org"), std::string("MALLORY"),
                                   std::string("mal")}) {
    const auto found = read(*service, "/admin/players?query=" + query);
    ASSERT_EQ(found.status, 200) << found.body;
    ASSERT_EQ(found.json().as_array().size(), 1u) << query;
    EXPECT_EQ(found.json().as_array()[0].at("id").as_string(), m);
    // Seeding gave Mallory a password hash, so its absence shows that the look-up withholds it.
    EXPECT_EQ(found.body.find("passwordHash"), std::string::npos);
  }

  // A reason is required; a refused action leaves no trace.
  EXPECT_EQ(errorOf(act(*service, "/admin/players/" + m + "/ban", {})), "A reason is required.");
  // The trail compared further down has no entry for this or any other refused action of the test.
  EXPECT_EQ(errorOf(act(*service, "/admin/players/nobody/ban", {{"reason", "x"}})), "Unknown user.");

  // Mute: chat refused until the time, with the time in the message.
  const auto message = http_json("POST", api + "/chat/threads/thread_global/messages",
                                 json::object{{"body", "buy cheap crowns"}}, seeded_.moderatedToken);
  ASSERT_EQ(message.status, 200) << message.body;
  // The message has to be sent before the mute, since afterwards Mallory can no longer write; its
  // id is kept for the removal.
  const std::string messageId(message.json().at("id").as_string());
  ASSERT_EQ(act(*service, "/admin/players/" + m + "/mute",
                {{"until", "2999-01-01T00:00:00Z"}, {"reason", "spam"}})
                .status,
            200);
  const auto muted = http_json("POST", api + "/chat/threads/thread_global/messages",
                               json::object{{"body", "again"}}, seeded_.moderatedToken);
  // The time comes back in normal form with milliseconds, not as the text that was sent.
  EXPECT_EQ(errorOf(muted), "You are muted in chat until 2999-01-01T00:00:00.000Z.");
  EXPECT_EQ(errorOf(act(*service, "/admin/players/" + m + "/mute",
                        {{"until", "2000-01-01T00:00:00Z"}, {"reason", "spam"}})),
            "A mute needs a time in the future.");

  // Remove a message: gone from the thread.
  ASSERT_EQ(act(*service, "/admin/chat/messages/" + messageId + "/remove", {{"reason", "spam"}})
                .status,
            200);
  // Read with Bob's session, so the check covers what another player sees, not just the author.
  const auto thread = http_json("GET", api + "/chat/threads/thread_global/messages", nullptr,
                                seeded_.bobToken);
  EXPECT_EQ(thread.body.find(messageId), std::string::npos) << thread.body;

  // Close a lobby: completed for everyone, and no longer in the lobby list.
  EXPECT_NE(http_json("GET", api + "/lobbies").body.find(seeded_.lobbyId), std::string::npos);
  ASSERT_EQ(act(*service, "/admin/lobbies/" + seeded_.lobbyId + "/close", {{"reason", "abuse"}})
                .status,
            200);
  // Closing does not delete the lobby: it can still be read by its id and only drops out of the
  // list.
  EXPECT_EQ(http_json("GET", api + "/lobbies/" + seeded_.lobbyId).json().at("status"), "completed");
  EXPECT_EQ(http_json("GET", api + "/lobbies").body.find(seeded_.lobbyId), std::string::npos);

  // Crowns: granted, taken, never below zero.
  auto crowns = [&] {
    return read(*service, "/admin/players?query=" + m).json().as_array()[0].at("crowns").as_int64();
  };
  // The starting balance is read rather than assumed, and the checks are relative to it: +100
  // gives start + 100, taking start + 101 is one too many and changes nothing, and -40 leaves
  // start + 60.
  const std::int64_t start = crowns();
  ASSERT_EQ(act(*service, "/admin/players/" + m + "/crowns", {{"amount", 100}, {"reason", "refund"}})
                .status,
            200);
  EXPECT_EQ(crowns(), start + 100);
  EXPECT_EQ(errorOf(act(*service, "/admin/players/" + m + "/crowns",
                        {{"amount", -(start + 101)}, {"reason", "chargeback"}})),
            "The wallet holds only " + std::to_string(start + 100) + " crowns.");
  ASSERT_EQ(act(*service, "/admin/players/" + m + "/crowns", {{"amount", -40}, {"reason", "chargeback"}})
                .status,
            200);
  EXPECT_EQ(crowns(), start + 60);

  // Reports: listed while open, resolved once.
  EXPECT_EQ(read(*service, "/admin/reports").json().as_array().size(), 1u);
  ASSERT_EQ(act(*service, "/admin/reports/" + seeded_.reportId + "/resolve",
                {{"resolution", "banned"}, {"reason", "confirmed spam"}})
                .status,
            200);
  // Without a status the list holds open reports only; resolved ones have to be asked for.
  EXPECT_EQ(read(*service, "/admin/reports").json().as_array().size(), 0u);
  EXPECT_EQ(read(*service, "/admin/reports?status=resolved").json().as_array()[0].at("resolvedBy"),
            "alice");
  EXPECT_EQ(errorOf(act(*service, "/admin/reports/" + seeded_.reportId + "/resolve",
                        {{"resolution", "again"}, {"reason", "x"}})),
            "The report is resolved already.");

  // Ban: the session ends, sign-in is refused with a clear message; unban lets them in again.
  ASSERT_EQ(act(*service, "/admin/players/" + m + "/ban", {{"reason", "cheating"}}).status, 200);
  // This session worked for chat earlier in the test, so the 401 comes from the ban.
  EXPECT_EQ(http_json("GET", api + "/me/profile", nullptr, seeded_.moderatedToken).status, 401);
  // The same correct credentials are used before and after the unban, so the two different answers
  // depend on the ban alone.
  const json::object login{{"email", "mallory@example.org"}, {"password", kPassword}};
  EXPECT_EQ(errorOf(http_json("POST", api + "/auth/email/login", login)),
            "This account is banned. Contact support if you think this is a mistake.");
  ASSERT_EQ(act(*service, "/admin/players/" + m + "/unban", {{"reason", "appeal"}}).status, 200);
  EXPECT_EQ(http_json("POST", api + "/auth/email/login", login).status, 200);

  // The trail, newest first, survives a restart.
  const std::vector<std::string> expected = {"unban",      "ban",        "resolveReport",
                                             "takeCrowns", "grantCrowns", "closeLobby",
                                             "removeChatMessage", "mute"};
  // The first pass reads the trail from the process that wrote it, the second from a new process
  // on the same database. Look-ups and lists leave no records, and the sign of the amount decides
  // between "grantCrowns" and "takeCrowns".
  for (int pass = 0; pass < 2; ++pass) {
    const auto trail = read(*service, "/admin/audit");
    ASSERT_EQ(trail.status, 200) << trail.body;
    const json::value parsed = trail.json();
    const auto& records = parsed.as_array();
    ASSERT_EQ(records.size(), expected.size()) << trail.body;
    for (std::size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(records[i].at("action").as_string(), expected[i]);
      EXPECT_EQ(records[i].at("operator"), "alice");
      EXPECT_FALSE(records[i].at("reason").as_string().empty());
      EXPECT_TRUE(records[i].at("at").is_string());
    }
    // Newest first, record 0 is the unban and record 1 the ban. It ended one session, the seeded
    // one.
    EXPECT_EQ(records[1].at("details").at("sessionsEnded"), 1);
    EXPECT_EQ(trail.body.find("buy cheap crowns"), std::string::npos);  // not what it said
    if (pass == 0) {
      // The old process must be stopped first: the assignment below starts the new one before it
      // destroys the old, and both would otherwise have the database open together.
      ASSERT_EQ(service->stop(), 0);
      service = std::make_unique<ServiceProcess>(env());
    }
  }

  // The command line: the same interface, the token from the environment.
  const Env adminEnv = {{"TOVEK_OPERATOR_TOKEN", kToken}};
  std::string out;
  EXPECT_EQ(runAdmin("--url " + operatorUrl(*service) + " --operator carol lookup Bob", adminEnv, out), 0)
      << out;
  EXPECT_NE(out.find(seeded_.bob), std::string::npos) << out;
  // The words after the amount together form the reason, which the audit check below finds again
  // as "support case 12".
  EXPECT_EQ(runAdmin("--url " + operatorUrl(*service) + " --operator carol crowns " + seeded_.bob +
                         " 25 support case 12",
                     adminEnv, out),
            0)
      << out;
  // No operator is named on this command, so "carol" in the output can only come from the stored
  // record. `runAdmin` clears `out` on each call, so each check sees just the latest command.
  EXPECT_EQ(runAdmin("--url " + operatorUrl(*service) + " audit 1", adminEnv, out), 0) << out;
  EXPECT_NE(out.find("\"operator\":\"carol\""), std::string::npos) << out;
  EXPECT_NE(out.find("support case 12"), std::string::npos) << out;
  // Bob was never banned, so the service refuses and the command turns that into exit code 1 with
  // the service's message.
  EXPECT_EQ(runAdmin("--url " + operatorUrl(*service) + " unban " + seeded_.bob + " why", adminEnv, out),
            1);
  EXPECT_NE(out.find("This player is not banned."), std::string::npos) << out;
  EXPECT_EQ(runAdmin("--url " + operatorUrl(*service) + " audit",
                     {{"TOVEK_OPERATOR_TOKEN", "wrong"}}, out),
            1);
  EXPECT_NE(out.find("Missing or invalid operator token."), std::string::npos) << out;
  EXPECT_EQ(out.find(kToken), std::string::npos);
}

TEST(OperatorInstances, ActionsOnOneInstanceHoldOnTheOtherAtOnce) {
  if (!PgServer::unavailable().empty()) GTEST_SKIP() << PgServer::unavailable();
  PgServer server;
  const std::string url = server.url(server.freshDatabase());
  // Declared outside the block so that the ids outlive the store and its connection, both of which
  // are gone before the two instances start.
  Seeded seeded;
  {
    store::StoreOptions options;
    options.seed = false;
    store::TovekStore s(std::move(options));
    seeded = seed(s);
    persistence::PostgresDatabase db(url);
    db.write(s.compactSnapshotText(), s.now());
  }
  const Env env = {{"TOVEK_DATABASE", url},
                   {"TOVEK_OPERATOR_LISTEN", "127.0.0.1:0"},
                   {"TOVEK_OPERATOR_TOKEN", kToken}};
  ServiceProcess a(env);
  ServiceProcess b(env);
  // Banned on A: the session is refused on B at once, and so is a log in there.
  ASSERT_EQ(act(a, "/admin/players/" + seeded.mallory + "/ban", {{"reason", "cheating"}}).status, 200);
  // There is no waiting or retrying between the ban on A and this request, so B may not answer
  // from an outdated copy of the session.
  EXPECT_EQ(http_json("GET", b.base_url() + "/me/profile", nullptr, seeded.moderatedToken).status, 401);
  EXPECT_EQ(errorOf(http_json("POST", b.base_url() + "/auth/email/login",
                              json::object{{"email", "mallory@example.org"}, {"password", kPassword}})),
            "This account is banned. Contact support if you think this is a mistake.");
  // Crowns taken on both at once never go below zero: one of the two is refused.
  const std::int64_t crowns =
      read(b, "/admin/players?query=" + seeded.bob).json().as_array()[0].at("crowns").as_int64();
  // Each request takes the whole balance, so either one alone is valid. With 50 crowns, the first
  // leaves 0 and the second must be refused; with a balance of 0 the race would prove nothing.
  ASSERT_GT(crowns, 0);
  HttpResult first, second;
  std::thread other([&] {
    second = act(b, "/admin/players/" + seeded.bob + "/crowns", {{"amount", -crowns}, {"reason", "b"}});
  });
  first = act(a, "/admin/players/" + seeded.bob + "/crowns", {{"amount", -crowns}, {"reason", "a"}});
  // `second` is written by the other thread and may be read only after the join.
  other.join();
  EXPECT_EQ((first.status == 200) + (second.status == 200), 1) << first.body << second.body;
  // The trail read on either instance holds both instances' actions at once.
  for (const ServiceProcess* s : {&a, &b}) {
    const auto trail = read(*s, "/admin/audit").json().as_array();
    // One ban and the one withdrawal that succeeded; the refused one leaves no record on either
    // instance.
    ASSERT_EQ(trail.size(), 2u);
    EXPECT_EQ(trail[1].at("action"), "ban");
    EXPECT_EQ(trail[0].at("action"), "takeCrowns");
  }
  EXPECT_EQ(a.stop(), 0);
  EXPECT_EQ(b.stop(), 0);
}
