// Route handlers of matches, single-player reservations and custom lobbies. Thin: each reads the
// request, calls the store and returns its answer.
#pragma once

#include "http/route_context.h"

namespace tovek::http::play {

RouteResult reserveSinglePlayer(RouteContext& ctx);  // POST /single-player/matches
RouteResult getLobby(RouteContext& ctx);             // GET /lobbies/{lobbyId}
RouteResult createLobby(RouteContext& ctx);          // POST /lobbies
RouteResult joinLobby(RouteContext& ctx);            // POST /lobbies/{lobbyId}/join
RouteResult updateLobbyMember(RouteContext& ctx);    // PATCH /lobbies/{lobbyId}/members/me
// POST /lobbies/{lobbyId}/start. The game server address is the body's `hostAddress`, else the
// deployment's default server endpoint, else the local host.
RouteResult startLobby(RouteContext& ctx);
RouteResult lobbyLaunch(RouteContext& ctx);          // GET /lobbies/{lobbyId}/launch

}  // namespace tovek::http::play
