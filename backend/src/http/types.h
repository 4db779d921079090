// Transport-neutral request and response records. Only server.cpp knows about Beast; everything
// else (routing, store calls, error mapping) works on these.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tovek::http {

struct HttpRequest {
  std::string method;  // upper case, as sent ("GET", "POST", ...)
  std::string target;  // raw request target: path plus optional "?query"
  // Header names are lower-cased; a repeated header keeps the first value.
  std::map<std::string, std::string> headers;
  std::string body;
  std::string remote_address;

  const std::string* header(const std::string& lower_name) const {
    auto it = headers.find(lower_name);
    return it == headers.end() ? nullptr : &it->second;
  }
};

struct HttpResponse {
  int status = 200;
  // Ready-made header lines ("name: value\r\n" each) sent before `headers`; always static text,
  // so the common answers build no header strings per request.
  std::string_view fixed_headers;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // When set, the connection is upgraded to a WebSocket which is sent this one text message and
  // then only drained until the peer closes it.
  std::optional<std::string> websocket_greeting;
};

}  // namespace tovek::http
