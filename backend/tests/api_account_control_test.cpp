// Account recovery and control, blocks, player reports and lobby privacy over real HTTP, with
// codes delivered through the mail stand-in and Steam sign-in through a local OpenID provider.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "support/account_standins.h"
#include "support/http_client.h"
#include "support/service_process.h"

using namespace tovek::testing;
namespace json = boost::json;

namespace {

constexpr const char* kMailKey = "control-mail-key";

// What signUp hands to a test. The token belongs to the session opened by confirming the address,
// so a later logIn with the same email adds a second session beside it. The fields are a snapshot:
// after a change of email or a sign-out they still hold the old values, which the tests use to
// show that those no longer work.
struct Account {
  std::string id;
  std::string email;
  std::string token;
};

class AccountControlApi : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    mail_ = std::make_unique<MailStandinProcess>(kMailKey);
    openid_ = std::make_unique<OpenIdStandIn>();
    service_ = std::make_unique<ServiceProcess>(
        std::map<std::string, std::string>{{"RESEND_API_KEY", kMailKey},
                                           {"TOVEK_RESEND_API_URL", mail_->base_url()},
                                           {"TOVEK_STEAM_OPENID_URL", openid_->endpoint()},
                                           {"TOVEK_PUBLIC_BASE_URL", "http://tovek.test/api"},
                                           {"TOVEK_DATABASE", "memory"}});
  }
  static void TearDownTestSuite() {
    service_.reset();
    openid_.reset();
    mail_.reset();
  }

  // No answer ever carries a password hash or a code digest.
  static HttpResult call(const std::string& method, const std::string& path,
                         const json::value& body = nullptr, const std::string& token = "") {
    // Each JSON request of the suite goes through here, so the two checks below run on refusals as
    // well as on successes. An empty token stands for an anonymous caller.
    auto r = http_json(method, service_->base_url() + "/api" + path, body, token);
    // The search text includes the start of the value, so a passwordHash member that is null or
    // blanked out passes and a real argon hash fails. For codeHash the name alone is enough to
    // fail.
    EXPECT_EQ(r.body.find("passwordHash\":\"argon"), std::string::npos) << path;
    EXPECT_EQ(r.body.find("codeHash"), std::string::npos) << path << ": " << r.body;
    return r;
  }
  // Gives the text of the answer's error member. A body that is not JSON, or an error that is not
  // a string, throws inside the try and ends at the fallback below, like an object without that
  // member.
  static std::string error(const HttpResult& r) {
    try {
      auto v = json::parse(r.body);
      if (v.is_object() && v.as_object().contains("error"))
        return std::string(v.at("error").as_string());
    } catch (const std::exception&) {
    }
    // Returning the whole body under a prefix means a comparison with an expected message fails
    // and prints what the service really said, instead of throwing out of the test.
    return "(no error) " + r.body;
  }
  static std::string uniqueEmail(const std::string& tag) {
    static std::atomic<int> n{0};
    std::string lower = tag;
    // std::tolower is undefined for negative values other than EOF, and a plain char may be
    // negative, hence the cast to unsigned char first.
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower + std::to_string(++n) + "@example.org";
  }
  // Goes the full way of a new player: register, read the mailed code, confirm. It uses EXPECT
  // because ASSERT cannot be used in a function that returns a value; after a failed step the JSON
  // access that follows may throw, which also fails the test. The default password meets the
  // service's rules of eight characters with letters and digits.
  static Account signUp(const std::string& tag, const std::string& password = "abcdefg1") {
    const std::string email = uniqueEmail(tag);
    auto reg = call("POST", "/auth/email/register",
                    json::object{{"email", email}, {"displayName", tag}, {"password", password}});
    EXPECT_EQ(reg.status, 200) << reg.body;
    auto r = call("POST", "/auth/email/confirm",
                  json::object{{"verificationId", reg.json().at("verificationId")},
                               {"code", mail_->latest_code(email)}});
    EXPECT_EQ(r.status, 200) << r.body;
    return {std::string(r.json().at("user").at("id").as_string()), email,
            std::string(r.json().at("token").as_string())};
  }
  // Opens a further session when it succeeds, so a call made just to check a password also adds to
  // the account's session count. Any refusal, whatever its status, comes back as an empty string.
  static std::string logIn(const std::string& email, const std::string& password) {
    auto r =
        call("POST", "/auth/email/login", json::object{{"email", email}, {"password", password}});
    return r.status == 200 ? std::string(r.json().at("token").as_string()) : "";
  }
  // Probes a token with a harmless read. Any status other than 200 counts as signed out, so a
  // server error would also read as false.
  static bool signedIn(const std::string& token) {
    return call("GET", "/me/profile", nullptr, token).status == 200;
  }
  // Takes both halves of a friendship: a asks, and b accepts with its own token under the
  // request's id. The ASSERTs leave this helper and not the calling test, which goes on with the
  // failure recorded.
  static void befriend(const Account& a, const Account& b) {
    auto r = call("POST", "/friends", json::object{{"addresseeId", b.id}}, a.token);
    ASSERT_EQ(r.status, 200) << r.body;
    ASSERT_EQ(call("PATCH", "/friends/" + std::string(r.json().at("id").as_string()),
                   json::object{{"status", "accepted"}}, b.token)
                  .status,
              200);
  }
  // Creates a lobby that differs between callers just in its privacy and the name made from it. It
  // has room for six players, so the joins in these tests are not decided by a full lobby.
  static std::string heroLobby(const Account& host, const std::string& privacy) {
    auto r = call("POST", "/lobbies",
                  json::object{{"name", "Room " + privacy},
                               {"size", 3},
                               {"mapId", "hero-survival"},
                               {"privacy", privacy},
                               {"mode", "hero_survival"},
                               {"heroSurvivalMode", "adventure"},
                               {"maxPlayers", 6}},
                  host.token);
    EXPECT_EQ(r.status, 200) << r.body;
    return std::string(r.json().at("id").as_string());
  }
  // Looks for the id in the raw answer, which keeps it independent of how many lobbies other tests
  // have left behind.
  static bool listed(const std::string& lobbyId, const std::string& token) {
    return call("GET", "/lobbies", nullptr, token).body.find(lobbyId) != std::string::npos;
  }

  // Static because gtest makes a new fixture object for each test, while these processes are
  // started once in SetUpTestSuite and shared.
  static inline std::unique_ptr<MailStandinProcess> mail_;
  static inline std::unique_ptr<OpenIdStandIn> openid_;
  static inline std::unique_ptr<ServiceProcess> service_;
};

// --- forgot password ---------------------------------------------------------------------------

TEST_F(AccountControlApi, ForgotPasswordSetsPasswordEndsSessionsAndSignsIn) {
  const Account a = signUp("Forgetful");
  // A second session beside the one from signUp, so the test can show that a reset ends sessions
  // other than the caller's too.
  const std::string second = logIn(a.email, "abcdefg1");
  ASSERT_FALSE(second.empty());

  auto asked = call("POST", "/auth/password/forgot", json::object{{"email", a.email}});
  ASSERT_EQ(asked.status, 200) << asked.body;
  const auto answer = asked.json().as_object();
  // Exactly two members: an extra one, such as a hint whether the account exists, fails here.
  EXPECT_EQ(answer.size(), 2u);
  const std::string resetId(answer.at("resetId").as_string());
  const std::string code = mail_->latest_code(a.email);
  ASSERT_EQ(code.size(), 6u);
  EXPECT_EQ(mail_->messages().back().at("body").at("subject"), "Reset your Tovek password");
  EXPECT_EQ(asked.body.find(code), std::string::npos);
  // The code must reach the player by mail alone: neither the answer nor what the service prints
  // may contain it.
  EXPECT_EQ(service_->output().find(code), std::string::npos);

  struct Case {
    json::object body;
    long status;
    std::string error;
  };
  // Each row breaks one thing and leaves the rest valid, so the expected message shows which check
  // refused it. Just one row carries a wrong code for the real reset; five of them would use it
  // up, and the successful reset below needs it still open.
  const Case refusals[] = {
      {{{"resetId", resetId}, {"code", code}}, 400, "resetId, code and password are required."},
      {{{"resetId", resetId}, {"code", code}, {"password", "onlyletters"}},
       400,
       "Password must include letters and numbers."},
      {{{"resetId", resetId}, {"code", "000000"}, {"password", "newpass12"}},
       400,
       "Invalid password reset code."},
      {{{"resetId", "pwreset_nope"}, {"code", code}, {"password", "newpass12"}},
       404,
       "Unknown password reset."},
  };
  for (const auto& c : refusals) {
    auto r = call("POST", "/auth/password/reset", c.body);
    EXPECT_EQ(r.status, c.status) << json::serialize(c.body);
    EXPECT_EQ(error(r), c.error);
  }
  EXPECT_TRUE(signedIn(a.token));  // refusals change nothing

  // The blanks around the code must be ignored, as when it is pasted from a mail. The answer signs
  // the player in with a new token, while both earlier sessions end.
  auto reset = call(
      "POST", "/auth/password/reset",
      json::object{{"resetId", resetId}, {"code", " " + code + " "}, {"password", "newpass12"}});
  ASSERT_EQ(reset.status, 200) << reset.body;
  EXPECT_EQ(reset.json().at("user").at("id"), json::string(a.id));
  EXPECT_TRUE(signedIn(std::string(reset.json().at("token").as_string())));
  EXPECT_FALSE(signedIn(a.token));
  EXPECT_FALSE(signedIn(second));
  EXPECT_TRUE(logIn(a.email, "abcdefg1").empty());
  EXPECT_FALSE(logIn(a.email, "newpass12").empty());
  // The code is right and the new password is acceptable, so the refusal can come from nothing but
  // the earlier use.
  auto again = call("POST", "/auth/password/reset",
                    json::object{{"resetId", resetId}, {"code", code}, {"password", "newpass34"}});
  EXPECT_EQ(error(again), "Password reset has already been used.");
}

TEST_F(AccountControlApi, ForgotPasswordTellsNothingAboutTheAddressAndLimitsGuesses) {
  const Account a = signUp("Known");
  const std::string nobody = uniqueEmail("nobody");
  auto known = call("POST", "/auth/password/forgot", json::object{{"email", a.email}});
  auto unknown = call("POST", "/auth/password/forgot", json::object{{"email", nobody}});
  ASSERT_EQ(known.status, 200);
  ASSERT_EQ(unknown.status, 200);
  // The same answer shape for both; the address without an account gets a note, no code.
  EXPECT_EQ(known.json().as_object().size(), unknown.json().as_object().size());
  EXPECT_TRUE(mail_->latest_code(nobody).empty());
  bool noted = false;
  for (const auto& m : mail_->messages()) {
    if (m.at("body").at("to").as_array()[0] == json::string(nobody)) noted = true;
  }
  EXPECT_TRUE(noted);
  // The reset id given for an address without an account must behave like a real one: a guess gets
  // the same message as a wrong code, not "Unknown password reset.".
  auto guess = call("POST", "/auth/password/reset",
                    json::object{{"resetId", unknown.json().at("resetId")},
                                 {"code", "123456"},
                                 {"password", "newpass12"}});
  EXPECT_EQ(error(guess), "Invalid password reset code.");

  // Five wrong codes spend a reset: the right one no longer opens it.
  const std::string resetId(known.json().at("resetId").as_string());
  const std::string code = mail_->latest_code(a.email);
  // Picks a guess that is sure to be wrong: 111111, unless that happens to be the mailed code, in
  // which case 222222.
  const std::string wrong = code == "111111" ? "222222" : "111111";
  for (int i = 0; i < 5; ++i) {
    call("POST", "/auth/password/reset",
         json::object{{"resetId", resetId}, {"code", wrong}, {"password", "newpass12"}});
  }
  // The sixth attempt carries the right code and a valid password, so this refusal proves that the
  // reset itself was closed by the five before it.
  auto spent = call("POST", "/auth/password/reset",
                    json::object{{"resetId", resetId}, {"code", code}, {"password", "newpass12"}});
  EXPECT_EQ(error(spent), "Too many wrong codes. Ask for a new password reset code.");

  // Codes per address and hour are limited, alike with and without an account.
  for (const std::string& email : {a.email, nobody}) {
    long last = 200;
    for (int i = 0; i < 5 && last == 200; ++i) {
      last = call("POST", "/auth/password/forgot", json::object{{"email", email}}).status;
    }
    auto refused = call("POST", "/auth/password/forgot", json::object{{"email", email}});
    EXPECT_EQ(refused.status, 429) << email;
    EXPECT_EQ(error(refused), "Too many codes were sent to this address. Try again later.");
  }
  EXPECT_EQ(error(call("POST", "/auth/password/forgot", json::object{{"email", " x@y.z"}})),
            "Invalid email.");
}

// --- account settings --------------------------------------------------------------------------

TEST_F(AccountControlApi, ChangePasswordKeepsThisSessionAndEndsTheOthers) {
  const Account a = signUp("Changer");
  const std::string other = logIn(a.email, "abcdefg1");
  EXPECT_EQ(
      error(call("POST", "/me/password",
                 json::object{{"currentPassword", "wrongpass1"}, {"newPassword", "newpass12"}},
                 a.token)),
      "Current password is incorrect.");
  // "short1" has letters and a digit, so the length rule is the one it breaks.
  EXPECT_EQ(error(call("POST", "/me/password",
                       json::object{{"currentPassword", "abcdefg1"}, {"newPassword", "short1"}},
                       a.token)),
            "Password must contain at least 8 characters.");
  EXPECT_EQ(call("POST", "/me/password", json::object{{"newPassword", "newpass12"}}, "").status,
            401);
  // None of the refusals above may have ended the other session.
  EXPECT_TRUE(signedIn(other));

  auto changed =
      call("POST", "/me/password",
           json::object{{"currentPassword", "abcdefg1"}, {"newPassword", "newpass12"}}, a.token);
  ASSERT_EQ(changed.status, 200) << changed.body;
  // The caller keeps the very same token, where a forgotten-password reset hands out a new one.
  EXPECT_EQ(changed.json().at("token"), json::string(a.token));
  EXPECT_TRUE(signedIn(a.token));
  EXPECT_FALSE(signedIn(other));
  EXPECT_FALSE(logIn(a.email, "newpass12").empty());

  // Sign out everywhere ends this session too.
  const std::string third = logIn(a.email, "newpass12");
  auto all = call("POST", "/auth/logout-everywhere", nullptr, a.token);
  ASSERT_EQ(all.status, 200) << all.body;
  // Three sessions are open here: the one from signUp, the one opened by the logIn check just
  // above, and third. The session called other ended with the password change and is not counted.
  // Adding or removing a logIn before this line changes the number.
  EXPECT_EQ(all.json().at("sessionsEnded"), 3);
  EXPECT_FALSE(signedIn(a.token));
  EXPECT_FALSE(signedIn(third));
}

TEST_F(AccountControlApi, ChangeEmailOnlyOnceTheNewAddressConfirmsItsCode) {
  const Account a = signUp("Mover");
  // The second account has two uses: its address is one that is already taken, and its session
  // later tries to confirm somebody else's change.
  const Account b = signUp("Bystander");
  const std::string fresh = uniqueEmail("moved");
  struct Case {
    json::object body;
    std::string error;
  };
  // The rows cover a wrong and a missing password, an address taken by another account, the
  // account's own address and a malformed one. None of them may start a change, and the valid
  // request after them must still be accepted.
  const Case refusals[] = {
      {{{"email", fresh}, {"password", "wrongpass1"}}, "Current password is incorrect."},
      {{{"email", fresh}}, "Password is required."},
      {{{"email", b.email}, {"password", "abcdefg1"}}, "That email is already registered."},
      {{{"email", a.email}, {"password", "abcdefg1"}}, "That is already your email."},
      {{{"email", "no-at-sign"}, {"password", "abcdefg1"}}, "Invalid email."},
  };
  for (const auto& c : refusals) {
    EXPECT_EQ(error(call("POST", "/me/email", c.body, a.token)), c.error)
        << json::serialize(c.body);
  }
  auto started =
      call("POST", "/me/email", json::object{{"email", fresh}, {"password", "abcdefg1"}}, a.token);
  ASSERT_EQ(started.status, 200) << started.body;
  const json::value changeId = started.json().at("changeId");
  const std::string code = mail_->latest_code(fresh);
  ASSERT_EQ(code.size(), 6u);
  // Until confirmed, the old address is the account's.
  EXPECT_FALSE(logIn(a.email, "abcdefg1").empty());
  // Id and code are both right, but the session is another player's. The answer is the same as for
  // an id that does not exist, and the change stays open for its owner, who confirms it below.
  auto foreign = call("POST", "/me/email/confirm",
                      json::object{{"changeId", changeId}, {"code", code}}, b.token);
  EXPECT_EQ(foreign.status, 404);
  EXPECT_EQ(error(foreign), "Unknown email change.");
  EXPECT_EQ(error(call("POST", "/me/email/confirm",
                       json::object{{"changeId", changeId}, {"code", "000000"}}, a.token)),
            "Invalid email change code.");
  auto confirmed = call("POST", "/me/email/confirm",
                        json::object{{"changeId", changeId}, {"code", code}}, a.token);
  ASSERT_EQ(confirmed.status, 200) << confirmed.body;
  EXPECT_EQ(confirmed.json().at("user").at("email"), json::string(fresh));
  // The change moves the login: the old address stops working with the same password at the moment
  // the new one starts.
  EXPECT_TRUE(logIn(a.email, "abcdefg1").empty());
  EXPECT_FALSE(logIn(fresh, "abcdefg1").empty());
}

TEST_F(AccountControlApi, WrongPasswordsAtAccountControlAreLimitedLikeLogIns) {
  const Account a = signUp("Guesser");
  // Past five failures each further one waits longer than the last: a refusal comes soon.
  HttpResult last;
  // The number of failures before a refusal is not fixed, because it depends on how fast the
  // requests follow each other. Twelve leaves seven tries after the first five; until the 429
  // comes, each answer must be the ordinary wrong-password message.
  for (int i = 0; i < 12; ++i) {
    last = call("POST", "/me/account/delete",
                json::object{{"password", "guess" + std::to_string(i) + "x1"}}, a.token);
    if (last.status == 429) break;
    ASSERT_EQ(error(last), "Current password is incorrect.");
  }
  EXPECT_EQ(last.status, 429);
  EXPECT_TRUE(error(last).starts_with("Too many wrong passwords. Try again in ")) << error(last);
  EXPECT_FALSE(last.headers["retry-after"].empty());
  // The limit refuses further guesses but neither ends the session nor deletes the account.
  EXPECT_TRUE(signedIn(a.token));
}

// --- deletion and export ------------------------------------------------------------------------

TEST_F(AccountControlApi, DeletedAccountLeavesNoPersonalDataAndCannotSignIn) {
  const Account a = signUp("Leaver");
  const Account b = signUp("Stayer");
  befriend(a, b);
  auto dm = call("POST", "/chat/threads/dm", json::object{{"userId", b.id}}, a.token);
  ASSERT_EQ(dm.status, 200);
  const std::string dmId(dm.json().at("id").as_string());
  ASSERT_EQ(
      call("POST", "/chat/threads/" + dmId + "/messages", json::object{{"body", "psst"}}, a.token)
          .status,
      200);
  auto said = call("POST", "/chat/threads/thread_global/messages",
                   json::object{{"body", "bye all"}}, a.token);
  ASSERT_EQ(said.status, 200);
  const std::string lobbyId = heroLobby(b, "public");
  ASSERT_EQ(call("POST", "/lobbies/" + lobbyId + "/join", nullptr, a.token).status, 200);

  // The export holds the player's records, and no secret.
  auto exported = call("GET", "/me/export", nullptr, a.token);
  ASSERT_EQ(exported.status, 200);
  EXPECT_NE(exported.headers["content-disposition"].find("attachment"), std::string::npos);
  const auto data = exported.json().as_object();
  EXPECT_EQ(data.at("user").at("email"), json::string(a.email));
  EXPECT_EQ(data.at("friendships").as_array().size(), 1u);
  // Two messages: "psst" in the direct thread and "bye all" in the global one.
  EXPECT_EQ(data.at("chatMessagesSent").as_array().size(), 2u);
  // The lobby belongs to the other player; having joined it is enough for it to appear in the
  // export.
  EXPECT_EQ(data.at("lobbies").as_array().size(), 1u);
  EXPECT_TRUE(data.at("wallet").is_object());
  EXPECT_EQ(exported.body.find("passwordHash\":\"argon"), std::string::npos);
  // The export must not contain the token of the session that asked for it.
  EXPECT_EQ(exported.body.find(a.token), std::string::npos);
  EXPECT_EQ(call("GET", "/me/export").status, 401);

  EXPECT_EQ(error(call("POST", "/me/account/delete", json::object{}, a.token)),
            "Password is required.");
  EXPECT_EQ(
      error(call("POST", "/me/account/delete", json::object{{"password", "nope12345"}}, a.token)),
      "Current password is incorrect.");
  ASSERT_TRUE(signedIn(a.token));
  auto deleted =
      call("POST", "/me/account/delete", json::object{{"password", "abcdefg1"}}, a.token);
  ASSERT_EQ(deleted.status, 200) << deleted.body;

  EXPECT_FALSE(signedIn(a.token));
  auto login =
      call("POST", "/auth/email/login", json::object{{"email", a.email}, {"password", "abcdefg1"}});
  // The same message as for a wrong password, so a login does not reveal that an account was once
  // here.
  EXPECT_EQ(error(login), "Invalid email or password.");
  EXPECT_EQ(call("GET", "/friends", nullptr, b.token).json().as_array().size(), 0u);
  // The direct thread disappears for the remaining player too, while the global message below
  // keeps its text and loses its author's name.
  EXPECT_EQ(call("GET", "/chat/threads", nullptr, b.token).body.find(dmId), std::string::npos);
  const std::string global =
      call("GET", "/chat/threads/thread_global/messages", nullptr, b.token).body;
  EXPECT_EQ(global.find("Leaver"), std::string::npos);
  EXPECT_NE(global.find("Deleted player"), std::string::npos);
  EXPECT_NE(global.find("bye all"), std::string::npos);
  const std::string lobby = call("GET", "/lobbies/" + lobbyId).body;
  EXPECT_EQ(lobby.find("Leaver"), std::string::npos);
  EXPECT_NE(lobby.find("Deleted player"), std::string::npos);
  // Neither the old name nor the placeholder may be found by search. This holds in the shared
  // service as long as no other test signs up a player whose name would match "leaver" or
  // "deleted".
  EXPECT_EQ(call("GET", "/users/search?q=leaver", nullptr, b.token).json().as_array().size(), 0u);
  EXPECT_EQ(call("GET", "/users/search?q=deleted", nullptr, b.token).json().as_array().size(), 0u);
  EXPECT_EQ(error(call("POST", "/friends", json::object{{"addresseeId", a.id}}, b.token)),
            "Unknown user.");
  // The address is free for a new account.
  auto again =
      call("POST", "/auth/email/register",
           json::object{{"email", a.email}, {"displayName", "Returner"}, {"password", "abcdefg1"}});
  EXPECT_EQ(again.status, 200) << again.body;
}

TEST_F(AccountControlApi, SteamOnlyAccountDeletesWithAFreshSteamSignIn) {
  // Plays the browser's part in a Steam sign-in: start an attempt, come back to the callback with
  // the provider's assertion, then poll for the result. With an empty token it signs in as the
  // Steam player; with an account's token it links the Steam id to that account. Returns the
  // attempt id, which serves as proof for a deletion, and the poll's answer.
  auto steamSignIn = [](const std::string& token, const std::string& steamId) {
    auto started = call("POST", "/auth/steam/start", nullptr, token);
    const std::string id(started.json().at("attemptId").as_string());
    const std::string claimed = "https://steamcommunity.com/openid/id/" + steamId;
    // A complete assertion, as the provider sends the browser back with it.
    const std::pair<std::string, std::string> fields[] = {
        {"openid.ns", "http://specs.openid.net/auth/2.0"},
        {"openid.mode", "id_res"},
        {"openid.op_endpoint", openid_->endpoint()},
        {"openid.claimed_id", claimed},
        {"openid.identity", claimed},
        {"openid.return_to", "http://tovek.test/api/auth/steam/callback?state=" + id},
        {"openid.response_nonce", "2027-01-15T08:00:00Zabc"},
        {"openid.assoc_handle", "1234567890"},
        {"openid.signed",
         "signed,op_endpoint,claimed_id,identity,return_to,response_nonce,assoc_handle"},
        {"openid.sig", "valid"}};
    // The request goes to the address the service really listens on, while the return_to field
    // names the public base URL it was configured with. The attempt id stands in both as state.
    std::string url = service_->base_url() + "/api/auth/steam/callback?state=" + id;
    // The values hold URLs with their own colons, slashes and query, so each must be encoded to
    // stay a single parameter.
    for (const auto& [k, v] : fields) url += "&" + k + "=" + url_encode(v);
    auto page = http_request("GET", url);
    // The service's own lines say why a sign-in was not confirmed.
    EXPECT_EQ(page.status, 200) << page.body << "\n" << service_->output() << "\nprovider saw: "
                                << openid_->requests().size() << " requests, the last "
                                << (openid_->requests().empty()
                                        ? std::string("none")
                                        : openid_->requests().back().method + " " +
                                              openid_->requests().back().content_type + " " +
                                              std::to_string(openid_->requests().back().fields.size()) +
                                              " fields: " + openid_->requests().back().body);
    return std::make_pair(id, call("GET", "/auth/steam/poll/" + id).json());
  };
  // No token, so this sign-in opens an account that has no password. The same attempt id is used
  // again at the end to confirm the deletion.
  auto [firstId, first] = steamSignIn("", "76561198000000077");
  const std::string token(first.at("token").as_string());
  const Account other = signUp("NotSteam");
  EXPECT_EQ(error(call("POST", "/me/account/delete", json::object{}, token)),
            "steamAttemptId is required.");
  EXPECT_EQ(
      call("POST", "/me/account/delete", json::object{{"steamAttemptId", "steam_nope"}}, token)
          .status,
      404);
  // This attempt is complete and valid but ends at the other account, which is what the refusal
  // below depends on.
  auto [otherAttempt, unused] =
      steamSignIn(other.token, "76561198000000078");  // links to the other account
  (void)unused;
  EXPECT_EQ(error(call("POST", "/me/account/delete", json::object{{"steamAttemptId", otherAttempt}},
                       token)),
            "That Steam sign-in is not for this account.");
  auto done = call("POST", "/me/account/delete", json::object{{"steamAttemptId", firstId}}, token);
  ASSERT_EQ(done.status, 200) << done.body;
  EXPECT_FALSE(signedIn(token));
  // The other account took part through its Steam attempt and must be untouched by the deletion.
  EXPECT_TRUE(signedIn(other.token));
}

// --- blocks and reports ------------------------------------------------------------------------

TEST_F(AccountControlApi, BlockEndsFriendshipAndKeepsTheBlockedPlayerAway) {
  const Account a = signUp("Blocker");
  const Account b = signUp("Pest");
  // Everything a block has to cut exists beforehand: a friendship, a direct thread, a global
  // message and an open lobby of the blocker. Each later refusal is thus caused by the block and
  // not by something that was never there.
  befriend(a, b);
  auto dm = call("POST", "/chat/threads/dm", json::object{{"userId", b.id}}, a.token);
  const std::string dmPath =
      "/chat/threads/" + std::string(dm.json().at("id").as_string()) + "/messages";
  ASSERT_EQ(call("POST", "/chat/threads/thread_global/messages",
                 json::object{{"body", "pest before"}}, b.token)
                .status,
            200);
  const std::string lobbyId = heroLobby(a, "public");

  EXPECT_EQ(error(call("POST", "/blocks", json::object{}, a.token)), "userId is required.");
  EXPECT_EQ(error(call("POST", "/blocks", json::object{{"userId", a.id}}, a.token)),
            "You cannot block yourself.");
  EXPECT_EQ(call("POST", "/blocks", json::object{{"userId", "usr_nope"}}, a.token).status, 404);
  auto blocked = call("POST", "/blocks", json::object{{"userId", b.id}}, a.token);
  ASSERT_EQ(blocked.status, 200) << blocked.body;
  EXPECT_EQ(blocked.json().at("user").at("id"), json::string(b.id));
  // Blocking the same player again returns the existing block with its id, and the list below
  // still has one entry.
  EXPECT_EQ(call("POST", "/blocks", json::object{{"userId", b.id}}, a.token).json().at("id"),
            blocked.json().at("id"));  // once
  auto list = call("GET", "/blocks", nullptr, a.token).json().as_array();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].at("user").at("displayName"), "Pest");

  EXPECT_EQ(call("GET", "/friends", nullptr, a.token).json().as_array().size(), 0u);
  // Runs in both directions, a to b and then b to a: the blocker can no more write or send a
  // friend request than the blocked player can.
  for (const Account* from : {&a, &b}) {
    const Account& to = from == &a ? b : a;
    EXPECT_EQ(error(call("POST", "/friends", json::object{{"addresseeId", to.id}}, from->token)),
              "You cannot add this player as a friend.");
    EXPECT_EQ(error(call("POST", dmPath, json::object{{"body", "hello?"}}, from->token)),
              "You cannot message this player.");
  }
  EXPECT_EQ(error(call("POST", "/lobbies/" + lobbyId + "/join", nullptr, b.token)),
            "You cannot join this lobby.");
  ASSERT_EQ(call("POST", "/chat/threads/thread_global/messages",
                 json::object{{"body", "pest after"}}, b.token)
                .status,
            200);
  const std::string seen =
      call("GET", "/chat/threads/thread_global/messages", nullptr, a.token).body;
  // A block works backwards as well: the message sent before it is hidden along with the one sent
  // after.
  EXPECT_EQ(seen.find("pest before"), std::string::npos);
  EXPECT_EQ(seen.find("pest after"), std::string::npos);
  // Nor as the newest message of the thread in the list.
  EXPECT_EQ(call("GET", "/chat/threads", nullptr, a.token).body.find("pest "), std::string::npos);
  // The blocked player still sees the message, so it was stored and is just left out of the
  // blocker's view.
  EXPECT_NE(
      call("GET", "/chat/threads/thread_global/messages", nullptr, b.token).body.find("pest after"),
      std::string::npos);

  ASSERT_EQ(call("DELETE", "/blocks/" + b.id, nullptr, a.token).status, 200);
  // Unblocking is not repeatable like blocking: a second DELETE finds nothing and answers 404.
  auto gone = call("DELETE", "/blocks/" + b.id, nullptr, a.token);
  EXPECT_EQ(gone.status, 404);
  EXPECT_EQ(error(gone), "Unknown block.");
  // Messages sent during the block come back once it is lifted, since they were filtered and not
  // removed. The friendship does not return by itself; the player has to ask again, which the last
  // line shows to be allowed.
  EXPECT_NE(
      call("GET", "/chat/threads/thread_global/messages", nullptr, a.token).body.find("pest after"),
      std::string::npos);
  EXPECT_EQ(call("POST", "/lobbies/" + lobbyId + "/join", nullptr, b.token).status, 200);
  EXPECT_EQ(call("POST", "/friends", json::object{{"addresseeId", a.id}}, b.token).status, 200);
}

TEST_F(AccountControlApi, ReportsAreCheckedStoredOpenAndLimitedPerReporter) {
  const Account a = signUp("Reporter");
  const Account b = signUp("Reported");
  const Account c = signUp("Innocent");
  auto said = call("POST", "/chat/threads/thread_global/messages",
                   json::object{{"body", "rude words"}}, b.token);
  const std::string messageId(said.json().at("id").as_string());
  struct Case {
    json::object body;
    long status;
    std::string error;
  };
  // Each row should fail at one check. The long text has 501 characters, one past the limit, and
  // the message id in the row for the third player is real but was written by another, so it tests
  // the match between author and reported player.
  const Case refusals[] = {
      {{{"reason", "spam"}}, 400, "userId is required."},
      {{{"userId", b.id}, {"reason", "ugly"}}, 400, "reason is invalid."},
      {{{"userId", b.id}}, 400, "reason is invalid."},
      {{{"userId", a.id}, {"reason", "spam"}}, 400, "You cannot report yourself."},
      {{{"userId", "usr_nope"}, {"reason", "spam"}}, 404, "Unknown user."},
      {{{"userId", b.id}, {"reason", "spam"}, {"message", std::string(501, 'x')}},
       400,
       "Report message must be 500 characters or fewer."},
      {{{"userId", b.id}, {"reason", "spam"}, {"messageId", "msg_nope"}},
       404,
       "Unknown chat message."},
      {{{"userId", c.id}, {"reason", "harassment"}, {"messageId", messageId}},
       400,
       "That message was not sent by this player."},
      {{{"userId", b.id}, {"reason", "cheating"}, {"matchId", "match_nope"}},
       404,
       "Unknown match."},
  };
  for (const auto& r : refusals) {
    auto answer = call("POST", "/reports", r.body, a.token);
    EXPECT_EQ(answer.status, r.status) << json::serialize(r.body);
    EXPECT_EQ(error(answer), r.error) << json::serialize(r.body);
  }
  EXPECT_EQ(call("POST", "/reports", json::object{{"userId", b.id}, {"reason", "spam"}}).status,
            401);

  auto filed = call("POST", "/reports",
                    json::object{{"userId", b.id},
                                 {"reason", "harassment"},
                                 {"messageId", messageId},
                                 {"message", "  keeps insulting  "}},
                    a.token);
  ASSERT_EQ(filed.status, 200) << filed.body;
  EXPECT_EQ(filed.json().at("status"), "open");
  // The reporter's own export shows the stored record.
  const auto mine =
      call("GET", "/me/export", nullptr, a.token).json().at("reportsFiled").as_array();
  // One record, although nine reports were refused before it: a refusal stores nothing.
  ASSERT_EQ(mine.size(), 1u);
  const auto& stored = mine[0].as_object();
  EXPECT_EQ(stored.at("reporterId"), json::string(a.id));
  EXPECT_EQ(stored.at("reportedUserId"), json::string(b.id));
  EXPECT_EQ(stored.at("reason"), "harassment");
  // Sent with two blanks on either side; the stored text is trimmed.
  EXPECT_EQ(stored.at("message"), "keeps insulting");
  EXPECT_EQ(stored.at("messageId"), json::string(messageId));
  // A report without a match still has the member, set to null; at() would throw if it were
  // missing.
  EXPECT_EQ(stored.at("matchId"), nullptr);
  EXPECT_EQ(stored.at("status"), "open");
  EXPECT_TRUE(stored.contains("createdAt"));

  // Starts at 1 because the report above was the first: nine more make ten accepted. The nine
  // refused ones must not count, or the first turn of this loop would already be past the limit.
  for (int i = 1; i < 10; ++i) {
    ASSERT_EQ(call("POST", "/reports", json::object{{"userId", b.id}, {"reason", "spam"}}, a.token)
                  .status,
              200);
  }
  // The eleventh is refused although it names a player this reporter has not reported before, so
  // the limit belongs to the reporter and not to the pair.
  auto limited =
      call("POST", "/reports", json::object{{"userId", c.id}, {"reason", "other"}}, a.token);
  EXPECT_EQ(limited.status, 429);
  EXPECT_EQ(error(limited), "Too many reports. Try again later.");
  // Another reporter may still report the same player, who already has ten reports against them.
  EXPECT_EQ(
      call("POST", "/reports", json::object{{"userId", b.id}, {"reason", "other"}}, c.token).status,
      200);
}

// --- lobby privacy ------------------------------------------------------------------------------

TEST_F(AccountControlApi, LobbyPrivacyDecidesWhoSeesAndWhoJoins) {
  const Account host = signUp("Host");
  const Account other = signUp("OtherHost");
  const Account pal = signUp("Pal");
  const Account stranger = signUp("Stranger");
  befriend(host, pal);
  // Each of the three lobbies has a different host, so no viewer below sees two restricted lobbies
  // merely by hosting them.
  const std::string friendsOnly = heroLobby(host, "friends");
  const std::string secret = heroLobby(other, "private");
  const std::string open = heroLobby(stranger, "public");

  // One row for each viewer, with the expected answer for the three lobbies. An empty token means
  // not signed in.
  struct Case {
    std::string who;
    std::string token;
    bool seesFriendsOnly, seesSecret, seesOpen;
  };
  // The public lobby is visible to all five. The friends lobby shows for its host and the host's
  // friend, the private one for its host alone, and the host of one restricted lobby does not see
  // the other.
  const Case views[] = {
      {"anonymous", "", false, false, true},
      {"host", host.token, true, false, true},
      {"host's friend", pal.token, true, false, true},
      {"stranger", stranger.token, false, false, true},
      {"private host", other.token, false, true, true},
  };
  for (const auto& v : views) {
    EXPECT_EQ(listed(friendsOnly, v.token), v.seesFriendsOnly) << v.who;
    EXPECT_EQ(listed(secret, v.token), v.seesSecret) << v.who;
    EXPECT_EQ(listed(open, v.token), v.seesOpen) << v.who;
  }
  EXPECT_EQ(error(call("POST", "/lobbies/" + friendsOnly + "/join", nullptr, stranger.token)),
            "Only the host's friends can join this lobby.");
  EXPECT_EQ(call("POST", "/lobbies/" + friendsOnly + "/join", nullptr, pal.token).status, 200);
  // Whoever has a private lobby's id (its invite code) may join, and then sees it listed.
  EXPECT_EQ(call("POST", "/lobbies/" + secret + "/join", nullptr, stranger.token).status, 200);
  EXPECT_TRUE(listed(secret, stranger.token));
  // The stranger's joining changes the list for the stranger, not for a player who has not joined.
  EXPECT_FALSE(listed(secret, pal.token));
  // Privacy governs the list and joining; reading the lobby by its id works even without a token.
  EXPECT_EQ(call("GET", "/lobbies/" + secret).status, 200);
}

}  // namespace
