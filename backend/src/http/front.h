// The request handler in front of the store: CORS, prefix stripping, routing, error mapping.
#pragma once

#include "http/types.h"

namespace tovek::http {

HttpResponse handle_request(const HttpRequest& request);

}  // namespace tovek::http
