#include "http/account_routes.h"

#include <boost/json.hpp>
#include <boost/url/parse.hpp>

#include "domain/accounts.h"
#include "domain/errors.h"
#include "domain/unicode_text.h"
#include "integrations/email.h"
#include "integrations/steam_openid.h"

namespace tovek::http {

namespace json = boost::json;

namespace {

// A body member that is text, else none.
std::optional<std::string> textField(RouteContext& ctx, std::string_view name) {
  const auto* v = ctx.field(name);
  if (!v || !v->is_string()) return std::nullopt;
  return std::string(v->get_string());
}

std::string requireEmailShape(RouteContext& ctx) {
  auto email = textField(ctx, "email");
  if (!email || !domain::isEmailShape(*email)) throw ServiceError(std::string(domain::kInvalidEmail));
  return *email;
}

std::optional<std::string_view> caller(const RouteContext& ctx) {
  if (!ctx.userId) return std::nullopt;
  return std::string_view(*ctx.userId);
}

const json::object& bodyObject(RouteContext& ctx) {
  static const json::object kEmpty;
  const auto* obj = ctx.body().if_object();
  return obj ? *obj : kEmpty;
}

RawAnswer plainText(int status, std::string text) {
  return RawAnswer{status, {{"content-type", "text/plain;charset=UTF-8"}}, std::move(text)};
}

// The public origin of this service as the caller reached it, for Steam's return address.
std::string publicBase(const RouteContext& ctx) {
  if (ctx.settings.public_base_url) return *ctx.settings.public_base_url;
  const std::string* host = ctx.header("host");
  return "http://" + (host ? *host : ctx.settings.listen_host + ":" +
                                         std::to_string(ctx.settings.listen_port));
}

}  // namespace

RouteResult registerEmailRoute(RouteContext& ctx) {
  store::EmailRegistration input;
  input.email = requireEmailShape(ctx);
  auto name = textField(ctx, "displayName");
  if (!name || domain::utf16Length(*name) < domain::kDisplayNameMinLength) {
    throw ServiceError(std::string(domain::kDisplayNameTooShort));
  }
  auto password = textField(ctx, "password");
  if (!password || domain::utf16Length(*password) < domain::kPasswordMinLength) {
    throw ServiceError(std::string(domain::kPasswordTooShort));
  }
  if (!ctx.settings.resend_api_key || ctx.settings.resend_api_key->empty()) {
    throw ServiceError("Email verification is not configured.");
  }
  input.displayName = std::move(*name);
  input.password = std::move(*password);

  integrations::EmailSettings mail;
  mail.apiBaseUrl = ctx.settings.resend_api_url;
  mail.apiKey = *ctx.settings.resend_api_key;
  mail.from = ctx.settings.email_from.value_or(integrations::kDefaultEmailSender);
  return ctx.store.registerEmailUser(input, caller(ctx),
                                     [&mail](const std::string& to, const std::string& code) {
                                       return integrations::sendEmailCode(mail, to, code);
                                     });
}

RouteResult confirmEmailRoute(RouteContext& ctx) {
  auto id = textField(ctx, "verificationId");
  const auto* codeValue = ctx.field("code");
  std::optional<std::string> code;
  if (codeValue && codeValue->is_string()) code = std::string(codeValue->get_string());
  if (codeValue && codeValue->is_number()) code = json::serialize(*codeValue);
  if (!id || id->empty() || !code || code->empty()) {
    throw ServiceError("verificationId and code are required.");
  }
  return ctx.store.verifyEmailCode(*id, *code);
}

RouteResult loginEmailRoute(RouteContext& ctx) {
  std::string email = requireEmailShape(ctx);
  auto password = textField(ctx, "password");
  if (!password || password->empty()) throw ServiceError("Password is required.");
  return ctx.store.loginWithEmailPassword(email, *password);
}

RouteResult refreshSessionRoute(RouteContext& ctx) { return ctx.store.refreshSession(ctx.token); }

RouteResult logoutRoute(RouteContext& ctx) { return ctx.store.logout(ctx.token); }

RouteResult startSteamAuthRoute(RouteContext& ctx) {
  return ctx.store.startSteamAuth(publicBase(ctx), caller(ctx), ctx.settings.steam_openid_url);
}

RouteResult steamCallbackRoute(RouteContext& ctx) {
  std::string state = ctx.query("state").value_or("");
  integrations::FormFields openid;
  std::string claimedId;
  if (auto parsed = boost::urls::parse_origin_form(ctx.request.target)) {
    for (auto param : parsed->params()) {  // decoded, "+" read as a space
      if (!std::string_view(param.key).starts_with("openid.")) continue;
      openid.emplace_back(param.key, param.value);
      if (param.key == "openid.claimed_id" && claimedId.empty()) claimedId = param.value;
    }
  }
  if (!integrations::verifySteamAssertion(ctx.settings.steam_openid_url, openid)) {
    return plainText(400, "Steam sign-in could not be verified.");
  }
  auto steamId = domain::steamIdFromClaimedId(claimedId);
  if (!steamId) return plainText(400, "Steam did not return a SteamID.");
  ctx.store.completeSteamAuth(state, *steamId);
  return RawAnswer{200,
                   {{"content-type", "text/html"}},
                   "<!doctype html><title>Tovek</title><p>Steam sign-in complete. You can return "
                   "to Tovek.</p>"};
}

RouteResult pollSteamAuthRoute(RouteContext& ctx) { return ctx.store.pollSteamAuth(ctx.params[0]); }

RouteResult getProfileRoute(RouteContext& ctx) { return ctx.store.profile(ctx.requireUser()); }

RouteResult patchProfileRoute(RouteContext& ctx) {
  return ctx.store.updateProfile(ctx.requireUser(), bodyObject(ctx));
}

RouteResult patchOnboardingRoute(RouteContext& ctx) {
  return ctx.store.updateOnboarding(ctx.requireUser(), bodyObject(ctx));
}

RouteResult searchUsersRoute(RouteContext& ctx) {
  return ctx.store.searchUsers(ctx.query("q").value_or(""), caller(ctx));
}

}  // namespace tovek::http
