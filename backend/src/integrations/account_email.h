// E-mails of account recovery and control, through the same e-mail API as verification codes.
// Contract: codes and the API key travel only in the request and are never logged.
#pragma once

#include <string>

#include "integrations/email.h"

namespace tovek::integrations {

// The message for a password reset of `to`: with the code when the address has an account,
// else a note that it has none (so that every address gets one message and the same answer).
struct AccountEmail {
  std::string subject;
  std::string text;
};
AccountEmail passwordResetEmail(const std::string* code);
AccountEmail emailChangeEmail(const std::string& code);

// One POST of the message; true when the API answered 2xx.
bool sendAccountEmail(const EmailSettings& settings, const std::string& to,
                      const AccountEmail& message);

}  // namespace tovek::integrations
