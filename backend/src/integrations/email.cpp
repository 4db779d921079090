#include "integrations/email.h"

#include <curl/curl.h>

#include <boost/json.hpp>
#include <cstdlib>
#include <memory>

namespace tovek::integrations {

namespace {

std::string env(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::string(v) : std::string(fallback);
}

size_t discard(char*, size_t size, size_t n, void*) { return size * n; }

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
  return boost::json::serialize(body);
}

bool sendEmailCode(const EmailSettings& settings, const std::string& to, const std::string& code) {
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return false;
  const std::string url = trimTrailingSlash(settings.apiBaseUrl) + "/emails";
  const std::string body = verificationEmailBody(settings.from, to, code);
  const std::string auth = "authorization: Bearer " + settings.apiKey;
  curl_slist* raw = nullptr;
  raw = curl_slist_append(raw, auth.c_str());
  raw = curl_slist_append(raw, "content-type: application/json");
  raw = curl_slist_append(raw, "Expect:");
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(raw, curl_slist_free_all);
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_POST, 1L);
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, discard);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 10L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT, 20L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  if (curl_easy_perform(c) != CURLE_OK) return false;
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  return status >= 200 && status < 300;
}

}  // namespace tovek::integrations
