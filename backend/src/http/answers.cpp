#include "http/answers.h"

#include <boost/json.hpp>

namespace tovek::http {

void addCors(HttpResponse& r) {
  r.headers.emplace_back("access-control-allow-origin", "*");
  r.headers.emplace_back("access-control-allow-methods", "GET,POST,PATCH,DELETE,OPTIONS");
  r.headers.emplace_back("access-control-allow-headers", "authorization,content-type");
  r.headers.emplace_back("access-control-max-age", "86400");
}

HttpResponse jsonAnswer(const boost::json::value& body, int status) {
  HttpResponse r;
  r.status = status;
  addCors(r);
  r.headers.emplace_back("content-type", "application/json");
  r.headers.emplace_back("cache-control", "no-store");
  r.body = boost::json::serialize(body);
  return r;
}

int errorStatus(std::string_view message) {
  if (message.find("Missing or invalid session") != std::string_view::npos) return 401;
  if (message.starts_with("Unknown ")) return 404;
  return 400;
}

HttpResponse errorAnswer(std::string_view message) {
  return jsonAnswer(boost::json::object{{"error", message}}, errorStatus(message));
}

}  // namespace tovek::http
