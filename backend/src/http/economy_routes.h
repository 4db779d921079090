// Route handlers of the economy: faction catalogue with access, faction purchases, crown packs,
// Stripe Checkout and its webhook, progression and the daily reward. Thin: each reads the request,
// calls the store and returns its answer.
#pragma once

#include <optional>
#include <string>

#include "http/route_context.h"

namespace tovek::http::economy {

RouteResult factions(RouteContext& ctx);            // GET /factions (session optional)
RouteResult buyFaction(RouteContext& ctx);          // POST /store/factions/{factionId}/buy
RouteResult buyFactionWithCash(RouteContext& ctx);  // POST /store/factions/{factionId}/cash
RouteResult crownPacks(RouteContext& ctx);          // GET /store/crowns/packs
// POST /store/crowns/checkout. Registered with an optional session: the pack is checked before
// the session, and the handler asks for the session itself.
RouteResult crownCheckout(RouteContext& ctx);
RouteResult stripeWebhook(RouteContext& ctx);       // POST /stripe/webhook (signed, no session)
RouteResult progression(RouteContext& ctx);         // GET /me/progression
RouteResult claimDailyReward(RouteContext& ctx);    // POST /me/daily-reward/claim

// Where Stripe sends the player back: the origin of an http(s) `returnOrigin`, else the
// launcher's public origin, the service's public base URL or the request's own origin.
std::string checkoutReturnOrigin(RouteContext& ctx);

}  // namespace tovek::http::economy
