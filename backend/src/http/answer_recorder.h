// A record of what the service answered, for the end-to-end tests: with TOVEK_GOLDEN_RECORD set to
// a file, every answered request is appended to it as one JSON line {method, path, status, body}.
// Off unless that variable is set; meant for tests, never for a running installation.
//
// Nothing secret is written: request bodies and headers (passwords, authorization, cookies) are
// never looked at; in answer bodies every member whose name says it holds a secret (password,
// token, secret, code, cookie, authorization, key) has its value replaced by "<secret>", as do
// session tokens anywhere in a text and such query values in the path and in URLs inside answers.
// Answers that are not JSON or plain text are written as their content type only.
#pragma once

#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "http/types.h"

namespace tovek::http {

class AnswerRecorder {
 public:
  // The recorder TOVEK_GOLDEN_RECORD asks for, or none when it is unset or empty.
  static std::unique_ptr<AnswerRecorder> fromEnvironment();
  explicit AnswerRecorder(const std::string& path);

  // Appends one line; safe from any thread; never throws.
  void add(const std::string& method, const std::string& target, const HttpResponse& answer);

 private:
  std::mutex mutex_;
  std::ofstream out_;
};

// The text with every secret replaced as described above (exposed for its test).
std::string redactSecrets(std::string_view text, bool json);

}  // namespace tovek::http
