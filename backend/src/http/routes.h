// The route table of the service: every route with its method, path pattern and session rule, in
// the order they are tried. Routes whose feature is not built yet have no handler and answer
// "Unknown route." like any unknown path.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "http/route_context.h"

namespace tovek::http {

enum class SessionRule {
  None,      // the caller is not looked at
  Optional,  // the caller is used when the token names a session
  Required,  // no caller: "Missing or invalid session."
};

struct Route {
  std::string_view method;
  std::string_view pattern;  // "/lobbies/{lobbyId}/join": a {name} matches one non-empty segment
  SessionRule session;
  RouteHandler handler;  // null: not available yet
};

std::span<const Route> routeTable();

struct RouteMatch {
  const Route* route;
  std::vector<std::string> params;
};

// The first route with a handler whose method and pattern match `path` (without the prefix).
std::optional<RouteMatch> matchRoute(std::string_view method, std::string_view path);

// GET paths that change state and are persisted like writes.
bool isMutatingGet(std::string_view path);

// The path as the access log may show it: without the query, and with every path segment that
// carries a secret (a Steam sign-in attempt id, which collects a session) replaced by "[hidden]".
std::string loggedPath(std::string_view target);

// "/api" -> "/", "/api/x" -> "/x", anything else unchanged.
std::string_view apiPathname(std::string_view path);

}  // namespace tovek::http
