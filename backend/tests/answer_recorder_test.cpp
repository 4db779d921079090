// The service's answer record for end-to-end tests (TOVEK_GOLDEN_RECORD): secrets never reach the
// file, everything else does; and off unless asked for.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <boost/json.hpp>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "http/answer_recorder.h"
#include "support/account_standins.h"
#include "support/http_client.h"
#include "support/service_process.h"
#include "support/state_files.h"

namespace json = boost::json;
using namespace tovek::testing;
using tovek::http::redactSecrets;

namespace {

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

TEST(AnswerRecorder, SecretMembersAndTextsAreReplaced) {
  // Has the shape of a session token, so it must be recognised inside free text, where no member
  // name marks it as secret.
  const std::string token = "tovek_" + std::string(72, 'a');
  // The flag says whether the text is to be treated as a JSON document or as plain text such as a
  // request path.
  struct Case {
    std::string in;
    bool json;
    std::string out;
  };
  // The rows also fix the limits: a null secret stays null, a member named codes is not mistaken
  // for code, and a value that merely begins with Token is kept. In a query only the secret's
  // value goes, up to the next ampersand. The last row is flagged as JSON but does not parse, and
  // its token must still be removed.
  for (const Case& c : std::initializer_list<Case>{
           {R"({"token":"abc","user":{"id":"usr_1","passwordHash":"x"},"n":1})", true,
            R"({"token":"<secret>","user":{"id":"usr_1","passwordHash":"<secret>"},"n":1})"},
           {R"({"launchToken":"eyJ.x","verificationCode":"123456","code":"1","steamKey":null})",
            true,
            R"({"launchToken":"<secret>","verificationCode":"<secret>","code":"<secret>","steamKey":null})"},
           {R"([{"sessionCookie":"c","authorization":"Bearer x","clientSecret":"s","apiKey":"k"}])",
            true,
            R"([{"sessionCookie":"<secret>","authorization":"<secret>","clientSecret":"<secret>","apiKey":"<secret>"}])"},
           {R"({"url":"https://pay.test/c?session=1&token=abc&x=2","note":")" + token + R"("})",
            true, R"({"url":"https://pay.test/c?session=1&token=<secret>&x=2","note":"<secret>"})"},
           {R"({"displayName":"Tokenless","status":"ok","codes":[1,2]})", true,
            R"({"displayName":"Tokenless","status":"ok","codes":[1,2]})"},
           {"/api/auth/steam/callback?state=s1&openid.sig=abc&openid.mode=id_res", false,
            "/api/auth/steam/callback?state=s1&openid.sig=<secret>&openid.mode=id_res"},
           {"/api/auth/email/confirm?code=123456", false, "/api/auth/email/confirm?code=<secret>"},
           {"not json: " + token, true, "not json: <secret>"},
       }) {
    EXPECT_EQ(redactSecrets(c.in, c.json), c.out) << c.in;
  }
}

// A player signs up (password, mailed code), signs in and reads their profile: the record holds
// each answer, and neither the password, the code nor the session token.
TEST(AnswerRecorder, TheServiceRecordsAnswersWithoutSecrets) {
  TempDir dir("tovek-recorder");
  const std::string file = dir.file("answers.jsonl");
  // Started before the service, which needs its address. The key has to match the one in the
  // service's settings.
  MailStandinProcess mail("recorder-mail-key");
  ServiceProcess service({{"RESEND_API_KEY", "recorder-mail-key"},
                          {"TOVEK_RESEND_API_URL", mail.base_url()},
                          {"TOVEK_GOLDEN_RECORD", file}});
  const std::string base = service.base_url() + "/api";
  const std::string password = "correct-horse-42";
  auto reg = http_json("POST", base + "/auth/email/register",
                       json::object{{"email", "rec@example.org"},
                                    {"displayName", "Recorded"},
                                    {"password", password}});
  ASSERT_EQ(reg.status, 200) << reg.body;
  const std::string code = mail.latest_code("rec@example.org");
  ASSERT_EQ(code.size(), 6u);
  auto confirmed = http_json("POST", base + "/auth/email/confirm",
                             json::object{{"verificationId", reg.json().at("verificationId")},
                                          {"code", code}});
  ASSERT_EQ(confirmed.status, 200) << confirmed.body;
  const std::string token(confirmed.json().at("token").as_string());
  auto login = http_json("POST", base + "/auth/email/login",
                         json::object{{"email", "rec@example.org"}, {"password", password}});
  ASSERT_EQ(login.status, 200) << login.body;
  const std::string second(login.json().at("token").as_string());
  ASSERT_EQ(http_json("GET", base + "/me/profile", nullptr, token).status, 200);
  // An unknown path with the token in its query checks that refused requests are recorded too,
  // with the path redacted.
  ASSERT_EQ(http_request("GET", base + "/nope?token=" + token).status, 404);
  // The service is stopped before the file is read, so no later write can change what is checked.
  EXPECT_EQ(service.stop(), 0);

  const std::string text = readFile(file);
  for (const std::string& secret : {password, code, token, second}) {
    EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in\n" << text;
  }
  std::vector<json::object> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(json::parse(line).as_object());
  // One line for each request, in the order sent: register, confirm, login, profile and the
  // unknown path.
  ASSERT_EQ(lines.size(), 5u) << text;
  EXPECT_EQ(lines[0].at("method"), "POST");
  EXPECT_EQ(lines[0].at("path"), "/api/auth/email/register");
  EXPECT_EQ(lines[0].at("status"), 200);
  // The body is stored as a string holding JSON, so it is parsed a second time.
  EXPECT_EQ(json::parse(lines[1].at("body").as_string()).at("token"), "<secret>");
  EXPECT_EQ(json::parse(lines[3].at("body").as_string()).at("displayName"), "Recorded");
  EXPECT_EQ(lines[4].at("path"), "/api/nope?token=<secret>");
  EXPECT_EQ(lines[4].at("status"), 404);
}

TEST(AnswerRecorder, OffUnlessAskedAndThenOneLinePerAnswer) {
  TempDir dir("tovek-recorder");
  ::unsetenv("TOVEK_GOLDEN_RECORD");
  // No recorder exists while the variable is unset; callers get a null pointer.
  EXPECT_EQ(tovek::http::AnswerRecorder::fromEnvironment(), nullptr);
  ::setenv("TOVEK_GOLDEN_RECORD", "", 1);
  EXPECT_EQ(tovek::http::AnswerRecorder::fromEnvironment(), nullptr);
  ::setenv("TOVEK_GOLDEN_RECORD", dir.file("a.jsonl").c_str(), 1);
  // The variable is cleared straight afterwards, before the assertion that could leave the test
  // early, so it does not remain set for later tests. The recorder must go on working without it.
  auto recorder = tovek::http::AnswerRecorder::fromEnvironment();
  ::unsetenv("TOVEK_GOLDEN_RECORD");
  ASSERT_NE(recorder, nullptr);
  tovek::http::HttpResponse html;
  html.headers = {{"Content-Type", "text/html"}};
  // An HTML body is recorded as its content type in angle brackets, not as the page itself.
  html.body = "<html>";
  recorder->add("GET", "/index.html", html);
  recorder->add("GET", "/api/health", tovek::http::HttpResponse{});
  // The file is read while the recorder is still alive, so each line must have reached it by the
  // time add returns. The default response is recorded with status 200.
  EXPECT_EQ(readFile(dir.file("a.jsonl")),
            "{\"method\":\"GET\",\"path\":\"/index.html\",\"status\":200,\"body\":\"<text/html>\"}\n"
            "{\"method\":\"GET\",\"path\":\"/api/health\",\"status\":200,\"body\":\"\"}\n");
}

TEST(AnswerRecorder, LongTextsAreScannedWithoutRecursion) {
  // The value is 4,194,304 characters long. A matcher that recurses for each character, as some
  // std::regex implementations do, would exhaust the stack. The parameter and token after it show
  // that scanning resumes behind the long value.
  const std::string value(4 << 20, 'v');
  const std::string text = "/x?q=1&token=" + value + "&n=2 " + "tovek_" + std::string(72, 'f');
  // Compared as a truth value: a failure would print megabytes.
  EXPECT_TRUE(redactSecrets(text, false) == "/x?q=1&token=<secret>&n=2 <secret>");
}
