/*
 * Answers the requests with which players control their account: password reset and change, e-mail
 * change, deletion, data export, blocks, reports and the lobby list. A handler checks the
 * request's fields first, then asks the store. Slow work (hashing, sending mail) goes into a
 * Deferred, whose worker part returns a second handler that gets a new RouteContext and writes the
 * outcome to the store. Values cross between these steps by copy or shared pointer, because the
 * first context must not be used on the worker. Refusals travel as ServiceError, except rate
 * limits, which become 429 answers.
 */
#include "http/account_control_routes.h"

#include <boost/json.hpp>

#include "domain/accounts.h"
#include "domain/credentials.h"
#include "domain/errors.h"
#include "domain/unicode_text.h"
#include "http/sign_in_guards.h"
#include "integrations/account_email.h"
#include "store/account_control.h"
#include "store/account_records.h"
#include "store/table.h"

namespace tovek::http::account_control {

namespace json = boost::json;

namespace {

constexpr const char* kResetSpent = "Too many wrong codes. Ask for a new password reset code.";
constexpr const char* kChangeSpent = "Too many wrong codes. Ask for a new email change code.";
constexpr std::size_t kReportMessageMax = 500;

// A member of another type or an empty string counts as absent, so callers have just one missing
// case to handle.
std::optional<std::string> textField(RouteContext& ctx, std::string_view name) {
  const auto* v = ctx.field(name);
  if (!v || !v->is_string() || v->get_string().empty()) return std::nullopt;
  return std::string(v->get_string());
}

// A code may come as text or as a number, as at e-mail confirmation.
std::optional<std::string> codeField(RouteContext& ctx) {
  const auto* v = ctx.field("code");
  if (v && v->is_string() && !v->get_string().empty()) return std::string(v->get_string());
  // A numeric code is turned into its JSON text, so 123456 compares as "123456". JSON numbers
  // carry no leading zeros, so a code that starts with 0 has to come as text.
  if (v && v->is_number()) return json::serialize(*v);
  return std::nullopt;
}

RawAnswer tooMany(std::string message, std::optional<std::int64_t> waitMs = {}) {
  RawAnswer r{429,
              {{"content-type", "application/json"}, {"cache-control", "no-store"}},
              json::serialize(json::object{{"error", message}})};
  // The wait is rounded up to whole seconds, so a client that obeys it does not return early: 1500
  // ms gives 2, and 0 ms still gives 1.
  if (waitMs) {
    r.headers.emplace_back("retry-after",
                           std::to_string(std::max<std::int64_t>(1, (*waitMs + 999) / 1000)));
  }
  return r;
}

// Runs `call`, answering the store's abuse limits with 429.
template <class F>
RouteResult limited(F&& call) {
  // This catches only what is thrown while `call` itself runs. A Deferred it returns is executed
  // later, outside this try, which is why the follow-up handlers that write to the store wrap
  // themselves in limited() again.
  try {
    return call();
  } catch (const ServiceError& e) {
    if (e.isTooManyRequests()) return tooMany(e.what());
    throw;
  }
}

// Throws when no API key is set. Callers run this before they draw a code or start a worker, so an
// unconfigured service refuses at once. The settings are copied into the result and can therefore
// go to a worker without the context.
integrations::EmailSettings mailSettings(const RouteContext& ctx) {
  if (!ctx.settings.resend_api_key || ctx.settings.resend_api_key->empty()) {
    throw ServiceError("Email delivery is not configured.");
  }
  integrations::EmailSettings mail;
  mail.apiBaseUrl = ctx.settings.resend_api_url;
  mail.apiKey = *ctx.settings.resend_api_key;
  mail.from = ctx.settings.email_from.value_or(integrations::kDefaultEmailSender);
  return mail;
}

std::string requireEmailShape(RouteContext& ctx) {
  auto email = textField(ctx, "email");
  if (!email || !domain::isEmailShape(*email))
    throw ServiceError(std::string(domain::kInvalidEmail));
  return *email;
}

// A new password under the registration's rules, trimmed.
std::string requireNewPassword(RouteContext& ctx, std::string_view member) {
  // The minimum length is tested on the text as sent, the remaining rules on the trimmed text. The
  // trimmed form is what gets returned and hashed.
  auto password = textField(ctx, member);
  if (!password || domain::utf16Length(*password) < domain::kPasswordMinLength) {
    throw ServiceError(std::string(domain::kPasswordTooShort));
  }
  std::string trimmed = domain::trimText(*password);
  if (auto refusal = domain::passwordRuleError(trimmed)) throw ServiceError(std::string(*refusal));
  return trimmed;
}

// Checks a code through `check`, counting wrong ones (WrongCode) per record: past the limit the
// record is spent and says so with `spentMessage` whatever the code.
void checkCodeGuarded(RouteContext& ctx, const std::string& guardKey, const char* spentMessage,
                      const std::function<void()>& check) {
  // The spent test comes before the check, so even the right code is refused once the limit was
  // reached.
  if (ctx.guards && ctx.guards->verificationSpent(guardKey)) throw ServiceError(spentMessage);
  try {
    check();
  } catch (const WrongCode&) {
    // wrongCode() counts this failure and answers true when it used up the record, so that very
    // attempt already gets the spent message; earlier ones keep the store's own error. Errors
    // other than WrongCode pass through uncounted.
    if (ctx.guards && ctx.guards->wrongCode(guardKey, ctx.store.nowMillis())) {
      throw ServiceError(spentMessage);
    }
    throw;
  }
}

// What runs after the caller's password was checked on a worker: the hash it was checked
// against, whether it matched, and what the worker made besides (a new hash, say).
using AfterPasswordCheck =
    std::function<RouteResult(RouteContext&, const std::string& checkedHash, bool matches)>;

// Checks `password` against the caller's stored hash off the store's thread, under the same
// guessing limits as log ins (keyed by the account), then runs `then` as a new step. `extra`
// runs on the worker too when the password matched (hashing a new password, sending a mail).
RouteResult withPasswordCheck(RouteContext& ctx, std::string password, std::function<void()> extra,
                              AfterPasswordCheck then) {
  // The user id and hash are read now and copied into the worker step, since the session or the
  // stored hash may change while the password is being verified. An account without a password is
  // refused here, which changePassword relies on.
  const std::string userId = ctx.requireUser();
  auto hash = ctx.store.accounts().passwordHashOf(userId);
  if (!hash) throw ServiceError("This account has no password.");
  std::shared_ptr<SignInGuards::LogInTicket> ticket;
  if (ctx.guards) {
    // The answer holds either a wait in milliseconds, meaning refused, or a ticket on which the
    // outcome of this attempt must be reported later. The "account:" prefix makes the key one of
    // its own for this user id.
    auto admitted = ctx.guards->admitLogIn("account:" + userId, ctx.request.remote_address,
                                           ctx.store.nowMillis());
    if (auto* waitMs = std::get_if<std::int64_t>(&admitted)) {
      return tooMany("Too many wrong passwords. Try again in " +
                         std::to_string(std::max<std::int64_t>(1, (*waitMs + 999) / 1000)) +
                         " seconds.",
                     *waitMs);
    }
    ticket = std::get<std::shared_ptr<SignInGuards::LogInTicket>>(std::move(admitted));
  }
  return Deferred{Deferred::Kind::Hashing,
                  [userId, hash = *hash, password = std::move(password), extra = std::move(extra),
                   then = std::move(then), ticket]() -> RouteHandler {
                    const bool matches = domain::verifyPassword(password, hash);
                    // `extra` runs only after a match, so a wrong password neither costs a second
                    // hash nor sends a mail. If it throws, no follow-up handler is returned and
                    // `then` does not run.
                    if (matches && extra) extra();
                    return [userId, hash, matches, then, ticket](RouteContext& ctx) -> RouteResult {
                      // The outcome is reported before the session is checked again, so a wrong
                      // guess counts even if the session ended in the meantime.
                      if (ticket && matches) ticket->succeeded();
                      if (ticket && !matches) ticket->failed(ctx.store.nowMillis());
                      if (ctx.requireUser() != userId)
                        throw ServiceError(ErrorCode::Unauthorised, kMissingSession);
                      // A mismatch stops here, so `then` sees `matches` as true whenever it runs;
                      // that is why the callers ignore that argument.
                      if (!matches) throw ServiceError(store::kWrongCurrentPassword);
                      return then(ctx, hash, matches);
                    };
                  }};
}

}  // namespace

// --- password reset ---------------------------------------------------------------------------

RouteResult forgotPassword(RouteContext& ctx) {
  const std::string email = requireEmailShape(ctx);
  auto mail = mailSettings(ctx);
  return limited([&]() -> RouteResult {
    // The store is asked before any mail goes out, so its limits can refuse the request without a
    // send.
    store::PasswordResetStart start = ctx.store.accounts().checkPasswordResetRequest(email);
    return Deferred{Deferred::Kind::OutsideCall,
                    [start = std::move(start), mail = std::move(mail)]() -> RouteHandler {
                      const std::string code = domain::drawVerificationCode();
                      // Without a user id the mail is still sent, but carries no code. Both cases
                      // then take the same path through sending and recording.
                      const auto message =
                          integrations::passwordResetEmail(start.userId ? &code : nullptr);
                      if (!integrations::sendAccountEmail(mail, start.email, message)) {
                        throw ServiceError("Could not send password reset email.");
                      }
                      // Recording comes after a successful send: if the mail fails, the exception
                      // above leaves before this handler exists and the new code is not recorded.
                      return [start, code](RouteContext& ctx) -> RouteResult {
                        return limited([&]() -> RouteResult {
                          return ctx.store.accounts().recordPasswordReset(start, code);
                        });
                      };
                    }};
  });
}

RouteResult resetPassword(RouteContext& ctx) {
  auto id = textField(ctx, "resetId");
  auto code = codeField(ctx);
  if (!id || !code || !textField(ctx, "password")) {
    throw ServiceError("resetId, code and password are required.");
  }
  std::string password = requireNewPassword(ctx, "password");
  // The code is checked before the hash is computed, so a wrong one costs no hashing. The id and
  // code travel on to completePasswordReset, which runs as a later step of its own.
  checkCodeGuarded(ctx, "reset:" + *id, kResetSpent,
                   [&] { ctx.store.accounts().checkPasswordResetCode(*id, *code); });
  return Deferred{Deferred::Kind::Hashing,
                  [id = *id, code = *code, password = std::move(password)]() -> RouteHandler {
                    const std::string hash = domain::hashPassword(password);
                    return [id, code, hash](RouteContext& ctx) -> RouteResult {
                      return ctx.store.accounts().completePasswordReset(id, code, hash);
                    };
                  }};
}

// --- signed-in account control ----------------------------------------------------------------

RouteResult logoutEverywhere(RouteContext& ctx) {
  const std::size_t ended = ctx.store.accounts().revokeSessions(ctx.requireUser());
  return json::object{{"ok", true}, {"sessionsEnded", ended}};
}

RouteResult changePassword(RouteContext& ctx) {
  auto current = textField(ctx, "currentPassword");
  if (!current) throw ServiceError("currentPassword is required.");
  std::string next = requireNewPassword(ctx, "newPassword");
  // The worker fills this string and the follow-up handler reads it. Both closures may be copied,
  // so they share it through the pointer. The write comes first, because the follow-up handler is
  // only created after `extra` has returned.
  auto newHash = std::make_shared<std::string>();
  return withPasswordCheck(
      ctx, std::move(*current), [next, newHash] { *newHash = domain::hashPassword(next); },
      [newHash](RouteContext& ctx, const std::string& checked, bool) -> RouteResult {
        // The store receives the hash that was actually verified, not just the user id, because
        // the stored one may have changed since.
        return ctx.store.accounts().changePassword(ctx.requireUser(), checked, *newHash, ctx.token);
      });
}

RouteResult startEmailChange(RouteContext& ctx) {
  const std::string raw = requireEmailShape(ctx);
  auto mail = mailSettings(ctx);
  const std::string userId = ctx.requireUser();
  return limited([&]() -> RouteResult {
    // From here on the address the store returned is used, not the raw input, so the mail and the
    // record name the same one.
    const std::string email = ctx.store.accounts().checkEmailChange(userId, raw);
    // One code is drawn up front and shared by `send` and `record`, so the recorded code is the
    // one that was mailed.
    auto code = std::make_shared<std::string>(domain::drawVerificationCode());
    auto record = [email, code](RouteContext& ctx) -> RouteResult {
      return limited([&]() -> RouteResult {
        return ctx.store.accounts().recordEmailChange(ctx.requireUser(), email, *code);
      });
    };
    auto send = [mail, email, code] {
      if (!integrations::sendAccountEmail(mail, email, integrations::emailChangeEmail(*code))) {
        throw ServiceError("Could not send email change code.");
      }
    };
    // An account with a password confirms it first; one without (Steam only) has its session.
    if (ctx.store.accounts().passwordHashOf(userId)) {
      auto password = textField(ctx, "password");
      if (!password) throw ServiceError("Password is required.");
      // `send` is passed as the extra step: the mail leaves only after the password matched, and
      // `record` runs only if the mail was sent.
      return withPasswordCheck(
          ctx, std::move(*password), send,
          [record](RouteContext& ctx, const std::string&, bool) { return record(ctx); });
    }
    return Deferred{Deferred::Kind::OutsideCall, [send, record]() -> RouteHandler {
                      send();
                      return record;
                    }};
  });
}

RouteResult confirmEmailChange(RouteContext& ctx) {
  auto id = textField(ctx, "changeId");
  auto code = codeField(ctx);
  if (!id || !code) throw ServiceError("changeId and code are required.");
  const std::string userId = ctx.requireUser();
  json::object answer;
  // The prefix keeps the wrong-code count apart from that of a password reset with the same id.
  // `answer` is filled only when the store accepts the code; otherwise the exception leaves this
  // handler.
  checkCodeGuarded(ctx, "email-change:" + *id, kChangeSpent,
                   [&] { answer = ctx.store.accounts().confirmEmailChange(userId, *id, *code); });
  return answer;
}

RouteResult deleteAccount(RouteContext& ctx) {
  const std::string userId = ctx.requireUser();
  // The stored password decides the path. With one, deletion waits for the check and passes on the
  // verified hash; without one, a Steam sign-in attempt takes its place and no hash is passed.
  if (ctx.store.accounts().passwordHashOf(userId)) {
    auto password = textField(ctx, "password");
    if (!password) throw ServiceError("Password is required.");
    return withPasswordCheck(
        ctx, std::move(*password), nullptr,
        [](RouteContext& ctx, const std::string& checked, bool) -> RouteResult {
          return ctx.store.deleteAccount(ctx.requireUser(), checked);
        });
  }
  auto attempt = textField(ctx, "steamAttemptId");
  if (!attempt) throw ServiceError("steamAttemptId is required.");
  // The result is not looked at, so a refusal can only arrive as an exception. This call must stay
  // ahead of the deletion.
  ctx.store.accounts().requireFreshSteamSignIn(userId, *attempt);
  return ctx.store.deleteAccount(userId, std::nullopt);
}

// Sent as a raw answer because it needs headers of its own: no-store keeps the personal data out
// of caches, and the disposition makes a browser save it as a file.
RouteResult exportData(RouteContext& ctx) {
  return RawAnswer{200,
                   {{"content-type", "application/json"},
                    {"cache-control", "no-store"},
                    {"content-disposition", "attachment; filename=\"tovek-my-data.json\""}},
                   json::serialize(ctx.store.exportUserData(ctx.requireUser()))};
}

// --- blocks and reports -------------------------------------------------------------------------

RouteResult listBlocks(RouteContext& ctx) { return ctx.store.blockedPlayers(ctx.requireUser()); }

RouteResult block(RouteContext& ctx) {
  auto other = textField(ctx, "userId");
  if (!other) throw ServiceError("userId is required.");
  return ctx.store.blockPlayer(ctx.requireUser(), *other);
}

RouteResult unblock(RouteContext& ctx) {
  // Takes the other player's id from the path, so the route must be registered with at least one
  // parameter.
  return ctx.store.unblockPlayer(ctx.requireUser(), ctx.params[0]);
}

RouteResult report(RouteContext& ctx) {
  static constexpr std::string_view kReasons[] = {"harassment", "hate_speech",    "cheating",
                                                  "spam",       "offensive_name", "other"};
  store::PlayerReportInput input;
  auto other = textField(ctx, "userId");
  if (!other) throw ServiceError("userId is required.");
  input.reportedUserId = *other;
  auto reason = textField(ctx, "reason");
  // The match is exact and case-sensitive: "spam" passes, "Spam" is refused.
  if (!reason ||
      std::find(std::begin(kReasons), std::end(kReasons), *reason) == std::end(kReasons)) {
    throw ServiceError("reason is invalid.");
  }
  input.reason = *reason;
  // A null or blank message counts as none, while a number or object is refused. The limit applies
  // after trimming and counts UTF-16 units, so an emoji made of a surrogate pair uses 2 of the
  // 500.
  if (const auto* m = ctx.field("message"); m && !m->is_null()) {
    if (!m->is_string()) throw ServiceError("Report message must be text.");
    std::string text = domain::trimText(m->get_string());
    if (domain::utf16Length(text) > kReportMessageMax) {
      throw ServiceError("Report message must be 500 characters or fewer.");
    }
    if (!text.empty()) input.message = std::move(text);
  }
  // Unlike the message, a malformed id is not refused here; it is simply left out of the report.
  input.messageId = textField(ctx, "messageId");
  input.matchId = textField(ctx, "matchId");
  const std::string reporter = ctx.requireUser();
  return limited([&]() -> RouteResult { return ctx.store.submitPlayerReport(reporter, input); });
}

// --- lobbies ------------------------------------------------------------------------------------

RouteResult listLobbies(RouteContext& ctx) {
  // Every forming or launched lobby the caller may see, in storage order. Completed ones are no
  // longer anyone's to join or launch (they are still answered one by one until retention removes
  // them).
  JsonText out{"["};
  // Room for 512 bytes per stored lobby is an estimate that saves regrowth while appending; longer
  // views still fit, as the string grows when needed.
  out.text.reserve(ctx.store.lobbies().size() * 512);
  bool first = true;
  ctx.store.lobbies().forEach([&](const store::records::Lobby& lobby) {
    // Uses the caller's id as the context holds it instead of requireUser(), so this handler does
    // not itself insist on a session.
    if (lobby.status == "completed" || !ctx.store.lobbyListedTo(lobby, ctx.userId)) return;
    // The flag changes only when a lobby is written, so skipped ones leave no stray comma, and an
    // empty list comes out as "[]".
    if (!first) out.text += ',';
    first = false;
    store::appendLobbyView(out.text, lobby);
  });
  out.text += ']';
  return out;
}

}  // namespace tovek::http::account_control
