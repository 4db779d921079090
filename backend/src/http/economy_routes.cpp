#include "http/economy_routes.h"

#include "log.h"

#include <boost/json.hpp>
#include <boost/url/parse.hpp>
#include <cmath>
#include <iostream>

#include "domain/errors.h"
#include "domain/faction_access.h"
#include "domain/progression_tables.h"
#include "integrations/stripe.h"
#include "log.h"

namespace tovek::http::economy {

namespace json = boost::json;

namespace {

// More than any crown pack holds, by far; a purchase naming more is no purchase of ours.
constexpr double kMostCrownsPerPurchase = 1'000'000;

// The cast to unsigned char matters: std::tolower is undefined for negative values, which a plain
// char may hold for bytes above 127.
std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// A missing member and one that is not text both give "", so callers need a single emptiness test.
std::string text(const json::object& o, std::string_view key) {
  const json::value* v = o.if_contains(key);
  return v && v->is_string() ? std::string(v->as_string()) : std::string();
}

// The result points into `o`, so it is valid only while the parsed document lives.
const json::object* objectMember(const json::object& o, std::string_view key) {
  const json::value* v = o.if_contains(key);
  return v && v->is_object() ? &v->as_object() : nullptr;
}

// scheme://host[:port] of an absolute URL, the port left out when it is the scheme's default.
// None when the scheme is not http or https. A fragment is allowed: a page's own address may
// carry one.
std::optional<std::string> httpOrigin(std::string_view url) {
  // Only a URL with a scheme parses here; a relative one such as "/shop" throws.
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed) throw ServiceError("Invalid URL: " + parsed.error().message());
  const std::string scheme = lower(parsed->scheme());
  if (scheme != "http" && scheme != "https") return std::nullopt;
  if (!parsed->has_authority() || parsed->encoded_host().empty()) {
    throw ServiceError("Invalid URL: the address has no host.");
  }
  std::string origin = scheme + "://" + lower(parsed->encoded_host());
  const std::string port(parsed->port());
  const bool defaultPort = (scheme == "http" && port == "80") || (scheme == "https" && port == "443");
  if (!port.empty() && !defaultPort) origin += ":" + port;
  return origin;
}

}  // namespace

RouteResult factions(RouteContext& ctx) { return ctx.store.factions(ctx.userId); }

RouteResult buyFaction(RouteContext& ctx) {
  return ctx.store.buyFactionWithCurrency(ctx.requireUser(), ctx.params[0]);
}

RouteResult buyFactionWithCash(RouteContext& ctx) {
  ctx.store.buyFactionWithCash(ctx.requireUser(), ctx.params[0], ctx.field("sku"));
  return json::value(nullptr);  // not reached: cash purchases always refuse
}

RouteResult crownPacks(RouteContext&) {
  json::array out;
  for (const domain::CrownPack& pack : domain::crownPacks()) out.emplace_back(pack.toJson());
  return out;
}

// An absent, null or empty returnOrigin, and a well-formed URL of another scheme, fall through to
// the configured origins. A value that is not text or does not parse is refused instead.
std::string checkoutReturnOrigin(RouteContext& ctx) {
  const json::value* requested = ctx.field("returnOrigin");
  if (requested && !requested->is_null() &&
      !(requested->is_string() && requested->as_string().empty())) {
    if (!requested->is_string()) throw ServiceError("Invalid URL: returnOrigin must be text.");
    if (auto origin = httpOrigin(requested->as_string())) return *origin;
  }
  if (ctx.settings.launcher_public_origin) return *ctx.settings.launcher_public_origin;
  if (ctx.settings.public_base_url) return *ctx.settings.public_base_url;
  const std::string* host = ctx.header("host");
  return "http://" + (host ? *host : std::string("127.0.0.1"));
}

RouteResult crownCheckout(RouteContext& ctx) {
  const json::value* packId = ctx.field("packId");
  if (!packId || packId->is_null() || (packId->is_string() && packId->as_string().empty())) {
    throw ServiceError("packId is required.");
  }
  const domain::CrownPack* pack =
      packId->is_string() ? domain::findCrownPack(packId->as_string()) : nullptr;
  if (!pack) throw ServiceError(ErrorCode::NotFound, "Unknown crown pack.");
  const std::string userId = ctx.requireUser();
  // A session whose user is gone (or never was) must not open a payment nobody can be credited
  // for.
  ctx.store.accounts().require(userId);
  const std::string origin = checkoutReturnOrigin(ctx);
  if (!ctx.settings.stripe_secret_key || ctx.settings.stripe_secret_key->empty()) {
    throw ServiceError("Stripe checkout is not configured.");
  }

  stripe::CheckoutInput input{
      userId, origin,
      {std::string(pack->id), pack->crowns, pack->priceUsdCents, std::string(pack->label)}};
  // Stripe is called on a worker; the answer needs nothing more from the store.
  return Deferred{Deferred::Kind::OutsideCall,
                  [api = ctx.settings.stripe_api_url, key = *ctx.settings.stripe_secret_key,
                   input = std::move(input)]() -> RouteHandler {
                    auto session = stripe::createCheckoutSession(api, key, input);
                    if (auto* message = std::get_if<std::string>(&session)) {
                      throw ServiceError(*message);
                    }
                    const auto created = std::get<stripe::CheckoutSession>(std::move(session));
                    return [created](RouteContext&) -> RouteResult {
                      return json::value{{"id", created.id}, {"url", created.url}};
                    };
                  }};
}

RouteResult stripeWebhook(RouteContext& ctx) {
  const std::string& payload = ctx.rawBody();  // signed bytes: read before any parsing
  if (!ctx.settings.stripe_webhook_secret || ctx.settings.stripe_webhook_secret->empty()) {
    throw ServiceError("Stripe webhook signing is not configured.");
  }
  const std::string* signature = ctx.header("stripe-signature");
  if (!signature) throw ServiceError("Missing Stripe signature.");
  if (auto refusal = stripe::verifyWebhookSignature(
          *signature, payload, *ctx.settings.stripe_webhook_secret, ctx.store.nowMillis())) {
    throw ServiceError(*refusal);
  }

  boost::system::error_code ec;
  const json::value event = json::parse(payload, ec);
  if (ec) throw ServiceError(ec.message());
  const json::object* root = event.is_object() ? &event.as_object() : nullptr;
  const json::object* data = root ? objectMember(*root, "data") : nullptr;
  const json::object* session = data ? objectMember(*data, "object") : nullptr;
  if (root && session && text(*root, "type") == "checkout.session.completed" &&
      text(*session, "payment_status") == "paid") {
    static const json::object kNone;
    const json::object* found = objectMember(*session, "metadata");
    const json::object& metadata = found ? *found : kNone;
    std::string userId = text(metadata, "userId");
    if (userId.empty()) userId = text(*session, "client_reference_id");
    const std::string packId = text(metadata, "packId");
    const std::string sessionId = text(*session, "id");
    if (sessionId.empty() || userId.empty() || packId.empty()) {
      throw ServiceError("Stripe checkout session is missing crown metadata.");
    }
    const double crowns = domain::readNumber(metadata.if_contains("crowns")).value_or(0);
    // A signed event naming an amount no pack could have: answered with an error, so that the
    // provider keeps it (and retries) and an operator sees it, instead of crediting nothing in
    // silence or crediting a number no purchase bought.
    if (crowns != std::trunc(crowns) || crowns < 0 || crowns > kMostCrownsPerPurchase) {
      log::warn("stripe.webhook_refused",
                {{"checkoutSession", sessionId.substr(0, 80)},
                 {"reason", "crown amount out of range"}});
      throw ServiceError("Stripe crown purchase has an out-of-range crown amount.");
    }
    ctx.store.creditStripeCrownPurchase(sessionId, userId, packId, crowns);
  }
  return json::value{{"received", true}};
}

RouteResult progression(RouteContext& ctx) {
  return JsonText{ctx.store.progressionText(ctx.requireUser())};
}

RouteResult claimDailyReward(RouteContext& ctx) {
  return ctx.store.claimDailyReward(ctx.requireUser());
}

}  // namespace tovek::http::economy
