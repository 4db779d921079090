// Outgoing verification e-mail through the e-mail API (one JSON POST to {base}/emails).
// Contract: the code and the API key are sent only in the request and never logged.
#pragma once

#include <string>

namespace tovek::integrations {

struct EmailSettings {
  std::string apiBaseUrl;  // TOVEK_RESEND_API_URL, default "https://api.resend.com"
  std::string apiKey;      // RESEND_API_KEY; empty means e-mail delivery is not configured
  std::string from;        // TOVEK_EMAIL_FROM, default kDefaultEmailSender

  // Reads the settings from the environment.
  static EmailSettings fromEnvironment();
  bool configured() const { return !apiKey.empty(); }
};

inline constexpr const char* kDefaultEmailApiBaseUrl = "https://api.resend.com";
inline constexpr const char* kDefaultEmailSender = "Tovek <no-reply@mail.tovek.gg>";

// The JSON body of the verification e-mail.
std::string verificationEmailBody(const std::string& from, const std::string& to,
                                  const std::string& code);

// Sends the verification code to `to`. Returns true when the API answered 2xx; any other status,
// or a transport failure, returns false. The answer body is not read.
bool sendEmailCode(const EmailSettings& settings, const std::string& to, const std::string& code);

}  // namespace tovek::integrations
