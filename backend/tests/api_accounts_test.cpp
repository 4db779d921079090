// Accounts over real HTTP: registration with codes delivered through the mail stand-in, sign-in,
// sessions, Steam sign-in against a local OpenID provider, profiles, onboarding and search.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "support/account_standins.h"
#include "support/http_client.h"
#include "support/service_process.h"

using namespace tovek::testing;
namespace json = boost::json;

namespace {

constexpr const char* kMailKey = "test-mail-key";
// Appears in the return address and realm of the Steam sign-in. The tests never send a request to
// it; callbacks go to the address the service process really listens on.
constexpr const char* kPublicBase = "http://tovek.test/api";
constexpr const char* kSteamId = "76561197960287930";

class AccountsApi : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    mail_ = std::make_unique<MailStandinProcess>(kMailKey);
    openid_ = std::make_unique<OpenIdStandIn>();
    service_ = std::make_unique<ServiceProcess>(std::map<std::string, std::string>{
        {"RESEND_API_KEY", kMailKey},
        {"TOVEK_RESEND_API_URL", mail_->base_url()},
        {"TOVEK_STEAM_OPENID_URL", openid_->endpoint()},
        {"TOVEK_PUBLIC_BASE_URL", kPublicBase},
        {"TOVEK_EMAIL_FROM", ""}});
  }
  static void TearDownTestSuite() {
    service_.reset();
    openid_.reset();
    mail_.reset();
  }

  // Every answer passes through here: none may ever carry a password hash.
  static HttpResult call(const std::string& method, const std::string& path,
                         const json::value& body = nullptr, const std::string& token = "") {
    // Paths are given without the "/api" prefix, and an empty token means a caller without a
    // session. The second check looks for the hash format itself, which catches a hash sent under
    // another field name.
    auto r = http_json(method, service_->base_url() + "/api" + path, body, token);
    EXPECT_EQ(r.body.find("passwordHash"), std::string::npos) << path << ": " << r.body;
    EXPECT_EQ(r.body.find("argon2id"), std::string::npos) << path << ": " << r.body;
    return r;
  }

  // A body that is not JSON makes the parse throw and fails the test. A JSON answer without an
  // error field comes back whole behind a marker, so the mismatch shows it.
  static std::string error(const HttpResult& r) {
    auto v = json::parse(r.body);
    return v.is_object() && v.as_object().contains("error")
               ? std::string(v.at("error").as_string())
               : "(no error) " + r.body;
  }

  static std::string uniqueEmail(const std::string& tag) {
    static std::atomic<int> n{0};
    return tag + std::to_string(++n) + "@example.org";
  }

  // With a token the request comes from a signed-in caller, and the service then attaches the
  // address to that caller's account instead of a new one; see
  // SignedInCallerRegistersTwoAddresses.
  static HttpResult registerEmail(const std::string& email, const std::string& name,
                                  const std::string& password, const std::string& token = "") {
    return call("POST", "/auth/email/register",
                json::object{{"email", email}, {"displayName", name}, {"password", password}}, token);
  }

  // The id is taken as a JSON value, so the one from a registration answer can be passed on
  // without conversion.
  static HttpResult confirm(const json::value& verificationId, const std::string& code) {
    return call("POST", "/auth/email/confirm",
                json::object{{"verificationId", verificationId}, {"code", code}});
  }

  // Registers and confirms; returns the session answer.
  static json::object signUp(const std::string& email, const std::string& name = "Player One",
                             const std::string& password = "abcdefg1") {
    auto reg = registerEmail(email, name, password);
    EXPECT_EQ(reg.status, 200) << reg.body;
    auto r = confirm(reg.json().at("verificationId"), mail_->latest_code(email));
    EXPECT_EQ(r.status, 200) << r.body;
    return r.json().as_object();
  }

  static std::string token(const json::object& session) {
    return std::string(session.at("token").as_string());
  }

  // Static because the suite hooks and helpers are static. They are empty outside the span between
  // SetUpTestSuite and TearDownTestSuite, so the helpers work only inside a running test.
  static inline std::unique_ptr<MailStandinProcess> mail_;
  static inline std::unique_ptr<OpenIdStandIn> openid_;
  static inline std::unique_ptr<ServiceProcess> service_;
};

TEST_F(AccountsApi, RegisterConfirmAndProfile) {
  // The mixed-case tag is deliberate: the mail, the stored address and the login below must all
  // use the lower-case form.
  const std::string email = uniqueEmail("New.Player");
  const std::string lower = [&] {
    std::string s = email;
    // std::tolower is undefined for negative values other than EOF, and char may be signed, hence
    // the cast through unsigned char.
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  }();
  // The name is 45 letters with two spaces on each side and comes back as exactly 40 letters. It
  // is therefore trimmed before it is cut; cutting first would leave at most 38 letters. The
  // password carries spaces too, which the logins below build on.
  auto reg = registerEmail(email, "  " + std::string(45, 'N') + "  ", "  abcdefg1 ");
  ASSERT_EQ(reg.status, 200) << reg.body;
  auto answer = reg.json().as_object();
  EXPECT_EQ(answer.size(), 2u);
  EXPECT_TRUE(answer.at("verificationId").as_string().starts_with("emailv_"));
  EXPECT_TRUE(answer.contains("expiresAt"));

  // The e-mail API got exactly one message in the expected form; the code is nowhere else.
  auto messages = mail_->messages();
  ASSERT_FALSE(messages.empty());
  const auto& sent = messages.back();
  EXPECT_EQ(sent.at("contentType"), "application/json");
  const auto& body = sent.at("body").as_object();
  EXPECT_EQ(body.at("from"), "Tovek <no-reply@mail.tovek.gg>");
  EXPECT_EQ(body.at("to"), (json::array{json::string(lower)}));
  EXPECT_EQ(body.at("subject"), "Verify your Tovek account");
  const std::string code = mail_->latest_code(lower);
  ASSERT_EQ(code.size(), 6u);
  EXPECT_EQ(body.at("text"),
            json::string("Your Tovek verification code is " + code + ". It expires in 10 minutes."));
  EXPECT_EQ(reg.body.find(code), std::string::npos);
  EXPECT_EQ(service_->output().find(code), std::string::npos);
  EXPECT_NE(mail_->output().find(code), std::string::npos);  // shown to the developer

  // A code typed with spaces around it is accepted once.
  auto ok = confirm(answer.at("verificationId"), " " + code + " ");
  ASSERT_EQ(ok.status, 200) << ok.body;
  auto session = ok.json().as_object();
  const std::string tok = token(session);
  // The prefix "tovek_" takes 6 of the 78 characters, which leaves 72 for the rest of the token.
  EXPECT_EQ(tok.size(), 78u);
  EXPECT_TRUE(tok.starts_with("tovek_"));
  const auto& user = session.at("user").as_object();
  EXPECT_EQ(user.at("email"), json::string(lower));
  EXPECT_EQ(user.at("emailVerified"), true);
  EXPECT_EQ(user.at("authProviders"), (json::array{"email"}));
  EXPECT_EQ(user.at("displayName"), json::string(std::string(40, 'N')));
  EXPECT_FALSE(user.at("passwordSetAt").is_null());
  // Sent without the spaces, so the refusal can only come from the earlier use and not from the
  // form of the code.
  auto again = confirm(answer.at("verificationId"), code);
  EXPECT_EQ(again.status, 400);
  EXPECT_EQ(error(again), "Email verification has already been used.");

  auto profile = call("GET", "/me/profile", nullptr, tok);
  ASSERT_EQ(profile.status, 200) << profile.body;
  auto p = profile.json().as_object();
  EXPECT_EQ(p.at("id"), user.at("id"));
  EXPECT_EQ(p.at("status"), "online");
  EXPECT_EQ(p.at("recentMatches"), json::array{});
  // The tutorial is recommended while it is neither completed nor dismissed.
  // OnboardingTakesBooleansOnly shows the flag turn false after a dismissal.
  EXPECT_EQ(p.at("onboarding"), (json::object{{"tutorialCompleted", false},
                                               {"tutorialDismissed", false},
                                               {"tutorialRecommended", true}}));

  // Sign-in: any case of the address, the password with or without its spaces.
  std::string upper = lower;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The account was registered with the spaced password, and both forms open it, so the spaces are
  // dropped at registration and at login alike.
  for (const char* pw : {"abcdefg1", "  abcdefg1 "}) {
    auto login = call("POST", "/auth/email/login", json::object{{"email", upper}, {"password", pw}});
    EXPECT_EQ(login.status, 200) << login.body;
    EXPECT_EQ(login.json().at("user").at("id"), user.at("id"));
    EXPECT_NE(token(login.json().as_object()), tok);  // every sign-in is a new session
  }
  // A wrong password for a known address and a good-looking password for an unknown one get the
  // same answer, so the reply does not tell whether an address is registered.
  for (const auto& [pw, mail] : std::vector<std::pair<std::string, std::string>>{
           {"abcdefg2", lower}, {"abcdefg1", uniqueEmail("nobody")}}) {
    auto bad = call("POST", "/auth/email/login", json::object{{"email", mail}, {"password", pw}});
    EXPECT_EQ(bad.status, 400);
    EXPECT_EQ(error(bad), "Invalid email or password.");
  }
}

// Pins the order of the checks as well as their texts, because a body with several mistakes
// reports just the first: address, then name, then password length, then letters and digits.
// Changing the order in the service changes which message a player sees.
TEST_F(AccountsApi, RegistrationChecksInOrder) {
  const std::string ok = uniqueEmail("order");
  struct Case {
    json::value body;
    const char* error;
  };
  // Some cases look valid until the rule is applied. An address with a leading space is refused,
  // not trimmed. The name "   a   " has 7 characters but 1 after trimming, and the password of 8
  // spaces and an "a" has 9 but also counts as 1. The number 12345 is not turned into text. In the
  // third case name and password are both bad, and the name is reported.
  const Case cases[] = {
      {json::object{}, "Invalid email."},
      {json::object{{"email", " " + ok}, {"displayName", "Ab"}, {"password", "abcdefg1"}},
       "Invalid email."},
      {json::object{{"email", ok}, {"displayName", "A"}, {"password", "x"}},
       "displayName must contain at least 2 characters."},
      {json::object{{"email", ok}, {"displayName", 12345}, {"password", "abcdefg1"}},
       "displayName must contain at least 2 characters."},
      {json::object{{"email", ok}, {"displayName", "Ab"}, {"password", "abc1"}},
       "Password must contain at least 8 characters."},
      {json::object{{"email", ok}, {"displayName", "Ab"}, {"password", "        a"}},
       "Password must contain at least 8 characters."},
      {json::object{{"email", ok}, {"displayName", "Ab"}, {"password", "abcdefghij"}},
       "Password must include letters and numbers."},
      {json::object{{"email", ok}, {"displayName", "   a   "}, {"password", "abcdefg1"}},
       "displayName must contain at least 2 characters."},
  };
  for (const auto& c : cases) {
    auto r = call("POST", "/auth/email/register", c.body);
    // The serialized body is printed with a failure, since the loop would otherwise not show which
    // case it was.
    EXPECT_EQ(r.status, 400) << json::serialize(c.body);
    EXPECT_EQ(error(r), c.error) << json::serialize(c.body);
  }
  // A JSON body sent as plain text is not read: the address is missing.
  auto plain = http_request("POST", service_->base_url() + "/api/auth/email/register",
                            R"({"email":"a@b.co","displayName":"Ab","password":"abcdefg1"})",
                            {"content-type: text/plain"});
  EXPECT_EQ(error(plain), "Invalid email.");
  EXPECT_EQ(mail_->latest_code(ok), "");  // nothing was sent for any of these

  // A second service without mail settings shows where that check sits in the order. A name that
  // is too short is still reported first, but "abcdefghij", which has no digit, gets the
  // configuration error: the setting is checked before the letters-and-digits rule.
  ServiceProcess unconfigured(std::map<std::string, std::string>{{"RESEND_API_KEY", ""}});
  auto r = http_json("POST", unconfigured.base_url() + "/api/auth/email/register",
                     json::object{{"email", ok}, {"displayName", "A"}, {"password", "abcdefg1"}});
  EXPECT_EQ(error(r), "displayName must contain at least 2 characters.");
  r = http_json("POST", unconfigured.base_url() + "/api/auth/email/register",
                json::object{{"email", ok}, {"displayName", "Ab"}, {"password", "abcdefghij"}});
  EXPECT_EQ(error(r), "Email verification is not configured.");
}

TEST_F(AccountsApi, RefusedMailLeavesNothingBehind) {
  ServiceProcess misconfigured(std::map<std::string, std::string>{
      {"RESEND_API_KEY", "not-the-stand-in-key"}, {"TOVEK_RESEND_API_URL", mail_->base_url()}});
  const std::string email = uniqueEmail("refused");
  auto r = http_json("POST", misconfigured.base_url() + "/api/auth/email/register",
                     json::object{{"email", email}, {"displayName", "Refused Rita"},
                                  {"password", "abcdefg1"}});
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(error(r), "Could not send verification email.");
  // No unverified account was left holding the address either.
  auto login = http_json("POST", misconfigured.base_url() + "/api/auth/email/login",
                         json::object{{"email", email}, {"password", "abcdefg1"}});
  EXPECT_EQ(error(login), "Invalid email or password.");
}

TEST_F(AccountsApi, ExistingAddresses) {
  // A verified address cannot be registered again without a session.
  const std::string taken = uniqueEmail("taken");
  // signUp also confirms the address, which is what makes it taken. A registration that was never
  // confirmed does not block the address, as the second half of this test shows.
  signUp(taken);
  auto r = registerEmail(taken, "Other", "abcdefg1");
  EXPECT_EQ(error(r), "That email is already registered. Log in instead.");

  // An unverified account cannot sign in and is taken over by a new registration.
  const std::string pending = uniqueEmail("pending");
  auto first = registerEmail(pending, "First Name", "abcdefg1");
  ASSERT_EQ(first.status, 200);
  auto login = call("POST", "/auth/email/login", json::object{{"email", pending}, {"password", "abcdefg1"}});
  EXPECT_EQ(error(login), "Verify your email before logging in.");
  // Name and password both differ from the first registration, so the checks below can tell which
  // of the two the account ended up with.
  auto second = registerEmail(pending, "Second Name", "zyxwvut9");
  ASSERT_EQ(second.status, 200);
  // Both mails went to the same address. The latest code belongs to the second registration, so it
  // has to be paired with that registration's id.
  auto session = confirm(second.json().at("verificationId"), mail_->latest_code(pending));
  ASSERT_EQ(session.status, 200) << session.body;
  EXPECT_EQ(session.json().at("user").at("displayName"), "Second Name");
  // The first password must stop working once the second registration is confirmed; otherwise
  // whoever registered the address first could still sign in to the account.
  login = call("POST", "/auth/email/login", json::object{{"email", pending}, {"password", "abcdefg1"}});
  EXPECT_EQ(error(login), "Invalid email or password.");
  login = call("POST", "/auth/email/login", json::object{{"email", pending}, {"password", "zyxwvut9"}});
  EXPECT_EQ(login.status, 200);
}

TEST_F(AccountsApi, SignedInCallerRegistersTwoAddresses) {
  auto owner = signUp(uniqueEmail("owner"));
  const std::string tok = token(owner);
  // Kept to show later that confirming a new address changes this account and does not create
  // another.
  const auto ownerId = owner.at("user").at("id");

  const std::string other = uniqueEmail("other");
  signUp(other);
  // For a caller with a session the text lacks the advice to log in that ExistingAddresses gets
  // without one.
  EXPECT_EQ(error(registerEmail(other, "Mine Now", "abcdefg1", tok)), "That email is already registered.");

  // Both registrations belong to the same account, and the second replaces the address waiting for
  // confirmation. The code for the first is correct and unused, yet it is refused because the
  // account has moved on to the second. The order of the two calls decides which one goes stale.
  const std::string a = uniqueEmail("first");
  const std::string b = uniqueEmail("second");
  auto ra = registerEmail(a, "Owner A", "abcdefg1", tok);
  auto codeA = mail_->latest_code(a);
  auto rb = registerEmail(b, "Owner B", "abcdefg1", tok);
  auto codeB = mail_->latest_code(b);
  ASSERT_EQ(ra.status, 200);
  ASSERT_EQ(rb.status, 200);
  auto stale = confirm(ra.json().at("verificationId"), codeA);
  EXPECT_EQ(error(stale), "Email verification no longer matches this account.");
  auto fresh = confirm(rb.json().at("verificationId"), codeB);
  ASSERT_EQ(fresh.status, 200) << fresh.body;
  EXPECT_EQ(fresh.json().at("user").at("id"), ownerId);
  EXPECT_EQ(fresh.json().at("user").at("email"), json::string(b));
  EXPECT_EQ(fresh.json().at("user").at("emailVerified"), true);
  // The failed confirmation consumed nothing: it still fails the same way, not as "used".
  EXPECT_EQ(error(confirm(ra.json().at("verificationId"), codeA)),
            "Email verification no longer matches this account.");
}

TEST_F(AccountsApi, ConfirmationFailures) {
  const std::string email = uniqueEmail("confirm");
  auto reg = registerEmail(email, "Confirmer", "abcdefg1");
  std::string code = mail_->latest_code(email);
  // Picks a code that surely differs from the real one: if the real code happens to be 123456, the
  // test sends 654321 instead.
  std::string wrong = code == "123456" ? "654321" : "123456";
  auto r = confirm(reg.json().at("verificationId"), wrong);
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(error(r), "Invalid email verification code.");
  // The code is real but the id is not, so the 404 comes from the lookup of the id. A wrong code
  // for a known id gives 400.
  r = confirm("emailv_nope", code);
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(error(r), "Unknown email verification.");
  r = call("POST", "/auth/email/confirm", json::object{{"verificationId", reg.json().at("verificationId")}});
  EXPECT_EQ(error(r), "verificationId and code are required.");
  // The account is still unverified at this point, so a missing password is reported before the
  // unverified address is.
  r = call("POST", "/auth/email/login", json::object{{"email", email}});
  EXPECT_EQ(error(r), "Password is required.");
  // The failed attempts above did not use up the verification: the right code still works
  // afterwards.
  EXPECT_EQ(confirm(reg.json().at("verificationId"), code).status, 200);
}

TEST_F(AccountsApi, RefreshAndLogout) {
  auto session = signUp(uniqueEmail("sessions"));
  const std::string tok = token(session);
  // A refresh answers with the same token, unlike a login, which starts a new session. Clients may
  // go on using the token they hold.
  auto refreshed = call("POST", "/auth/refresh", nullptr, tok);
  ASSERT_EQ(refreshed.status, 200);
  EXPECT_EQ(refreshed.json().at("token"), json::string(tok));
  EXPECT_EQ(refreshed.json().at("user").at("id"), session.at("user").at("id"));

  auto out = call("POST", "/auth/logout", nullptr, tok);
  EXPECT_EQ(out.json(), (json::object{{"ok", true}}));
  // Logout ends the session on the server, so the token fails both for a refresh and for an
  // ordinary read.
  for (auto [method, path] : {std::pair{"POST", "/auth/refresh"}, std::pair{"GET", "/me/profile"}}) {
    auto r = call(method, path, nullptr, tok);
    EXPECT_EQ(r.status, 401) << path;
    EXPECT_EQ(error(r), "Missing or invalid session.");
  }
  // Logout can be repeated: it answers the same without a token and with one that has already
  // ended, so a client needs no special case for a lost session.
  EXPECT_EQ(call("POST", "/auth/logout").json(), (json::object{{"ok", true}}));
  EXPECT_EQ(call("POST", "/auth/logout", nullptr, tok).json(), (json::object{{"ok", true}}));
}

// --- Steam -----------------------------------------------------------------------------------

struct SteamAttempt {
  // Ties the three steps together: it travels as the state of the callback and names the attempt
  // when polling.
  std::string id;
  // The address the browser opens at the provider. The tests inspect it but do not follow it; they
  // build the provider's answer themselves.
  std::string authUrl;
};

// Drives a sign-in the way the game and a browser would: start gives an attempt, callback plays
// the browser returning from the provider, and poll collects the session. The browser step carries
// no session, so the attempt id is the link between the caller who started and the one who
// returns.
class SteamApi : public AccountsApi {
 protected:
  static SteamAttempt start(const std::string& token = "") {
    auto r = call("POST", "/auth/steam/start", nullptr, token);
    EXPECT_EQ(r.status, 200) << r.body;
    return {std::string(r.json().at("attemptId").as_string()),
            std::string(r.json().at("authUrl").as_string())};
  }
  // The fields of the assertion Steam sends the browser back with (values not yet encoded).
  static std::map<std::string, std::string> assertion(const std::string& attemptId,
                                                      const std::string& claimedId) {
    // A complete, acceptable answer for one attempt. Claimed id and identity agree, the return
    // address carries the attempt id, and the signed list names the fields the service reads.
    // Tests change single entries to see each rule applied by itself.
    return {
        {"openid.ns", "http://specs.openid.net/auth/2.0"},
        {"openid.mode", "id_res"},
        {"openid.op_endpoint", openid_->endpoint()},
        {"openid.claimed_id", claimedId},
        {"openid.identity", claimedId},
        {"openid.return_to", std::string(kPublicBase) + "/auth/steam/callback?state=" + attemptId},
        {"openid.response_nonce", "2027-01-15T08:00:00Zabc"},
        {"openid.assoc_handle", "1234567890"},
        {"openid.signed",
         "signed,op_endpoint,claimed_id,identity,return_to,response_nonce,assoc_handle"},
        {"openid.sig", "valid"}};
  }
  // The state is passed apart from the fields, so a test can make it disagree with the one inside
  // return_to. The extra text is appended as it stands and must be encoded and start with "&". It
  // is the way to send a field twice, since the map holds one value per name. The trailing
  // parameter is not an openid field and must not reach the provider.
  static HttpResult callbackWith(const std::string& state,
                                 const std::map<std::string, std::string>& fields,
                                 const std::string& extra = "") {
    std::string url = service_->base_url() + "/api/auth/steam/callback?state=" + state;
    for (const auto& [k, v] : fields) url += "&" + k + "=" + urlEncode(v);
    return http_request("GET", url + extra + "&other=ignored");
  }
  // Steam sending the browser back with an assertion.
  static HttpResult callback(const std::string& attemptId, const std::string& claimedId,
                             const std::string& sig = "valid") {
    // Everything but the signature stays acceptable, so a refusal with another sig value comes
    // from the provider's check.
    auto fields = assertion(attemptId, claimedId);
    fields["openid.sig"] = sig;
    return callbackWith(attemptId, fields);
  }
  static std::string urlEncode(const std::string& text) { return url_encode(text); }
  // Sends no session token: knowing the attempt id is enough to collect the result.
  static HttpResult poll(const std::string& attemptId) {
    return call("GET", "/auth/steam/poll/" + attemptId);
  }
  static std::string claimed(const std::string& steamId) {
    return "https://steamcommunity.com/openid/id/" + steamId;
  }
};

TEST_F(SteamApi, NewUserThenSameAccountOnReturn) {
  auto attempt = start();
  EXPECT_TRUE(attempt.id.starts_with("steam_"));
  EXPECT_TRUE(attempt.authUrl.starts_with(openid_->endpoint() + "?openid.ns="));
  // The return address must arrive percent-encoded with the attempt id inside it, and the realm is
  // the public base address, not the local one the service listens on.
  EXPECT_NE(attempt.authUrl.find("&openid.return_to=http%3A%2F%2Ftovek.test%2Fapi%2Fauth%2Fsteam%2Fcallback%3Fstate%3D" +
                                 attempt.id + "&openid.realm=http%3A%2F%2Ftovek.test%2Fapi&"),
            std::string::npos)
      << attempt.authUrl;
  // While the attempt is open the answer holds the status and nothing else, neither token nor
  // user.
  EXPECT_EQ(poll(attempt.id).json(), (json::object{{"status", "pending"}}));

  auto page = callback(attempt.id, claimed(kSteamId));
  ASSERT_EQ(page.status, 200) << page.body;
  EXPECT_EQ(page.headers["content-type"], "text/html");
  EXPECT_EQ(page.headers["access-control-allow-origin"], "*");
  EXPECT_EQ(page.body, "<!doctype html><title>Tovek</title><p>Steam sign-in complete. You can return to Tovek.</p>");
  // The provider was asked to check exactly the assertion's openid fields, form-encoded.
  auto asked = openid_->requests().back();
  EXPECT_EQ(asked.content_type, "application/x-www-form-urlencoded");
  // Copied into a map for lookup by name. A missing field reads as an empty string there, so the
  // comparisons below fail instead of throwing.
  std::map<std::string, std::string> fields(asked.fields.begin(), asked.fields.end());
  // The browser brought "id_res"; the service has to change the mode when it sends the fields back
  // to ask whether they are genuine.
  EXPECT_EQ(fields["openid.mode"], "check_authentication");
  EXPECT_EQ(fields["openid.claimed_id"], std::string("https://steamcommunity.com/openid/id/") + kSteamId);
  EXPECT_EQ(fields.count("state") + fields.count("other"), 0u);

  auto done = poll(attempt.id);
  ASSERT_EQ(done.status, 200) << done.body;
  auto user = done.json().at("user").as_object();
  EXPECT_EQ(done.json().at("status"), "complete");
  // A new Steam user gets a name made from the last six digits of the SteamID: 76561197960287930
  // gives 287930.
  EXPECT_EQ(user.at("displayName"), "Steam 287930");
  EXPECT_EQ(user.at("steamId"), kSteamId);
  EXPECT_EQ(user.at("email"), nullptr);
  EXPECT_EQ(user.at("emailVerified"), false);
  EXPECT_EQ(user.at("authProviders"), (json::array{"steam"}));
  auto profile = call("GET", "/me/profile", nullptr, std::string(done.json().at("token").as_string()));
  EXPECT_EQ(profile.status, 200);

  // Loading the callback page again with the same valid assertion must not complete the attempt a
  // second time.
  auto reload = callback(attempt.id, claimed(kSteamId));
  EXPECT_EQ(reload.status, 400);
  EXPECT_EQ(error(reload), "Steam auth attempt has already completed.");

  // A new attempt with the same SteamID has to find the existing account by that id, so the user
  // id is unchanged.
  auto second = start();
  ASSERT_EQ(callback(second.id, claimed(kSteamId)).status, 200);
  EXPECT_EQ(poll(second.id).json().at("user").at("id"), user.at("id"));
}

TEST_F(SteamApi, LinksToSignedInUserOnce) {
  const std::string email = uniqueEmail("linker");
  auto owner = signUp(email);
  // The session is given here and not at the callback, so the service must remember with the
  // attempt which user to link.
  auto attempt = start(token(owner));
  ASSERT_EQ(callback(attempt.id, claimed("76561198000000001")).status, 200);
  auto done = poll(attempt.id).json().as_object();
  EXPECT_EQ(done.at("user").at("id"), owner.at("user").at("id"));
  EXPECT_EQ(done.at("user").at("email"), json::string(email));
  EXPECT_EQ(done.at("user").at("steamId"), "76561198000000001");
  EXPECT_EQ(done.at("user").at("authProviders"), (json::array{"email", "steam"}));

  // The same Steam account cannot be linked to a second user.
  auto other = signUp(uniqueEmail("intruder"));
  // The second user's assertion is valid; the refusal is due to the existing link. The checks
  // after it make sure that the attempt did not complete and that this user's profile gained
  // neither the SteamID nor the provider.
  auto grab = start(token(other));
  auto refused = callback(grab.id, claimed("76561198000000001"));
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(error(refused), "That Steam account is already linked to another user.");
  EXPECT_EQ(poll(grab.id).json(), (json::object{{"status", "pending"}}));
  auto otherProfile = call("GET", "/me/profile", nullptr, token(other)).json();
  EXPECT_EQ(otherProfile.at("steamId"), nullptr);
  EXPECT_EQ(otherProfile.at("authProviders"), (json::array{"email"}));
}

TEST_F(SteamApi, RefusedAssertionsAndUnknownAttempts) {
  auto attempt = start();
  auto invalid = callback(attempt.id, claimed("76561198000000002"), "forged");
  EXPECT_EQ(invalid.status, 400);
  EXPECT_EQ(invalid.body, "Steam sign-in could not be verified.");
  EXPECT_TRUE(invalid.headers["content-type"].starts_with("text/plain"));
  // The signature is valid here, but "abc" is not a numeric id. The separate message shows that
  // the request got past the verification and failed at reading the SteamID.
  auto noId = callback(attempt.id, "https://steamcommunity.com/openid/id/abc");
  EXPECT_EQ(noId.status, 400);
  EXPECT_EQ(noId.body, "Steam did not return a SteamID.");
  // Neither refusal closes the attempt, so the player can still finish it with a proper assertion.
  EXPECT_EQ(poll(attempt.id).json(), (json::object{{"status", "pending"}}));

  auto unknown = callback("steam_missing", claimed("76561198000000002"));
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(error(unknown), "Unknown Steam auth attempt.");
  auto p = poll("steam_missing");
  EXPECT_EQ(p.status, 404);
  EXPECT_EQ(error(p), "Unknown Steam auth attempt.");
}

// Whoever holds a completed attempt's id gets its session once: the first poll spends it.
TEST_F(SteamApi, TheFirstCompletePollSpendsTheAttempt) {
  auto attempt = start();
  ASSERT_EQ(callback(attempt.id, claimed("76561198000000010")).status, 200);
  auto first = poll(attempt.id);
  ASSERT_EQ(first.status, 200) << first.body;
  EXPECT_EQ(first.json().at("status"), "complete");
  // Polls twice more to see that the refusal stays the same and does not itself change the
  // attempt.
  for (int i = 0; i < 2; ++i) {
    auto again = poll(attempt.id);
    EXPECT_EQ(again.status, 400);
    EXPECT_EQ(error(again), "Steam auth attempt has already been collected. Start a new sign-in.");
  }
  // Spending the attempt does not touch the session it handed out; the token goes on working.
  EXPECT_EQ(
      call("GET", "/me/profile", nullptr, std::string(first.json().at("token").as_string())).status,
      200);
}

// An assertion the service cannot trust is refused before the provider is asked, and the attempt
// stays pending: the signature must cover what the service reads, the endpoint must be the
// configured provider, the claimed id one of the provider's own, and the return address the
// attempt's own.
TEST_F(SteamApi, AssertionsThatDoNotCoverWhatIsReadAreRefused) {
  auto attempt = start();
  // Lends its id to the case in which the return address belongs to a different attempt than the
  // state does.
  auto other = start();
  const std::string id = claimed("76561198000000020");
  struct Case {
    const char* name;
    std::map<std::string, std::string> changes;  // an empty value removes the field
    // Raw query text added after the fields, used for the case with a repeated claimed id.
    std::string extra = "";
  };
  // In the case of the other host both ids are changed together, so they still agree and the host
  // is what gets refused. In the case of the other attempt the state in the request is right and
  // just the return address names the wrong one.
  const std::vector<Case> cases = {
      {"claimed id not signed",
       {{"openid.signed", "signed,op_endpoint,identity,return_to,response_nonce,assoc_handle"}}},
      {"identity not signed",
       {{"openid.signed", "signed,op_endpoint,claimed_id,return_to,response_nonce,assoc_handle"}}},
      {"nonce not signed",
       {{"openid.signed", "op_endpoint,claimed_id,identity,return_to,assoc_handle"}}},
      {"no signed list", {{"openid.signed", ""}}},
      {"another provider", {{"openid.op_endpoint", "https://openid.example.org/login"}}},
      {"no endpoint", {{"openid.op_endpoint", ""}}},
      {"claimed id on another host",
       {{"openid.claimed_id", "https://evil.example.org/openid/id/76561198000000020"},
        {"openid.identity", "https://evil.example.org/openid/id/76561198000000020"}}},
      {"identity differs", {{"openid.identity", claimed("76561198000000021")}}},
      {"return address of another attempt",
       {{"openid.return_to", std::string(kPublicBase) + "/auth/steam/callback?state=" + other.id}}},
      {"return address elsewhere",
       {{"openid.return_to", "https://evil.example.org/cb?state=" + attempt.id}}},
      {"claimed id twice", {}, "&openid.claimed_id=" + urlEncode(claimed("76561198000000022"))},
  };
  const std::size_t asked = openid_->requests().size();
  for (const Case& c : cases) {
    // Built anew for each case, so changes from one case do not leak into the next.
    auto fields = assertion(attempt.id, id);
    for (const auto& [k, v] : c.changes) {
      if (v.empty()) {
        fields.erase(k);
      } else {
        fields[k] = v;
      }
    }
    auto r = callbackWith(attempt.id, fields, c.extra);
    EXPECT_EQ(r.status, 400) << c.name;
    EXPECT_EQ(r.body, "Steam sign-in could not be verified.") << c.name;
  }
  EXPECT_EQ(openid_->requests().size(), asked);
  EXPECT_EQ(poll(attempt.id).json(), (json::object{{"status", "pending"}}));
  // The same attempt succeeds with the unchanged assertion, which shows that the changes caused
  // the refusals and that the attempt survived them.
  ASSERT_EQ(callback(attempt.id, id).status, 200);
}

// --- profiles, onboarding, search ---------------------------------------------------------------

TEST_F(AccountsApi, ProfileChangesOnlyNameAndAvatar) {
  const std::string email = uniqueEmail("profile");
  auto session = signUp(email);
  const std::string tok = token(session);
  // Fields a player may not set are ignored, not refused: the request succeeds and the checks
  // below find the old values.
  auto r = call("PATCH", "/me/profile",
                json::object{{"displayName", "  "}, {"avatarUrl", "https://img.test/a.png"},
                             {"email", "x@y.zz"}, {"emailVerified", false}, {"id", "usr_x"},
                             {"steamId", "765"}, {"passwordHash", "v1:a:b"}},
                tok);
  ASSERT_EQ(r.status, 200) << r.body;
  auto p = r.json().as_object();
  // Two spaces count as two characters here, because the name is not trimmed as it is at
  // registration.
  EXPECT_EQ(p.at("displayName"), "  ");  // stored as sent
  EXPECT_EQ(p.at("avatarUrl"), "https://img.test/a.png");
  EXPECT_EQ(p.at("email"), json::string(email));
  EXPECT_EQ(p.at("emailVerified"), true);
  EXPECT_EQ(p.at("id"), session.at("user").at("id"));
  EXPECT_EQ(p.at("steamId"), nullptr);
  // The password still works, so the passwordHash in the request was not stored.
  auto login = call("POST", "/auth/email/login", json::object{{"email", email}, {"password", "abcdefg1"}});
  EXPECT_EQ(login.status, 200);

  // One character, a number and null are all refused. 42 would have two characters as text, so the
  // refusal shows that numbers are not converted.
  for (const json::value& bad : {json::value("x"), json::value(42), json::value(nullptr)}) {
    auto refused = call("PATCH", "/me/profile", json::object{{"displayName", bad}}, tok);
    EXPECT_EQ(error(refused), "displayName must contain at least 2 characters.") << json::serialize(bad);
  }
}

TEST_F(AccountsApi, OnboardingTakesBooleansOnly) {
  const std::string tok = token(signUp(uniqueEmail("onboarding")));
  // Neither the text "true" nor the number 1 counts as a boolean. Such values and unknown fields
  // are skipped, and the request still succeeds with the flags unchanged.
  auto r = call("PATCH", "/me/onboarding",
                json::object{{"tutorialCompleted", "true"}, {"tutorialDismissed", 1}, {"other", true}}, tok);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json().at("onboarding"), (json::object{{"tutorialCompleted", false},
                                                     {"tutorialDismissed", false},
                                                     {"tutorialRecommended", true}}));
  // Dismissing is enough to end the recommendation; completion is not required.
  r = call("PATCH", "/me/onboarding", json::object{{"tutorialDismissed", true}}, tok);
  EXPECT_EQ(r.json().at("onboarding"), (json::object{{"tutorialCompleted", false},
                                                     {"tutorialDismissed", true},
                                                     {"tutorialRecommended", false}}));
  r = call("PATCH", "/me/onboarding", json::object{{"tutorialCompleted", true}}, tok);
  EXPECT_EQ(r.json().at("onboarding").at("tutorialDismissed"), true);  // the other flag stays
  EXPECT_EQ(r.json().at("onboarding").at("tutorialCompleted"), true);
}

TEST_F(AccountsApi, SearchRules) {
  // The process id goes into the address tags, which gives this test a fragment of an address that
  // other tests do not use.
  const std::string tag = "srch" + std::to_string(::getpid());
  auto alice = signUp(uniqueEmail(tag + "alice"), "Zed Alpha");
  auto bob = signUp(uniqueEmail(tag + "bob"), "Zed Beta");

  auto carol = signUp(uniqueEmail(tag + "carol"), "Zed Gamma");
  // Taken from the session answer, so it is the address in the form the service stored.
  const std::string aliceAddress(alice.at("user").at("email").as_string());

  // Only signed-in players search.
  auto anonymous = call("GET", "/users/search?q=zed");
  EXPECT_EQ(anonymous.status, 401);
  EXPECT_EQ(error(anonymous), "Missing or invalid session.");

  // An address matches only as a whole (normalised), and the answer does not show it; a part of
  // one finds no one.
  EXPECT_TRUE(call("GET", "/users/search?q=" + tag + "ALICE", nullptr, token(carol))
                  .json()
                  .as_array()
                  .empty());
  std::string upper = aliceAddress;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The address is sent in capitals with an encoded space on each side, and still has to match the
  // stored lower-case one.
  auto r = call("GET", "/users/search?q=%20" + upper + "%20", nullptr, token(carol));
  ASSERT_EQ(r.status, 200);
  auto list = r.json().as_array();
  ASSERT_EQ(list.size(), 1u);
  auto entry = list[0].as_object();
  EXPECT_EQ(entry.at("id"), alice.at("user").at("id"));
  // Boost.JSON objects keep their insertion order, so this compares the order of the fields as
  // well as the set. A field added to the search answer fails here, which guards against leaking
  // private ones.
  std::vector<std::string> keys;
  for (const auto& kv : entry) keys.emplace_back(kv.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "displayName", "status", "authProviders", "createdAt"}));
  EXPECT_EQ(r.body.find("@"), std::string::npos);

  // A signed-in search leaves the searcher out.
  r = call("GET", "/users/search?q=" + aliceAddress, nullptr, token(alice));
  EXPECT_TRUE(r.json().as_array().empty());
  const json::value named = call("GET", "/users/search?q=zed%20", nullptr, token(alice)).json();
  // Makes sure there is something to loop over; with an empty list the check on the next line
  // would pass without testing anything.
  EXPECT_FALSE(named.as_array().empty());
  for (const auto& found : named.as_array()) EXPECT_NE(found.at("id"), alice.at("user").at("id"));

  // Display names match case-insensitively; the query is not trimmed; at most 12 answers.
  EXPECT_GE(call("GET", "/users/search?q=zed%20b", nullptr, token(carol)).json().as_array().size(),
            1u);
  // The leading space belongs to the query, and "Zed Beta" does not contain " zed beta". An
  // address query, by contrast, had its spaces removed above.
  EXPECT_EQ(
      call("GET", "/users/search?q=%20zed%20beta", nullptr, token(carol)).json().as_array().size(),
      0u);
  // Without a query the limit still applies. Accounts from other tests may be in the list, so just
  // the upper bound is checked.
  EXPECT_LE(call("GET", "/users/search", nullptr, token(carol)).json().as_array().size(), 12u);
}

}  // namespace
