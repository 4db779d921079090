// Route handlers of friends and chat. The routes that check a body member do so before the
// session: they are registered with an optional session and ask for the caller themselves.
#pragma once

#include "http/route_context.h"

namespace tovek::http::social {

RouteResult friendList(RouteContext& ctx);        // GET /friends
RouteResult requestFriend(RouteContext& ctx);     // POST /friends (addresseeId first)
RouteResult acceptFriend(RouteContext& ctx);      // PATCH /friends/{friendshipId} (status first)
RouteResult removeFriend(RouteContext& ctx);      // DELETE /friends/{friendshipId}
RouteResult chatThreads(RouteContext& ctx);       // GET /chat/threads
RouteResult startDm(RouteContext& ctx);           // POST /chat/threads/dm (userId first)
RouteResult readMessages(RouteContext& ctx);      // GET /chat/threads/{threadId}/messages
RouteResult sendMessage(RouteContext& ctx);       // POST /chat/threads/{threadId}/messages (body first)

}  // namespace tovek::http::social
