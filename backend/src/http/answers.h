// Building answers: CORS headers, JSON answers and error answers with the status of their code.
#pragma once

#include <boost/json/fwd.hpp>
#include <string_view>

#include "domain/errors.h"
#include "http/types.h"

namespace tovek::http {

void addCors(HttpResponse& response);
// Status 200 (or `status`), CORS, content-type application/json, cache-control no-store.
HttpResponse jsonAnswer(const boost::json::value& body, int status = 200);
// The one map from error codes to statuses: not found 404, unauthorised 401, invalid 400,
// conflict 409, too many requests 429, unavailable 503, internal 500.
int statusFor(ErrorCode code);
// What the answer says: the error's own message, or the fixed text of an Unavailable or Internal
// failure (whose cause goes to the log, never to the client).
std::string_view shownMessage(const ServiceError& error);
// {"error": shownMessage(error)} with statusFor(error.code()).
HttpResponse errorAnswer(const ServiceError& error);
// errorAnswer() for a request that failed; an Unavailable or Internal failure is first logged in
// full ("http.request_failed": method, logged path, code, message).
HttpResponse failureAnswer(const HttpRequest& request, const ServiceError& error);

}  // namespace tovek::http
