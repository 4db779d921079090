/*
 * Gives route handlers lazy access to the request: the caller, the JSON body parsed once and kept,
 * and decoded query parameters.
 */
#include "http/route_context.h"

#include <boost/json.hpp>
#include <boost/url/parse.hpp>

#include "domain/errors.h"
#include "http/json_limits.h"

namespace tovek::http {

const std::string& RouteContext::requireUser() const {
  if (!userId) throw ServiceError(ErrorCode::Unauthorised, kMissingSession);
  return *userId;
}

const boost::json::value& RouteContext::body() {
  if (!body_) {
    const std::string* type = request.header("content-type");
    // Finds "application/json; charset=utf-8" too. With this type an empty body is a parse error,
    // whereas without it the bytes are ignored.
    if (type && type->find("application/json") != std::string::npos) {
      boost::system::error_code ec;
      boost::json::value parsed = boost::json::parse(request.body, ec);
      if (ec) throw ServiceError("Invalid JSON body: " + ec.message());
      // Checked before the value is kept, so a refused body is never cached and a second call
      // throws again.
      if (holdsNonFiniteNumber(parsed)) throw ServiceError(kNumberOutOfRange);
      body_ = std::move(parsed);
    } else {
      body_ = boost::json::object();
    }
  }
  return *body_;
}

// A member holding JSON null gives a non-null pointer; only an absent member or a body that is no
// object gives nullptr.
const boost::json::value* RouteContext::field(std::string_view name) {
  const auto* obj = body().if_object();
  return obj ? obj->if_contains(name) : nullptr;
}

std::optional<std::string> RouteContext::query(std::string_view name) const {
  auto q = request.target.find('?');
  if (q == std::string::npos) return std::nullopt;
  auto parsed = boost::urls::parse_origin_form(request.target);
  if (!parsed) return std::nullopt;
  for (auto param : parsed->params()) {  // decoded, "+" read as a space
    if (param.key == name) return std::string(param.value);
  }
  return std::nullopt;
}

}  // namespace tovek::http
