/*
 * Handlers that hand ranked play, game server reports and statistics over to the store. Player
 * actions take the caller from the session, match reports and events pass the bearer token on
 * instead, and the public lists need neither. Limits and filters go to the store as the optional
 * text of the query, unparsed here.
 */
#include "http/ranked_routes.h"

#include <boost/json.hpp>

namespace tovek::http::ranked {

namespace json = boost::json;

namespace {

// Serves the routes that name the queue in the query; joinQueue and ladder take it from the path
// instead.
std::string queueParameter(RouteContext& ctx) {
  return ctx.query("queueId").value_or("ranked_1v1_solo");
}

}  // namespace

RouteResult session(RouteContext& ctx) { return ctx.store.rankedSession(ctx.requireUser()); }

RouteResult joinQueue(RouteContext& ctx) {
  const std::string& caller = ctx.requireUser();
  // The pointer to userIds is null when the body lacks that member, and its type is not checked
  // here.
  return ctx.store.joinRankedQueue(caller, ctx.params[0], ctx.field("userIds"));
}

RouteResult leaveQueue(RouteContext& ctx) { return ctx.store.leaveRankedQueue(ctx.requireUser()); }

RouteResult accept(RouteContext& ctx) {
  return ctx.store.acceptRankedMatch(ctx.params[0], ctx.requireUser());
}

RouteResult selectFaction(RouteContext& ctx) {
  return ctx.store.selectRankedFaction(ctx.params[0], ctx.requireUser(), ctx.field("factionId"));
}

RouteResult launch(RouteContext& ctx) {
  return ctx.store.launchRankedMatch(ctx.params[0], ctx.requireUser());
}

RouteResult ownLaunch(RouteContext& ctx) {
  return ctx.store.rankedLaunchForUser(ctx.params[0], ctx.requireUser());
}

// The store writes the JSON text itself, so it is wrapped in JsonText; returned as a plain string
// it would be taken for a value still to be serialised. Only "1" and "true" ask for the adjusted
// ladder, and an absent parameter does not.
RouteResult ladder(RouteContext& ctx) {
  const auto adjusted = ctx.query("adjusted");
  return JsonText{ctx.store.ranked().ladderText(
      ctx.params[0], adjusted == "1" || adjusted == "true", ctx.query("limit"))};
}

RouteResult factionStats(RouteContext& ctx) {
  return ctx.store.matches().rankedFactionStats(queueParameter(ctx), ctx.query("limit"));
}

RouteResult matchHistory(RouteContext& ctx) {
  return ctx.store.rankedMatchHistory(queueParameter(ctx), ctx.query("limit"), ctx.query("userId"));
}

RouteResult playerSearch(RouteContext& ctx) {
  return ctx.store.rankedPlayerSearch(ctx.query("q").value_or(""), queueParameter(ctx),
                                      ctx.query("limit"));
}

RouteResult singlePlayerLadder(RouteContext& ctx) {
  return ctx.store.singlePlayerLadder(ctx.query("mode"), ctx.query("limit"));
}

RouteResult singlePlayerHistory(RouteContext& ctx) {
  return ctx.store.matches().singlePlayerMatchHistory(ctx.query("mode"), ctx.query("limit"),
                                                      ctx.query("userId"), ctx.query("matchId"));
}

RouteResult matchReport(RouteContext& ctx) {
  // The whole body is passed on, even when it is not an object.
  return ctx.store.submitMatchReport(ctx.params[0], ctx.token, ctx.body());
}

RouteResult matchEvents(RouteContext& ctx) {
  return ctx.store.matches().applyMatchEvents(ctx.params[0], ctx.token, ctx.body());
}

}  // namespace tovek::http::ranked
