/*
 * Each call builds its own curl handle, performs one blocking POST and returns the outcome by
 * value, so calls share no state here. A reply with an error status still counts as sent; judging
 * the status is left to the caller.
 */
#include "integrations/http_post.h"

#include <curl/curl.h>

#include <memory>

namespace tovek::integrations {

namespace {

// Answers of these services are small; a peer that sends more is cut off at 1 MiB of kept text.
constexpr std::size_t kMaxKeptBody = 1024 * 1024;

size_t collect(char* data, size_t size, size_t n, void* target) {
  auto* out = static_cast<std::string*>(target);
  // The size is tested before appending, so the last kept chunk may carry the text past the limit.
  if (out->size() < kMaxKeptBody) out->append(data, size * n);
  // Dropped bytes are reported as taken too; a smaller count would make curl abort the transfer
  // with a write error.
  return size * n;
}

}  // namespace

PostResult httpPost(const std::string& url, const std::vector<std::string>& headers,
                    const std::string& body, long timeout_seconds) {
  PostResult result;
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return result;
  curl_slist* raw = nullptr;
  for (const auto& line : headers) raw = curl_slist_append(raw, line.c_str());
  // An empty value removes curl's own Expect header, so a larger body is not held back for a "100
  // Continue".
  raw = curl_slist_append(raw, "Expect:");
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> list(raw, curl_slist_free_all);
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_POST, 1L);
  // curl keeps only this pointer, so `body` must stay alive until the transfer ends.
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, list.get());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &result.body);
  // Keeps curl from using signals for time-outs, which is needed when calls run on several
  // threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, kOutsideConnectTimeoutSeconds);
  curl_easy_setopt(c, CURLOPT_TIMEOUT, timeout_seconds);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  if (curl_easy_perform(c) != CURLE_OK) return result;
  result.sent = true;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &result.status);
  return result;
}

}  // namespace tovek::integrations
