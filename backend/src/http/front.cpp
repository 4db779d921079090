#include "http/front.h"

#include <boost/json.hpp>

namespace tovek::http {

namespace {

void add_cors(HttpResponse& r) {
  r.headers.emplace_back("access-control-allow-origin", "*");
  r.headers.emplace_back("access-control-allow-methods", "GET,POST,PATCH,DELETE,OPTIONS");
  r.headers.emplace_back("access-control-allow-headers", "authorization,content-type");
  r.headers.emplace_back("access-control-max-age", "86400");
}

HttpResponse json_answer(int status, const boost::json::value& v) {
  HttpResponse r;
  r.status = status;
  add_cors(r);
  r.headers.emplace_back("content-type", "application/json");
  r.headers.emplace_back("cache-control", "no-store");
  r.body = boost::json::serialize(v);
  return r;
}

}  // namespace

HttpResponse handle_request(const HttpRequest& request) {
  if (request.method == "OPTIONS") {
    HttpResponse r;
    add_cors(r);
    return r;
  }
  std::string path = request.target.substr(0, request.target.find('?'));
  if (path == "/api") path = "/";
  else if (path.rfind("/api/", 0) == 0) path = path.substr(4);
  if (request.method == "GET" && path == "/health") {
    return json_answer(200, boost::json::object{{"ok", true}});
  }
  return json_answer(404, boost::json::object{{"error", "Unknown route."}});
}

}  // namespace tovek::http
