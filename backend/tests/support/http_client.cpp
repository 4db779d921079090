/*
 * Sends one blocking HTTP request per call through libcurl and gathers status, headers and body
 * into an HttpResult. The JSON helper builds a payload and headers and passes them to the general
 * request function, whose two callbacks fill the result while the transfer runs. A completed
 * exchange goes to the golden record before it is returned; a failed transfer throws instead.
 */
#include "support/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <stdexcept>

#include "support/golden.h"

namespace tovek::testing {

namespace {

size_t on_body(char* data, size_t size, size_t n, void* user) {
  // May run several times per answer, so it appends; returning fewer bytes than given would make
  // curl abort the transfer.
  static_cast<std::string*>(user)->append(data, size * n);
  return size * n;
}

size_t on_header(char* data, size_t size, size_t n, void* user) {
  std::string line(data, size * n);
  auto colon = line.find(':');
  // The status line and the closing blank line have no colon and are skipped. "Content-Type:
  // text/html\r\n" is stored as "content-type" -> "text/html".
  if (colon != std::string::npos) {
    std::string name = line.substr(0, colon);
    std::transform(name.begin(), name.end(), name.begin(), ::tolower);
    std::string value = line.substr(colon + 1);
    auto b = value.find_first_not_of(" \t");
    auto e = value.find_last_not_of(" \t\r\n");
    value = b == std::string::npos ? "" : value.substr(b, e - b + 1);
    // emplace keeps the first value when a header name repeats.
    static_cast<std::map<std::string, std::string>*>(user)->emplace(name, value);
  }
  return size * n;
}

}  // namespace

HttpResult http_request(const std::string& method, const std::string& url, const std::string& body,
                        const std::vector<std::string>& headers) {
  CURL* curl = curl_easy_init();
  if (!curl) throw std::runtime_error("curl_easy_init failed");
  HttpResult result;
  curl_slist* list = nullptr;
  for (const auto& h : headers) list = curl_slist_append(list, h.c_str());
  // An empty "Expect:" stops curl from announcing larger bodies with "Expect: 100-continue" and
  // waiting for the go-ahead.
  list = curl_slist_append(list, "Expect:");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  // Without this curl would wait for the body that a HEAD answer announces but never carries.
  if (method == "HEAD") curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  bool send_body = !body.empty() ||
                   !(method == "GET" || method == "HEAD" || method == "OPTIONS" || method == "DELETE");
  if (send_body) {
    // curl keeps only the pointer, so `body` must live until the transfer ends; the explicit size
    // lets zero bytes through.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  }
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &result.body);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &result.headers);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
  CURLcode rc = curl_easy_perform(curl);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &result.status);
  curl_slist_free_all(list);
  curl_easy_cleanup(curl);
  // Thrown only after the handle and list are freed. HTTP error statuses such as 404 are ordinary
  // results.
  if (rc != CURLE_OK) throw std::runtime_error(std::string("HTTP request failed: ") + curl_easy_strerror(rc));
  golden::record(method, url, body, result.status, result.body);
  return result;
}

std::string url_encode(const std::string& text) {
  std::string out;
  // Unsigned, so byte 0xC3 prints as "%C3" without sign extension.
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.') {
      out += static_cast<char>(c);
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
  return out;
}

HttpResult http_json(const std::string& method, const std::string& url, const boost::json::value& body,
                     const std::string& token) {
  std::vector<std::string> headers = {"content-type: application/json"};
  if (!token.empty()) headers.push_back("authorization: Bearer " + token);
  // A null value means an empty payload, not the text "null".
  std::string payload = body.is_null() ? "" : boost::json::serialize(body);
  return http_request(method, url, payload, headers);
}

}  // namespace tovek::testing
