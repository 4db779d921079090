// Route handlers of ranked matchmaking, game server reports and events, ladders, histories and
// statistics. Thin: each reads the request, calls the store and returns its answer.
#pragma once

#include "http/route_context.h"

namespace tovek::http::ranked {

RouteResult session(RouteContext& ctx);          // GET /ranked/session (saved like a write)
RouteResult joinQueue(RouteContext& ctx);        // POST /ranked/queues/{queueId}/join
RouteResult leaveQueue(RouteContext& ctx);       // POST /ranked/queue/leave
RouteResult accept(RouteContext& ctx);           // POST /ranked/matches/{matchId}/accept
RouteResult selectFaction(RouteContext& ctx);    // POST /ranked/matches/{matchId}/faction
RouteResult launch(RouteContext& ctx);           // POST /ranked/matches/{matchId}/launch
RouteResult ownLaunch(RouteContext& ctx);        // GET /ranked/matches/{matchId}/launch (saved)
RouteResult ladder(RouteContext& ctx);           // GET /ranked/ladders/{queueId}
RouteResult factionStats(RouteContext& ctx);     // GET /ranked/factions/stats
RouteResult matchHistory(RouteContext& ctx);     // GET /ranked/matches/history
RouteResult playerSearch(RouteContext& ctx);     // GET /ranked/players/search
RouteResult singlePlayerLadder(RouteContext& ctx);   // GET /single-player/ladders
RouteResult singlePlayerHistory(RouteContext& ctx);  // GET /single-player/matches/history
// Authorised by the host's launch token (the bearer token), not by a session.
RouteResult matchReport(RouteContext& ctx);      // POST /game-server/matches/{matchId}/report
RouteResult matchEvents(RouteContext& ctx);      // POST /game-server/matches/{matchId}/events

}  // namespace tovek::http::ranked
