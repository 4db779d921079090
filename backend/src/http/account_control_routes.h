// Route handlers of account recovery and control, blocks, player reports and the lobby list as
// each caller may see it. Each checks the request's fields, calls the store and maps its answer;
// password checks and e-mails run on workers (see Deferred).
#pragma once

#include "http/route_context.h"

namespace tovek::http::account_control {

RouteResult forgotPassword(RouteContext& ctx);      // POST /auth/password/forgot
RouteResult resetPassword(RouteContext& ctx);       // POST /auth/password/reset
RouteResult logoutEverywhere(RouteContext& ctx);    // POST /auth/logout-everywhere
RouteResult changePassword(RouteContext& ctx);      // POST /me/password
RouteResult startEmailChange(RouteContext& ctx);    // POST /me/email
RouteResult confirmEmailChange(RouteContext& ctx);  // POST /me/email/confirm
RouteResult deleteAccount(RouteContext& ctx);       // POST /me/account/delete
RouteResult exportData(RouteContext& ctx);          // GET  /me/export
RouteResult listBlocks(RouteContext& ctx);          // GET  /blocks
RouteResult block(RouteContext& ctx);               // POST /blocks
RouteResult unblock(RouteContext& ctx);             // DELETE /blocks/{userId}
RouteResult report(RouteContext& ctx);              // POST /reports
RouteResult listLobbies(RouteContext& ctx);         // GET  /lobbies

}  // namespace tovek::http::account_control
