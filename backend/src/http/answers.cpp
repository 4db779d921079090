/*
 * Builds JSON and error answers on top of jsonAnswer(). errorAnswer() takes both status and text
 * from one ServiceError, and failureAnswer() logs the cause of a failure before doing the same.
 */
#include "http/answers.h"

#include <boost/json.hpp>

#include "http/routes.h"
#include "log.h"

namespace tovek::http {

namespace {

// A macro, because adjacent literals join at compile time and a string_view could not be joined
// that way. Each header line needs its own CRLF.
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

// Replaces the whole fixed block: called on a jsonAnswer(), it would drop the content type and
// no-store lines.
void addCors(HttpResponse& r) { r.fixed_headers = kCorsLines; }

HttpResponse jsonAnswer(const boost::json::value& body, int status) {
  HttpResponse r;
  r.status = status;
  r.fixed_headers = kJsonLines;
  r.body = boost::json::serialize(body);
  return r;
}

int statusFor(ErrorCode code) {
  switch (code) {
    case ErrorCode::NotFound:
      return 404;
    case ErrorCode::Unauthorised:
      return 401;
    case ErrorCode::Invalid:
      return 400;
    case ErrorCode::Conflict:
      return 409;
    case ErrorCode::TooManyRequests:
      return 429;
    case ErrorCode::Unavailable:
      return 503;
    case ErrorCode::Internal:
      return 500;
  }
  // Reached only by a value outside the enumerators above.
  return 500;
}

// For other codes the view points into the error, so it must be used while the error lives.
std::string_view shownMessage(const ServiceError& error) {
  switch (error.code()) {
    case ErrorCode::Unavailable:
      return kUnavailableMessage;
    case ErrorCode::Internal:
      return kInternalMessage;
    default:
      return error.what();
  }
}

HttpResponse errorAnswer(const ServiceError& error) {
  return jsonAnswer(boost::json::object{{"error", shownMessage(error)}}, statusFor(error.code()));
}

HttpResponse failureAnswer(const HttpRequest& request, const ServiceError& error) {
  if (error.isFailure()) {
    // The cause is for operators: players get the fixed text of the code.
    log::error("http.request_failed", {{"method", request.method},
                                       {"path", loggedPath(request.target)},
                                       {"code", codeName(error.code())},
                                       {"message", error.what()}});
  }
  return errorAnswer(error);
}

}  // namespace tovek::http
