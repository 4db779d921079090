/*
 * Builds the texts of the password reset and e-mail change messages and posts one as JSON to the
 * e-mail API. The builders do no I/O; their result goes to sendAccountEmail, which blocks its
 * thread until the POST ends or times out.
 */
#include "integrations/account_email.h"

#include <boost/json.hpp>

#include "integrations/http_post.h"

namespace tovek::integrations {

AccountEmail passwordResetEmail(const std::string* code) {
  if (!code) {
    return {"Reset your Tovek password",
            "Someone asked to reset the password of a Tovek account with this address, but no "
            "account uses it. If this was not you, you can ignore this message."};
  }
  return {
      "Reset your Tovek password",
      "Your Tovek password reset code is " + *code +
          ". It expires in 10 minutes. If you did not ask for it, you can ignore this message."};
}

AccountEmail emailChangeEmail(const std::string& code) {
  return {"Confirm your new Tovek email",
          "Your Tovek email change code is " + code + ". It expires in 10 minutes."};
}

bool sendAccountEmail(const EmailSettings& settings, const std::string& to,
                      const AccountEmail& message) {
  // The path below adds its own slash, so a base ending in "//" is cut back to none first.
  std::string base = settings.apiBaseUrl;
  while (!base.empty() && base.back() == '/') base.pop_back();
  boost::json::object body{{"from", settings.from},
                           {"to", boost::json::array{boost::json::string(to)}},
                           {"subject", message.subject},
                           {"text", message.text}};
  const PostResult answer =
      httpPost(base + "/emails",
               {"authorization: Bearer " + settings.apiKey, "content-type: application/json"},
               boost::json::serialize(body), kOutsideCallTimeoutSeconds);
  // There is one try only. False covers a transport failure as well as a status such as 302 or
  // 429, so callers cannot tell them apart.
  return answer.sent && answer.status >= 200 && answer.status < 300;
}

}  // namespace tovek::integrations
