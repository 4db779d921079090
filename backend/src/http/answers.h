// Building answers: CORS headers, JSON answers and error answers with the status that follows
// from the message.
#pragma once

#include <string_view>

#include <boost/json/fwd.hpp>

#include "http/types.h"

namespace tovek::http {

void addCors(HttpResponse& response);
// Status 200 (or `status`), CORS, content-type application/json, cache-control no-store.
HttpResponse jsonAnswer(const boost::json::value& body, int status = 200);
// {"error": message} with errorStatus(message).
HttpResponse errorAnswer(std::string_view message);
// 401 when the message contains "Missing or invalid session", else 404 when it begins with
// "Unknown ", else 400.
int errorStatus(std::string_view message);

}  // namespace tovek::http
