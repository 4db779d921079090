// Route handlers of the account concern: e-mail sign-in, sessions, Steam sign-in, profiles and
// user search. Each checks the request's fields, calls the store, and returns its answer.
#pragma once

#include "http/route_context.h"

namespace tovek::http {

RouteResult registerEmailRoute(RouteContext& ctx);      // POST /auth/email/register
RouteResult confirmEmailRoute(RouteContext& ctx);       // POST /auth/email/confirm
RouteResult loginEmailRoute(RouteContext& ctx);         // POST /auth/email/login
RouteResult refreshSessionRoute(RouteContext& ctx);     // POST /auth/refresh
RouteResult logoutRoute(RouteContext& ctx);             // POST /auth/logout
RouteResult startSteamAuthRoute(RouteContext& ctx);     // POST /auth/steam/start
RouteResult steamCallbackRoute(RouteContext& ctx);      // GET  /auth/steam/callback
RouteResult pollSteamAuthRoute(RouteContext& ctx);      // GET  /auth/steam/poll/{attemptId}
RouteResult getProfileRoute(RouteContext& ctx);         // GET  /me/profile
RouteResult patchProfileRoute(RouteContext& ctx);       // PATCH /me/profile
RouteResult patchOnboardingRoute(RouteContext& ctx);    // PATCH /me/onboarding
RouteResult searchUsersRoute(RouteContext& ctx);        // GET  /users/search

}  // namespace tovek::http
