// A small blocking HTTP client for tests (libcurl), so API tests go over real sockets.
#pragma once

#include <map>
#include <string>
#include <vector>

#include <boost/json.hpp>

namespace tovek::testing {

struct HttpResult {
  long status = 0;
  std::map<std::string, std::string> headers;  // lower-cased names
  std::string body;

  boost::json::value json() const { return boost::json::parse(body); }
};

// `headers` are sent as given ("name: value"); a body is sent only for non-empty `body`
// or methods other than GET/HEAD/OPTIONS/DELETE.
HttpResult http_request(const std::string& method, const std::string& url,
                        const std::string& body = "",
                        const std::vector<std::string>& headers = {});

// Percent-encoding of a query value: letters, digits and "-_." kept, every other byte as %XX.
std::string url_encode(const std::string& text);

// JSON convenience: sends `body` serialised with content-type application/json, and the bearer
// token when non-empty.
HttpResult http_json(const std::string& method, const std::string& url,
                     const boost::json::value& body = nullptr, const std::string& token = "");

}  // namespace tovek::testing
