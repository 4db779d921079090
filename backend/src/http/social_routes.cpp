/*
 * Turns friend and chat requests into store calls and returns each store result as the handler's
 * own. Body members are checked before the session, so a request lacking both fails on its body.
 * Friend requests and chat messages make their store call inside limited(), which is handed the
 * caller.
 */
#include "http/social_routes.h"

#include <boost/json.hpp>

#include "domain/errors.h"
#include "http/abuse_limits.h"

namespace tovek::http::social {

namespace json = boost::json;

namespace {

// A body member that is non-empty text, else none.
std::optional<std::string> textField(RouteContext& ctx, std::string_view name) {
  // A missing member, a number and "" all give none, so a caller needs one error for the three.
  // Text of blanks only still passes.
  const json::value* v = ctx.field(name);
  if (!v || !v->is_string() || v->get_string().empty()) return std::nullopt;
  return std::string(v->get_string());
}

}  // namespace

RouteResult friendList(RouteContext& ctx) { return ctx.store.friendList(ctx.requireUser()); }

RouteResult requestFriend(RouteContext& ctx) {
  auto addressee = textField(ctx, "addresseeId");
  if (!addressee) throw ServiceError("addresseeId is required.");
  const std::string& caller = ctx.requireUser();
  // Reached only once the body and the session have passed, so a request refused by either never
  // gets to the limiter.
  return limited(ctx, AbuseAction::FriendRequest, caller, [&]() -> RouteResult {
    return ctx.store.createFriendRequest(caller, *addressee);
  });
}

RouteResult acceptFriend(RouteContext& ctx) {
  const json::value* status = ctx.field("status");
  // The match is exact: "Accepted" or true is refused like a missing status.
  if (!status || !status->is_string() || status->get_string() != "accepted") {
    throw ServiceError("Friend status update is invalid.");
  }
  return ctx.store.acceptFriendRequest(ctx.params[0], ctx.requireUser());
}

RouteResult removeFriend(RouteContext& ctx) {
  return ctx.store.social().removeFriendship(ctx.params[0], ctx.requireUser());
}

RouteResult chatThreads(RouteContext& ctx) { return ctx.store.chatThreadsForUser(ctx.requireUser()); }

RouteResult startDm(RouteContext& ctx) {
  auto other = textField(ctx, "userId");
  if (!other) throw ServiceError("userId is required.");
  return ctx.store.createDmThread(ctx.requireUser(), *other);
}

RouteResult readMessages(RouteContext& ctx) {
  // Handed on as unparsed text; without the query member the store gets none.
  auto limit = ctx.query("limit");
  return ctx.store.chatMessagesForUser(
      ctx.params[0], ctx.requireUser(),
      limit ? std::optional<std::string_view>(*limit) : std::nullopt);
}

RouteResult sendMessage(RouteContext& ctx) {
  const json::value* body = ctx.field("body");
  // Unlike textField, this lets an empty string through, and the store receives the JSON value
  // itself.
  if (!body || !body->is_string()) throw ServiceError("Message body is required.");
  const std::string& caller = ctx.requireUser();
  return limited(ctx, AbuseAction::ChatMessage, caller, [&]() -> RouteResult {
    return ctx.store.sendChatMessage(ctx.params[0], caller, body);
  });
}

}  // namespace tovek::http::social
