// The service under an unlucky or hostile load, over real HTTP: a slow e-mail API and many wrong
// log ins must not hold up other clients, guessing is limited, the access log hides secrets, and a
// database that cannot be written refuses writes without losing answered ones.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <regex>
#include <thread>

#include "domain/errors.h"
#include "http/server.h"
#include "support/http_client.h"
#include "support/service_process.h"
#include "support/state_files.h"

using namespace tovek::testing;
namespace json = boost::json;

namespace {

// Each test talks to a freshly started service process whose mail, Steam and Stripe addresses all
// point at one in-process HTTP server owned by the fixture. To prove that a slow call blocks
// nobody, a test makes that server keep its replies, sends a request from another thread, waits
// until the server has received the resulting call, and then expects an unrelated request to be
// answered while the first is still open. The same server records request bodies, from which the
// tests read mailed codes. Calling start again replaces the process, while the fake server and its
// port stay.
constexpr const char* kMailKey = "hardening-mail-key";
// An upper bound for waits that normally end early, so only a failing run takes this long.
constexpr auto kGenerous = std::chrono::seconds(30);

// A stand-in for the outside services (e-mail API, Steam, Stripe) that answers every call with
// the same small JSON and can hold its answers until the test lets them go.
class HeldService {
 public:
  // Port 0 lets the system pick a free port, which listen() returns. Listening comes before the
  // thread starts, so base_url() is valid as soon as the object exists.
  HeldService()
      : server_(tovek::http::ServerOptions{.port = 0},
                [this](tovek::http::HttpRequest req, tovek::http::Reply reply) {
                  std::lock_guard lock(mutex_);
                  bodies_.push_back(req.body);
                  if (holding_) {
                    // Keeping the reply object leaves the caller's request open until release()
                    // answers it.
                    held_.push_back(std::move(reply));
                  } else {
                    reply(accepted());
                  }
                  changed_.notify_all();
                }) {
    port_ = server_.listen();
    thread_ = std::thread([this] { server_.run(); });
  }
  // Held replies are answered first, then the server is stopped so that run() returns and the join
  // can finish. Destroying a thread that is still joinable would end the test program.
  ~HeldService() {
    release();
    server_.stop();
    thread_.join();
  }

  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  void hold() {
    std::lock_guard lock(mutex_);
    holding_ = true;
  }
  // Answers from the calling thread, including replies whose caller has already given up. Emptying
  // the list matters for reuse: the next hold() starts from zero, so wait_held(1) cannot be
  // satisfied by an earlier call.
  void release() {
    std::lock_guard lock(mutex_);
    holding_ = false;
    for (auto& reply : held_) reply(accepted());
    held_.clear();
  }
  // Waits until `n` answers are held.
  bool wait_held(std::size_t n) {
    // The condition is checked before sleeping, so a call that arrived before this wait counts
    // too. The result is false if fewer than n replies are held when the time runs out.
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kGenerous, [&] { return held_.size() >= n; });
  }
  // Takes the first six digits in a row from the newest body of any outside call, so read it right
  // after the registration that sent the code. Without a body or a match the result is empty.
  std::string latest_code() {
    std::lock_guard lock(mutex_);
    std::smatch match;
    if (bodies_.empty() || !std::regex_search(bodies_.back(), match, std::regex("[0-9]{6}"))) {
      return "";
    }
    return match.str();
  }

 private:
  // One answer serves all three services: mail takes it as sent, while the Steam and Stripe routes
  // find nothing they can use in it and report their own failure.
  static tovek::http::HttpResponse accepted() {
    tovek::http::HttpResponse r;
    r.headers.emplace_back("content-type", "application/json");
    r.body = R"({"id":"sent"})";
    return r;
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  bool holding_ = false;
  std::vector<tovek::http::Reply> held_;
  std::vector<std::string> bodies_;
  // Declared after the mutex, lists and flag that its handler uses, so these are built before it
  // and destroyed after it.
  tovek::http::Server server_;
  unsigned short port_ = 0;
  std::thread thread_;
};

// mail_ is declared before service_, so its port is known when the process is configured and it
// outlives that process.
class HardeningApi : public ::testing::Test {
 protected:
  void SetUp() override { start(); }

  // emplace keeps an existing key, so settings passed in by a test win over these defaults.
  void start(std::map<std::string, std::string> env = {}) {
    env.emplace("RESEND_API_KEY", kMailKey);
    env.emplace("TOVEK_RESEND_API_URL", mail_.base_url());
    env.emplace("TOVEK_STEAM_OPENID_URL", mail_.base_url() + "/openid/login");
    env.emplace("STRIPE_SECRET_KEY", "sk_test_hardening");
    env.emplace("TOVEK_STRIPE_API_URL", mail_.base_url());
    // The old process object goes first; a plain assignment would build the new one while the old
    // still existed, with both on the same database when a test restarts with the same settings.
    service_.reset();
    service_ = std::make_unique<ServiceProcess>(env);
  }

  // Sends no session token, so a route that needs a log in must be called through http_json
  // directly. The base address is read on each call and so follows a restart.
  HttpResult call(const std::string& method, const std::string& path,
                  const json::value& body = nullptr) {
    return http_json(method, service_->base_url() + "/api" + path, body);
  }
  HttpResult registerEmail(const std::string& email, const std::string& password = "abcdefg1") {
    return call("POST", "/auth/email/register",
                json::object{{"email", email}, {"displayName", "Player"}, {"password", password}});
  }
  HttpResult logIn(const std::string& email, const std::string& password) {
    return call("POST", "/auth/email/login",
                json::object{{"email", email}, {"password", password}});
  }
  // Expects a JSON body, since parsing throws on anything else. Without an error field the whole
  // body is returned behind a marker, so a failed comparison shows what came instead.
  static std::string error(const HttpResult& r) {
    auto v = json::parse(r.body);
    return v.is_object() && v.as_object().contains("error") ? std::string(v.at("error").as_string())
                                                            : "(no error) " + r.body;
  }

  HeldService mail_;
  std::unique_ptr<ServiceProcess> service_;
};

}  // namespace

TEST_F(HardeningApi, ASlowEmailApiHoldsUpNoOneElse) {
  mail_.hold();
  auto registration =
      std::async(std::launch::async, [&] { return registerEmail("slow@example.org"); });
  // Only once the mail call is held is the registration known to be waiting; a health request sent
  // earlier would prove nothing.
  ASSERT_TRUE(mail_.wait_held(1)) << "the e-mail API was never called";

  // The registration waits on the e-mail API; other clients are answered meanwhile.
  auto health = std::async(std::launch::async, [&] { return call("GET", "/health"); });
  ASSERT_EQ(health.wait_for(kGenerous), std::future_status::ready)
      << "health was held up by the registration";
  EXPECT_EQ(health.get().status, 200);
  // A zero wait only polls: the registration must still be open after health was answered, or the
  // two never overlapped.
  EXPECT_EQ(registration.wait_for(std::chrono::seconds(0)), std::future_status::timeout);

  // The e-mail API never answers: the call times out and reads as the route's failure, and the
  // failed registration left nothing behind.
  auto failed = registration.get();
  EXPECT_EQ(failed.status, 400);
  EXPECT_EQ(error(failed), "Could not send verification email.");
  // Needed before the second registration below, whose mail call would otherwise be held as well.
  mail_.release();
  EXPECT_EQ(error(logIn("slow@example.org", "abcdefg1")), "Invalid email or password.");
  EXPECT_EQ(registerEmail("slow@example.org").status, 200);
}

TEST_F(HardeningApi, SlowSteamAndStripeHoldUpNoOneElse) {
  auto reg = registerEmail("buyer@example.org");
  ASSERT_EQ(reg.status, 200) << reg.body;
  auto session = call("POST", "/auth/email/confirm",
                      json::object{{"verificationId", reg.json().at("verificationId")},
                                   {"code", mail_.latest_code()}});
  ASSERT_EQ(session.status, 200) << session.body;
  const std::string token(session.json().at("token").as_string());

  struct Case {
    std::function<HttpResult()> send;
    const char* failure;  // what the stand-in's answer reads as
  };
  const std::string base = service_->base_url() + "/api";
  for (const auto& c : {
           Case{[&] {
                  // An assertion complete enough to be worth asking the provider about.
                  const std::string id = "https%3A%2F%2Fsteamcommunity.com%2Fopenid%2Fid%2F7656119";
                  // The endpoint named in the assertion is the same address that start() gave the
                  // service as its Steam provider.
                  return http_request(
                      "GET", base +
                                 "/auth/steam/callback?state=steam_x&openid.mode=id_res"
                                 "&openid.sig=valid&openid.op_endpoint=" +
                                 url_encode(mail_.base_url() + "/openid/login") +
                                 "&openid.claimed_id=" + id + "&openid.identity=" + id +
                                 "&openid.return_to=x&openid.response_nonce=n&openid.assoc_handle=h"
                                 "&openid.signed=op_endpoint%2Cclaimed_id%2Cidentity%2Creturn_to%2C"
                                 "response_nonce%2Cassoc_handle");
                },
                "Steam sign-in could not be verified."},
           Case{[&] {
                  return http_json("POST", base + "/store/crowns/checkout",
                                   json::object{{"packId", "crowns_1200"}}, token);
                },
                "Could not create Stripe checkout session."},
       }) {
    mail_.hold();
    auto pending = std::async(std::launch::async, c.send);
    ASSERT_TRUE(mail_.wait_held(1)) << c.failure;
    auto health = std::async(std::launch::async, [&] { return call("GET", "/health"); });
    ASSERT_EQ(health.wait_for(kGenerous), std::future_status::ready) << c.failure;
    EXPECT_EQ(health.get().status, 200);
    EXPECT_EQ(pending.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    // Released while the request is still open, so the failure comes from the content of the
    // answer and not from a timeout as in the mail test.
    mail_.release();
    auto answer = pending.get();
    EXPECT_EQ(answer.status, 400);
    // Searched as plain text, so the check does not depend on the body being JSON.
    EXPECT_NE(answer.body.find(c.failure), std::string::npos) << answer.body;
  }
}

TEST_F(HardeningApi, WrongLogInsHoldUpNoOneElseAndAreThrottled) {
  const int kAccounts = 4;
  const int kPerAccount = 5;
  for (int a = 0; a < kAccounts; ++a) {
    auto r = registerEmail("target" + std::to_string(a) + "@example.org");
    ASSERT_EQ(r.status, 200) << r.body;
  }
  // Every attempt needs a password hash to be checked.
  std::atomic<int> answered{0};
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::future<HttpResult>> attempts;
  // Attempt i goes to account i % 4, so target0 gets attempts 0, 4, 8, 12 and 16. All twenty must
  // be answered 400 below, so raising either constant may run into the throttle and break that.
  for (int i = 0; i < kAccounts * kPerAccount; ++i) {
    attempts.push_back(std::async(std::launch::async, [&, i] {
      auto r = logIn("target" + std::to_string(i % kAccounts) + "@example.org", "wrong-password");
      ++answered;
      changed.notify_all();
      return r;
    }));
  }
  {
    std::unique_lock lock(mutex);
    // Waiting for the first answer makes sure the log ins are being worked on when health is
    // asked.
    ASSERT_TRUE(changed.wait_for(lock, kGenerous, [&] { return answered > 0; }));
  }
  auto health = call("GET", "/health");
  // Copied at once because the counter keeps rising. A value below 20 means at least one log in
  // was still unanswered when health came back.
  const int answeredAtHealth = answered;
  EXPECT_EQ(health.status, 200);
  EXPECT_LT(answeredAtHealth, kAccounts * kPerAccount) << "health waited for every log in";
  for (auto& attempt : attempts) {
    auto r = attempt.get();
    EXPECT_EQ(r.status, 400) << r.body;
    EXPECT_EQ(error(r), "Invalid email or password.");
  }

  // Past the free failures the account (and this address) must wait, whatever the password, and
  // each further failure makes the wait longer. (Wrong guesses go on until the wait is over a
  // second, so that the next request surely falls inside it.)
  const std::regex message("Too many failed log ins\\. Try again in ([0-9]+) seconds?\\.");
  int throttled = 0;
  int waitSeconds = 0;
  // A reported wait of 1 second sets waitSeconds to 1 and the loop goes on; 2 or more ends it
  // without another sleep. The cap of 200 stops a service that never throttles from looping
  // forever.
  for (int i = 0; i < 200 && waitSeconds < 2; ++i) {
    auto r = logIn("target0@example.org", "wrong-password");
    if (r.status == 429) {
      ++throttled;
      std::smatch m;
      const std::string text = error(r);
      ASSERT_TRUE(std::regex_match(text, m, message)) << text;
      waitSeconds = std::stoi(m[1]);
      EXPECT_EQ(r.headers["retry-after"], m[1].str());
    } else {
      EXPECT_EQ(error(r), "Invalid email or password.");
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (waitSeconds < 2) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_GT(throttled, 0);
  ASSERT_GE(waitSeconds, 2);
  auto right = logIn("target0@example.org", "abcdefg1");
  EXPECT_EQ(right.status, 429) << right.body;
}

TEST_F(HardeningApi, WrongCodesSpendTheVerification) {
  auto reg = registerEmail("codes@example.org");
  ASSERT_EQ(reg.status, 200) << reg.body;
  const auto id = reg.json().at("verificationId");
  const std::string code = mail_.latest_code();
  ASSERT_EQ(code.size(), 6u);
  // The wrong code must differ from the real one even if that happens to be 123456.
  const std::string wrong = code == "123456" ? "654321" : "123456";
  auto confirm = [&](const std::string& c) {
    return call("POST", "/auth/email/confirm", json::object{{"verificationId", id}, {"code", c}});
  };
  // Four wrong codes get the plain message and the fifth spends the verification, after which even
  // the right code is refused.
  for (int i = 1; i <= 4; ++i) EXPECT_EQ(error(confirm(wrong)), "Invalid email verification code.");
  EXPECT_EQ(error(confirm(wrong)), "Too many wrong codes. Ask for a new verification code.");
  auto right = confirm(code);
  EXPECT_EQ(right.status, 400);
  EXPECT_EQ(error(right), "Too many wrong codes. Ask for a new verification code.");

  // A new code works.
  reg = registerEmail("codes@example.org");
  ASSERT_EQ(reg.status, 200) << reg.body;
  // Written out because confirm still holds the first, spent verification id.
  auto ok = call("POST", "/auth/email/confirm",
                 json::object{{"verificationId", reg.json().at("verificationId")},
                              {"code", mail_.latest_code()}});
  EXPECT_EQ(ok.status, 200) << ok.body;
}

TEST_F(HardeningApi, AccessLogHidesTheSteamAttemptId) {
  auto started = call("POST", "/auth/steam/start");
  ASSERT_EQ(started.status, 200) << started.body;
  const std::string attempt(started.json().at("attemptId").as_string());
  EXPECT_EQ(call("GET", "/auth/steam/poll/" + attempt).status, 200);
  // The unknown id contains the real one, so the search of the log below covers the failed request
  // too.
  EXPECT_EQ(call("GET", "/auth/steam/poll/" + attempt + "x").status, 404);
  // Stopping first means the output is complete when it is read.
  EXPECT_EQ(service_->stop(), 0);
  const std::string log = service_->output();
  EXPECT_EQ(log.find(attempt), std::string::npos) << log;
  EXPECT_NE(log.find(R"("path":"/api/auth/steam/poll/[hidden]","status":200)"), std::string::npos)
      << log;
  EXPECT_NE(log.find(R"("path":"/api/auth/steam/poll/[hidden]","status":404)"), std::string::npos)
      << log;
}

TEST_F(HardeningApi, AFullDiskRefusesWritesAndRecovers) {
  TempDir dir("tovek-full-disk");
  const std::map<std::string, std::string> env{{"TOVEK_DATABASE", "sqlite:" + dir.file("t.db")}};
  start(env);
  auto attempt = [&] {
    auto r = call("POST", "/auth/steam/start");
    return r.status == 200 ? std::string(r.json().at("attemptId").as_string()) : "";
  };
  auto pending = [&](const std::string& id) {
    auto r = call("GET", "/auth/steam/poll/" + id);
    return r.status == 200 && r.json().at("status") == "pending";
  };
  // Changes the running process from outside. The current limits are read first so that only the
  // soft one changes; the hard limit stays, which is what allows the soft one to be raised again
  // later.
  auto setFileLimit = [&](rlim_t soft) {
    rlimit limit{};
    ASSERT_EQ(prlimit(service_->pid(), RLIMIT_FSIZE, nullptr, &limit), 0);
    limit.rlim_cur = soft;
    ASSERT_EQ(prlimit(service_->pid(), RLIMIT_FSIZE, &limit, nullptr), 0);
  };
  const std::string before = attempt();
  ASSERT_FALSE(before.empty());

  // No file of the service may grow past 4 KiB: the database cannot take a commit.
  setFileLimit(4096);
  for (int i = 0; i < 3; ++i) {
    auto refused = call("POST", "/auth/steam/start");
    EXPECT_EQ(refused.status, 503) << refused.body;
    EXPECT_EQ(error(refused), tovek::kUnavailableMessage);
    // A refused write must not hand out an id that was never stored.
    EXPECT_EQ(refused.body.find("attemptId"), std::string::npos);
  }
  EXPECT_TRUE(pending(before));  // reads go on
  EXPECT_EQ(call("GET", "/health").status, 200);

  // Space is back: writes work again without a restart.
  setFileLimit(RLIM_INFINITY);
  const std::string after = attempt();
  ASSERT_FALSE(after.empty());
  EXPECT_TRUE(pending(after));

  // Everything answered is stored.
  EXPECT_EQ(service_->stop(), 0);
  // The new process has nothing in memory, so both attempts can only come from the database file,
  // which lives in the test's own directory.
  start(env);
  EXPECT_TRUE(pending(before));
  EXPECT_TRUE(pending(after));
}
