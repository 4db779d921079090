// Abuse limits: the buckets themselves with a settable clock, and each limited route over real
// HTTP, where one account (or one recipient) past its burst is answered 429 with Retry-After while
// another account goes on.
#include <gtest/gtest.h>

#include "http/abuse_limits.h"
#include "seeded_service.h"
#include "support/account_standins.h"

using namespace tovek::testing;
using tovek::http::AbuseAction;
using tovek::http::AbuseLimits;
using tovek::http::limitsFor;
namespace json = boost::json;

namespace {

TEST(AbuseLimits, BucketsAdmitABurstThenRefillAtTheirPaceAndKeysAreApart) {
  for (AbuseAction action :
       {AbuseAction::VerificationEmail, AbuseAction::Registration, AbuseAction::ChatMessage,
        AbuseAction::Lobby, AbuseAction::FriendRequest}) {
    SCOPED_TRACE(static_cast<int>(action));
    const auto limits = limitsFor(action);
    AbuseLimits buckets;
    std::int64_t now = 1'000'000;
    // The account's bucket (or the address's, where accounts are not counted) runs out first.
    const bool byAccount = limits.perAccount.burst > 0;
    const auto& bucket = byAccount ? limits.perAccount : limits.perAddress;
    const std::string account = byAccount ? "usr_a" : "";
    for (int i = 0; i < bucket.burst; ++i) {
      ASSERT_FALSE(buckets.take(action, account, "10.0.0.1", now)) << i;
    }
    const auto wait = buckets.take(action, account, "10.0.0.1", now);
    ASSERT_TRUE(wait);
    EXPECT_GT(*wait, 0);
    EXPECT_LE(*wait, bucket.refillMs + 1);
    // Another account from another address is not held up.
    EXPECT_FALSE(buckets.take(action, byAccount ? "usr_b" : "", "10.0.0.2", now));
    // A use given back is there again; then, one refill later, one more.
    buckets.giveBack(action, account, "10.0.0.1");
    EXPECT_FALSE(buckets.take(action, account, "10.0.0.1", now));
    EXPECT_TRUE(buckets.take(action, account, "10.0.0.1", now));
    now += *wait;
    EXPECT_FALSE(buckets.take(action, account, "10.0.0.1", now));
    EXPECT_TRUE(buckets.take(action, account, "10.0.0.1", now));
  }
  EXPECT_EQ(tovek::http::tooManyMessage(AbuseAction::ChatMessage, 1500),
            "Too many chat messages. Try again in 2 seconds.");
}

// A limit that a real player never meets: well past what one plays at, each route answers 429
// with the reason and when to try again; nothing of the refused request is stored.
TEST(ApiAbuseLimits, EachLimitedRouteRefusesPastItsBurst) {
  SeededService s({"Spammer", "Bystander", "Target"});
  const std::string spam = s[0].token;
  struct Case {
    const char* name;
    AbuseAction action;
    std::function<HttpResult(int)> send;
  };
  const std::string lobbyBody =
      R"({"name":"Spam room","size":1,"mapId":"forest-basin","privacy":"public"})";
  const std::vector<Case> cases = {
      {"chat", AbuseAction::ChatMessage,
       [&](int i) {
         return s.call("POST", "/chat/threads/thread_global/messages",
                       json::object{{"body", "spam " + std::to_string(i)}}, spam);
       }},
      {"lobbies", AbuseAction::Lobby,
       [&](int) { return s.raw("POST", "/lobbies", lobbyBody, spam); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int burst = limitsFor(c.action).perAccount.burst;
    for (int i = 0; i < burst; ++i) ASSERT_EQ(c.send(i).status, 200) << i;
    const auto refused = c.send(burst);
    EXPECT_EQ(refused.status, 429);
    EXPECT_TRUE(errorOf(refused).starts_with("Too many ")) << refused.body;
    EXPECT_GE(std::stoi(refused.headers.at("retry-after")), 1);
  }
  // Friend requests: a refused request (no such user) uses nothing up.
  const int friends = limitsFor(AbuseAction::FriendRequest).perAccount.burst;
  for (int i = 0; i < friends + 5; ++i) {
    EXPECT_EQ(s.call("POST", "/friends", json::object{{"addresseeId", "usr_nobody"}}, spam).status,
              404);
  }
  for (int i = 0; i < friends; ++i) {
    // Asking the same player again answers the same request; each still counts as a use.
    ASSERT_EQ(s.call("POST", "/friends", json::object{{"addresseeId", s[2].id}}, spam).status, 200)
        << i;
  }
  const auto refused = s.call("POST", "/friends", json::object{{"addresseeId", s[2].id}}, spam);
  EXPECT_EQ(refused.status, 429);
  EXPECT_EQ(errorOf(refused).substr(0, 34), "Too many friend requests. Try agai");

  // Another player is not held up, and the global chat holds only what was admitted.
  EXPECT_EQ(s.call("POST", "/chat/threads/thread_global/messages", json::object{{"body", "hi"}},
                   s[1].token)
                .status,
            200);
  const json::value messages =
      s.call("GET", "/chat/threads/thread_global/messages?limit=250", nullptr, s[1].token).json();
  EXPECT_EQ(messages.as_array().size(),
            static_cast<std::size_t>(limitsFor(AbuseAction::ChatMessage).perAccount.burst) + 1);
}

TEST(ApiAbuseLimits, VerificationMailsAndRegistrationsAreLimited) {
  MailStandinProcess mail("abuse-mail-key");
  SeededService s({"Someone"}, {{"RESEND_API_KEY", "abuse-mail-key"},
                                {"TOVEK_RESEND_API_URL", mail.base_url()}});
  auto registerAs = [&](const std::string& email) {
    return s.call(
        "POST", "/auth/email/register",
        json::object{{"email", email}, {"displayName", "Victim"}, {"password", "abcdefg1"}});
  };
  // One mailbox: a few codes, then no more for a while (its address written any way).
  const int perRecipient = limitsFor(AbuseAction::VerificationEmail).perAccount.burst;
  for (int sent = 0; sent < perRecipient; ++sent) {
    ASSERT_EQ(registerAs(sent % 2 ? "victim@example.org" : "VICTIM@example.org").status, 200)
        << sent;
  }
  const auto mailbox = registerAs("Victim@Example.org");
  EXPECT_EQ(mailbox.status, 429);
  EXPECT_EQ(errorOf(mailbox).substr(0, 38), "Too many verification e-mails. Try aga");
  EXPECT_EQ(mail.messages().size(), static_cast<std::size_t>(perRecipient));
  // One client address: registrations of many addresses stop too.
  const int perAddress = limitsFor(AbuseAction::Registration).perAddress.burst;
  int admitted = perRecipient;
  HttpResult last;
  for (int i = 0; i < perAddress + 1; ++i) {
    last = registerAs("new" + std::to_string(i) + "@example.org");
    if (last.status != 200) break;
    ++admitted;
  }
  EXPECT_EQ(last.status, 429);
  EXPECT_EQ(admitted, perAddress);
  EXPECT_EQ(errorOf(last).substr(0, 40), "Too many registrations from this address");
}

// Behind a trusted reverse proxy every player arrives from the proxy's address: the limits per
// client address count the address the proxy forwards instead. From any other peer that header
// is the client's own word and changes nothing.
TEST(ApiAbuseLimits, ATrustedProxyNamesTheClientAddress) {
  MailStandinProcess mail("abuse-mail-key");
  const int perAddress = limitsFor(AbuseAction::Registration).perAddress.burst;
  for (const bool trusted : {true, false}) {
    SCOPED_TRACE(trusted ? "trusted proxy" : "untrusted peer");
    SeededService s({"Someone"}, {{"RESEND_API_KEY", "abuse-mail-key"},
                                  {"TOVEK_RESEND_API_URL", mail.base_url()},
                                  {"TOVEK_TRUSTED_PROXIES", trusted ? "127.0.0.1" : "127.0.0.9"}});
    int n = 0;
    auto registerFrom = [&](const std::string& client) {
      const std::string body = json::serialize(json::object{
          {"email", "p" + std::to_string(n++) + (trusted ? "t" : "u") + "@example.org"},
          {"displayName", "Player"},
          {"password", "abcdefg1"}});
      return http_request(
          "POST", s.url("/auth/email/register"), body,
          {"content-type: application/json", "x-forwarded-for: 198.51.100.7, " + client});
    };
    for (int i = 0; i < perAddress; ++i) ASSERT_EQ(registerFrom("203.0.113.1").status, 200) << i;
    EXPECT_EQ(registerFrom("203.0.113.1").status, 429);
    EXPECT_EQ(registerFrom("203.0.113.2").status, trusted ? 200 : 429);
  }
}

}  // namespace
