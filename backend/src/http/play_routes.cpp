/*
 * Handlers that pass the caller, the path parameters and the body to the store for single-player
 * reservations and lobbies. Bad input and missing sessions surface as exceptions from the context
 * or the store, so nothing is caught here.
 */
#include "http/play_routes.h"

#include <boost/json.hpp>

#include "http/abuse_limits.h"

namespace tovek::http::play {

namespace json = boost::json;

namespace {

// A body that is valid JSON but no object, such as a list, counts as empty. The result refers to
// the context's cached body or to the static object, so it must not outlive the context.
const json::object& bodyObject(RouteContext& ctx) {
  static const json::object kEmpty;
  const auto* obj = ctx.body().if_object();
  return obj ? *obj : kEmpty;
}

}  // namespace

RouteResult reserveSinglePlayer(RouteContext& ctx) {
  return ctx.store.reserveSinglePlayerMatch(ctx.requireUser(), bodyObject(ctx));
}

RouteResult getLobby(RouteContext& ctx) { return ctx.store.lobbies().requireView(ctx.params[0]); }

RouteResult createLobby(RouteContext& ctx) {
  // Resolved first, because the limit is applied under the caller's id.
  const std::string& caller = ctx.requireUser();
  return limited(ctx, AbuseAction::Lobby, caller,
                 [&]() -> RouteResult { return ctx.store.createLobby(caller, bodyObject(ctx)); });
}

RouteResult joinLobby(RouteContext& ctx) {
  return ctx.store.joinLobby(ctx.params[0], ctx.requireUser());
}

RouteResult updateLobbyMember(RouteContext& ctx) {
  return ctx.store.updateLobbyMember(ctx.params[0], ctx.requireUser(), bodyObject(ctx));
}

RouteResult startLobby(RouteContext& ctx) {
  std::optional<std::string> address;
  // An empty or non-text hostAddress counts as absent. If the setting is empty too, the store
  // receives no address.
  if (const json::value* v = ctx.field("hostAddress"); v && v->is_string() && !v->get_string().empty()) {
    address = std::string(v->get_string());
  } else if (ctx.settings.default_server_endpoint && !ctx.settings.default_server_endpoint->empty()) {
    address = *ctx.settings.default_server_endpoint;
  }
  return ctx.store.startLobby(ctx.params[0], std::move(address), ctx.requireUser());
}

RouteResult lobbyLaunch(RouteContext& ctx) {
  return ctx.store.lobbies().launchForUser(ctx.params[0], ctx.requireUser());
}

}  // namespace tovek::http::play
