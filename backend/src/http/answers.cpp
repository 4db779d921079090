/*
 * Builds answers from header blocks fixed at compile time, and reads an error's status off the
 * wording of its message.
 */
#include "http/answers.h"

#include <boost/json.hpp>

namespace tovek::http {

namespace {

// A macro, because only adjacent literals are joined at compile time, and the JSON block must
// begin with these same lines.
#define TOVEK_CORS_LINES                                              \
  "access-control-allow-origin: *\r\n"                                \
  "access-control-allow-methods: GET,POST,PATCH,DELETE,OPTIONS\r\n"   \
  "access-control-allow-headers: authorization,content-type\r\n"      \
  "access-control-max-age: 86400\r\n"

constexpr std::string_view kCorsLines = TOVEK_CORS_LINES;
constexpr std::string_view kJsonLines =
    TOVEK_CORS_LINES "content-type: application/json\r\ncache-control: no-store\r\n";

#undef TOVEK_CORS_LINES

}  // namespace

void addCors(HttpResponse& r) { r.fixed_headers = kCorsLines; }

HttpResponse jsonAnswer(const boost::json::value& body, int status) {
  HttpResponse r;
  r.status = status;
  r.fixed_headers = kJsonLines;
  r.body = boost::json::serialize(body);
  return r;
}

// Rewording a message can change its status: "Unknown crown pack." gives 404, while "packId is
// required." gives 400.
int errorStatus(std::string_view message) {
  if (message.find("Missing or invalid session") != std::string_view::npos) return 401;
  if (message.starts_with("Unknown ")) return 404;
  return 400;
}

HttpResponse errorAnswer(std::string_view message) {
  return jsonAnswer(boost::json::object{{"error", message}}, errorStatus(message));
}

}  // namespace tovek::http
