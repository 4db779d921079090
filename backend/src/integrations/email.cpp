/*
 * Settings come from the environment with built-in fallbacks, one JSON message is built from them,
 * and a single blocking POST through httpPost decides the true or false result.
 */
#include "integrations/email.h"

#include "integrations/http_post.h"


#include <boost/json.hpp>
#include <cstdlib>
#include <memory>

namespace tovek::integrations {

namespace {

std::string env(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  // A variable that is set but empty counts as unset, so the fallback applies to it too.
  return v && *v ? std::string(v) : std::string(fallback);
}


std::string trimTrailingSlash(std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

}  // namespace

EmailSettings EmailSettings::fromEnvironment() {
  EmailSettings s;
  s.apiBaseUrl = env("TOVEK_RESEND_API_URL", kDefaultEmailApiBaseUrl);
  s.apiKey = env("RESEND_API_KEY", "");
  s.from = env("TOVEK_EMAIL_FROM", kDefaultEmailSender);
  return s;
}

std::string verificationEmailBody(const std::string& from, const std::string& to,
                                  const std::string& code) {
  boost::json::object body;
  body["from"] = from;
  body["to"] = boost::json::array{boost::json::string(to)};
  body["subject"] = "Verify your Tovek account";
  body["text"] = "Your Tovek verification code is " + code + ". It expires in 10 minutes.";
  // Serializing through the JSON library escapes quotes and control characters in the addresses.
  return boost::json::serialize(body);
}

// Blocks the calling thread for up to kOutsideCallTimeoutSeconds. It does not consult configured()
// itself.
bool sendEmailCode(const EmailSettings& settings, const std::string& to, const std::string& code) {
  const PostResult answer =
      httpPost(trimTrailingSlash(settings.apiBaseUrl) + "/emails",
               {"authorization: Bearer " + settings.apiKey, "content-type: application/json"},
               verificationEmailBody(settings.from, to, code), kOutsideCallTimeoutSeconds);
  return answer.sent && answer.status >= 200 && answer.status < 300;
}

}  // namespace tovek::integrations
