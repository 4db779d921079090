/*
 * Turns sign-in, session, Steam, profile and user-search requests into store calls. Short handlers
 * answer straight from the store; registration, password log-in and the Steam callback take three
 * steps. The handler checks the fields and reads what it needs, a Deferred job does the slow
 * hashing or outside call on captured values alone, and the RouteHandler returned by that job goes
 * back to the store with the context it is given. The store may change between the first and last
 * step, so the last one must not lean on what the first one saw. Refusals are thrown as
 * ServiceError, except where an answer needs its own headers or content type and is returned as a
 * RawAnswer.
 */
#include "http/account_routes.h"

#include <boost/json.hpp>
#include <boost/url/parse.hpp>

#include "domain/accounts.h"
#include "domain/credentials.h"
#include "domain/errors.h"
#include "domain/unicode_text.h"
#include "http/abuse_limits.h"
#include "http/sign_in_guards.h"
#include "integrations/email.h"
#include "integrations/steam_openid.h"
#include "store/account_records.h"
#include "store/records/accounts.h"

namespace tovek::http {

namespace json = boost::json;

namespace {

// A body member that is text, else none.
std::optional<std::string> textField(RouteContext& ctx, std::string_view name) {
  const auto* v = ctx.field(name);
  // A missing member and one of the wrong type look the same to callers, so a numeric password is
  // refused just like an absent one.
  if (!v || !v->is_string()) return std::nullopt;
  return std::string(v->get_string());
}

// Returns the address as the client wrote it. Limits, guards and mail use the form the store hands
// back later, not this one.
std::string requireEmailShape(RouteContext& ctx) {
  auto email = textField(ctx, "email");
  if (!email || !domain::isEmailShape(*email)) throw ServiceError(std::string(domain::kInvalidEmail));
  return *email;
}

// The view points into ctx.userId and must not outlive the context, so the last step of a
// registration calls this again on its own context instead of capturing the result.
std::optional<std::string_view> caller(const RouteContext& ctx) {
  if (!ctx.userId) return std::nullopt;
  return std::string_view(*ctx.userId);
}

// A body that is not an object reads as one without members. The empty object is static because a
// reference to it is returned.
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
  // Tried in order: the configured URL, the Host header, the listening host and port. Both
  // fallbacks name http, so an https origin comes only from the setting.
  if (ctx.settings.public_base_url) return *ctx.settings.public_base_url;
  const std::string* host = ctx.header("host");
  return "http://" + (host ? *host : ctx.settings.listen_host + ":" +
                                         std::to_string(ctx.settings.listen_port));
}

}  // namespace

// The abuse limits come after the field, configuration and store checks, so a malformed request
// uses up no allowance. registerEmailUser() is reached only once the e-mail has been sent; a
// failed send ends the registration before it.
RouteResult registerEmailRoute(RouteContext& ctx) {
  store::EmailRegistration input;
  input.email = requireEmailShape(ctx);
  auto name = textField(ctx, "displayName");
  // Lengths count UTF-16 units, as JavaScript does: an emoji outside the basic plane counts as 2.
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
  // The limit, the e-mail and the hash use the address and password returned here, while
  // registerEmailUser() is given input.
  auto [email, trimmedPassword] = ctx.store.accounts().checkEmailRegistration(input, caller(ctx));
  // Every registration sends an e-mail and may make a permanent account.
  if (auto refused = overLimit(ctx, AbuseAction::Registration, {})) return std::move(*refused);
  // The registration was counted just above. If the address may get no more e-mails, no
  // registration happens, so that count is handed back.
  if (auto refused = overLimit(ctx, AbuseAction::VerificationEmail, email)) {
    ctx.limits->giveBack(AbuseAction::Registration, {}, ctx.request.remote_address);
    return std::move(*refused);
  }

  // Copied now because the worker job gets no RouteContext to read settings from.
  integrations::EmailSettings mail;
  mail.apiBaseUrl = ctx.settings.resend_api_url;
  mail.apiKey = *ctx.settings.resend_api_key;
  mail.from = ctx.settings.email_from.value_or(integrations::kDefaultEmailSender);
  // Hashing and sending happen on a worker; the records are made afterwards, checked again.
  return Deferred{Deferred::Kind::OutsideCall,
                  [input = std::move(input), email = std::move(email),
                   trimmed = std::move(trimmedPassword), mail = std::move(mail)]() -> RouteHandler {
                    // The code is drawn once and carried in secrets, because the code mailed and
                    // the code given to registerEmailUser() must be the same.
                    store::RegistrationSecrets secrets{domain::hashPassword(trimmed),
                                                       domain::drawVerificationCode()};
                    if (!integrations::sendEmailCode(mail, email, secrets.code)) {
                      throw ServiceError("Could not send verification email.");
                    }
                    return [input, secrets](RouteContext& ctx) -> RouteResult {
                      return ctx.store.registerEmailUser(input, caller(ctx), secrets);
                    };
                  }};
}

// With guards present, wrong codes are counted per verification id, and a spent verification is
// refused before the store is asked, even if the code is right.
RouteResult confirmEmailRoute(RouteContext& ctx) {
  auto id = textField(ctx, "verificationId");
  const auto* codeValue = ctx.field("code");
  std::optional<std::string> code;
  if (codeValue && codeValue->is_string()) code = std::string(codeValue->get_string());
  // A code sent as a JSON number is turned back into its digits, 123456 into "123456". JSON
  // numbers cannot start with 0, so a code with a leading zero has to arrive as text.
  if (codeValue && codeValue->is_number()) code = json::serialize(*codeValue);
  if (!id || id->empty() || !code || code->empty()) {
    throw ServiceError("verificationId and code are required.");
  }
  if (ctx.guards && ctx.guards->verificationSpent(*id)) throw ServiceError(kVerificationSpent);
  try {
    return ctx.store.verifyEmailCode(*id, *code, ctx.token);
  } catch (const WrongCode&) {
    // When this wrong try uses up the verification, the caller is told so at once; otherwise the
    // store's own WrongCode goes on unchanged.
    if (ctx.guards && ctx.guards->wrongCode(*id, ctx.store.nowMillis())) {
      throw ServiceError(kVerificationSpent);
    }
    throw;
  }
}

// Reads the stored hash and takes a ticket, checks the password on a worker, then settles the
// ticket and completes the log-in. Without guards the ticket stays null and no try is counted.
RouteResult loginEmailRoute(RouteContext& ctx) {
  std::string email = requireEmailShape(ctx);
  auto password = textField(ctx, "password");
  if (!password || password->empty()) throw ServiceError("Password is required.");
  store::PasswordLogIn checked = ctx.store.accounts().passwordForLogIn(email);
  std::shared_ptr<SignInGuards::LogInTicket> ticket;
  if (ctx.guards) {
    auto admitted =
        ctx.guards->admitLogIn(checked.email, ctx.request.remote_address, ctx.store.nowMillis());
    if (auto* waitMs = std::get_if<std::int64_t>(&admitted)) {
      // Rounded up to whole seconds, because a shorter hint would bring the client back too early:
      // 1200 ms gives (1200 + 999) / 1000 = 2, and a wait of 0 still gives 1.
      const std::int64_t seconds = std::max<std::int64_t>(1, (*waitMs + 999) / 1000);
      return RawAnswer{429,
                       {{"content-type", "application/json"},
                        {"cache-control", "no-store"},
                        {"retry-after", std::to_string(seconds)}},
                       json::serialize(json::object{{"error", tooManyLogInsMessage(*waitMs)}})};
    }
    ticket = std::get<std::shared_ptr<SignInGuards::LogInTicket>>(std::move(admitted));
  }
  // The password is checked on a worker against the hash read now; the session is made afterwards
  // only if that hash is still the account's.
  return Deferred{
      Deferred::Kind::Hashing,
      [checked = std::move(checked), password = std::move(*password), ticket]() -> RouteHandler {
        const bool matches =
            checked.passwordHash && domain::verifyPassword(password, *checked.passwordHash);
        // The ticket is settled before completePasswordLogIn(), so the outcome counts even if that
        // call throws.
        return [checked, matches, ticket](RouteContext& ctx) -> RouteResult {
          // A right password is no guess, even when the account may not sign in yet.
          if (ticket && matches) ticket->succeeded();
          if (ticket && !matches) ticket->failed(ctx.store.nowMillis());
          return ctx.store.accounts().completePasswordLogIn(checked, matches);
        };
      }};
}

RouteResult refreshSessionRoute(RouteContext& ctx) {
  return ctx.store.accounts().refreshSession(ctx.token);
}

RouteResult logoutRoute(RouteContext& ctx) { return ctx.store.accounts().logout(ctx.token); }

RouteResult startSteamAuthRoute(RouteContext& ctx) {
  return ctx.store.accounts().startSteamAuth(publicBase(ctx), caller(ctx),
                                             ctx.settings.steam_openid_url);
}

// The assertion is checked locally first and confirmed by the provider on a worker second; only
// then is the attempt completed. Refusals are plain text because a browser shows them.
RouteResult steamCallbackRoute(RouteContext& ctx) {
  std::string state = ctx.query("state").value_or("");
  integrations::FormFields openid;
  // The raw target is parsed again to collect every "openid." parameter in order, repeats
  // included. A target that does not parse leaves the list empty for the check below.
  if (auto parsed = boost::urls::parse_origin_form(ctx.request.target)) {
    for (auto param : parsed->params()) {  // decoded, "+" read as a space
      if (!std::string_view(param.key).starts_with("openid.")) continue;
      openid.emplace_back(param.key, param.value);
    }
  }
  // What the provider's signature must cover and say before it is worth asking the provider
  // (see integrations::checkSteamAssertion). The return address must be the attempt's own,
  // naming the same attempt as the callback.
  std::optional<std::string> expectedReturnTo;
  if (const auto* attempt = ctx.store.accounts().steamAttempt(state);
      attempt && attempt->returnTo) {
    // The address is built into a string of its own here, so the deferred steps hold no pointer
    // into the store's attempt.
    expectedReturnTo = integrations::steamReturnTo(*attempt->returnTo, state);
  }
  auto claimed =
      integrations::checkSteamAssertion(openid, ctx.settings.steam_openid_url, expectedReturnTo);
  if (!claimed) return plainText(400, "Steam sign-in could not be verified.");
  std::string claimedId = std::move(*claimed);
  // Steam confirms the assertion on a worker; the attempt is completed afterwards.
  return Deferred{
      Deferred::Kind::OutsideCall,
      [endpoint = ctx.settings.steam_openid_url, openid = std::move(openid),
       claimedId = std::move(claimedId), state = std::move(state)]() mutable -> RouteHandler {
        // The fields are moved out, so this job can run only once; the move is also why the lambda
        // is mutable.
        const bool valid = integrations::verifySteamAssertion(endpoint, std::move(openid));
        return [valid, claimedId, state](RouteContext& ctx) -> RouteResult {
          if (!valid) return plainText(400, "Steam sign-in could not be verified.");
          auto steamId = domain::steamIdFromClaimedId(claimedId);
          if (!steamId) return plainText(400, "Steam did not return a SteamID.");
          // The page returned below carries no session; the outcome of the attempt is asked for
          // through pollSteamAuthRoute().
          ctx.store.completeSteamAuth(state, *steamId);
          return RawAnswer{200,
                           {{"content-type", "text/html"}},
                           "<!doctype html><title>Tovek</title><p>Steam sign-in complete. You can "
                           "return to Tovek.</p>"};
        };
      }};
}

RouteResult pollSteamAuthRoute(RouteContext& ctx) {
  return ctx.store.accounts().pollSteamAuth(ctx.params[0]);
}

RouteResult getProfileRoute(RouteContext& ctx) {
  return JsonText{ctx.store.profileText(ctx.requireUser())};
}

// No member is checked here: the object goes to the store as it came, as it does for onboarding.
RouteResult patchProfileRoute(RouteContext& ctx) {
  return JsonText{ctx.store.updateProfile(ctx.requireUser(), bodyObject(ctx))};
}

RouteResult patchOnboardingRoute(RouteContext& ctx) {
  return JsonText{ctx.store.updateOnboarding(ctx.requireUser(), bodyObject(ctx))};
}

RouteResult searchUsersRoute(RouteContext& ctx) {
  // Signed-in players only: the search is for finding friends, not for telling strangers who
  // plays here.
  return ctx.store.searchUsers(ctx.query("q").value_or(""), ctx.requireUser());
}

}  // namespace tovek::http
