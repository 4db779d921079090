// E-mail registration with a six-digit code, confirmation and password sign-in (each ends in a
// session, see sessions.cpp). Passwords, codes and tokens are never stored in the clear, logged
// or answered: only their hashes or digests are kept.
#include <boost/json.hpp>

#include "domain/accounts.h"
#include "domain/credentials.h"
#include "domain/errors.h"
#include "domain/unicode_text.h"
#include "store/account_records.h"
#include "store/account_store.h"
#include "store/tovek_store.h"
#include "store/records/accounts.h"
#include "store/table.h"

namespace tovek::store {

namespace json = boost::json;

namespace {

// Turns an address that cannot be normalised into a refusal, so callers can look accounts up by
// the result without a check of their own.
std::string requireNormalizedEmail(std::string_view raw) {
  auto email = domain::normalizeEmail(raw);
  if (!email) throw ServiceError(std::string(domain::kInvalidEmail));
  return *email;
}

bool isVerified(const records::User& user) { return user.emailVerified; }

}  // namespace

// --- registration -------------------------------------------------------------------------------

std::pair<std::string, std::string> AccountStore::checkEmailRegistration(
    const EmailRegistration& input, std::optional<std::string_view> callerId) const {
  std::string email = requireNormalizedEmail(input.email);
  // The rule is tested on the trimmed password and the trimmed form is returned, so what gets
  // hashed is exactly what passed.
  std::string password = domain::trimText(input.password);
  if (auto refusal = domain::passwordRuleError(password)) throw ServiceError(std::string(*refusal));
  if (!domain::cleanDisplayName(input.displayName)) {
    throw ServiceError(std::string(domain::kDisplayNameTooShort));
  }
  auto existing = findUserIdByEmail(email);
  // A caller id that names no account counts as no caller, and the looser rule for anonymous
  // registration applies.
  const bool isCaller = callerId && contains(*callerId);
  // A known caller may register a free address or repeat their own, but not take one held by
  // another account, even an unconfirmed one.
  if (isCaller && existing && *existing != *callerId) {
    throw ServiceError("That email is already registered.");
  }
  // Without a known caller, an address whose account was never confirmed may be registered again;
  // a confirmed one must log in.
  if (!isCaller && existing && isVerified(require(*existing))) {
    throw ServiceError("That email is already registered. Log in instead.");
  }
  return {std::move(email), std::move(password)};
}

json::object TovekStore::registerEmailUser(const EmailRegistration& input,
                                           std::optional<std::string_view> callerId,
                                           const SendEmailCode& sendCode) {
  // Checking first means that a refused registration costs no password hashing and draws no code.
  auto [email, password] = accounts_.checkEmailRegistration(input, callerId);
  RegistrationSecrets secrets{domain::hashPassword(password), domain::drawVerificationCode()};
  json::object answer = registerEmailUser(input, callerId, secrets);
  // The verification is recorded before its code is sent, so a delivered code has a record to
  // match. A failed send throws after those changes were made.
  if (!sendCode(email, secrets.code)) throw ServiceError("Could not send verification email.");
  return answer;
}

// Takes the hash and code ready made and does no hashing itself. It repeats the check because it
// can be called without the overload above, and relies on it when choosing the account below.
json::object TovekStore::registerEmailUser(const EmailRegistration& input,
                                           std::optional<std::string_view> callerId,
                                           const RegistrationSecrets& secrets) {
  const std::string email = accounts_.checkEmailRegistration(input, callerId).first;
  auto displayName = domain::cleanDisplayName(input.displayName);
  if (!displayName) throw ServiceError(std::string(domain::kDisplayNameTooShort));

  auto existing = accounts_.findUserIdByEmail(email);
  std::optional<std::string> caller;
  if (callerId && accounts_.contains(*callerId)) caller = std::string(*callerId);
  // The caller's account wins. The check has ensured that an existing holder of the address is
  // either the caller or, with no caller, unconfirmed. For example, caller u1 with a free address
  // updates u1; no caller and an address held by unconfirmed u2 updates u2; neither creates a
  // user.
  std::optional<std::string> account = caller ? caller : existing;

  std::string userId;
  if (!account) {
    userId = createUser(NewUser{email, false, std::nullopt, {"email"}, *displayName});
  } else {
    userId = *account;
    records::User& user = accounts_.edit(userId);
    user.email = email;
    // Cleared even for an account confirmed earlier: password sign-in is then refused until the
    // new code is confirmed.
    user.emailVerified = false;
    user.displayName = *displayName;
    domain::linkProvider(user, domain::kProviderEmail);
  }
  {
    records::User& user = accounts_.edit(userId);
    // Applies to new and existing accounts alike. Replacing the hash also makes
    // completePasswordLogIn refuse a sign-in that was checked against the old one.
    user.passwordHash = secrets.passwordHash;
    user.passwordSetAt = now();
  }
  return accounts_.recordEmailVerification(email, *displayName, userId, secrets.code);
}

// Stores the code only as a hash and answers with the record's id and expiry, which the client
// needs to confirm; the code itself is not in the answer.
json::object AccountStore::recordEmailVerification(const std::string& email,
                                                   const std::string& displayName,
                                                   const std::string& userId,
                                                   std::string_view code) {
  const std::string verificationId = TovekStore::id("emailv");
  // One clock reading serves both timestamps, so the lifetime is counted from the recorded
  // creation time.
  const std::int64_t created = nowMillis();
  const std::string expiresAt = formatTimestamp(created + kVerificationLifetimeMs);
  records::EmailVerification verification;
  verification.id = verificationId;
  verification.email = email;
  verification.displayName = displayName;
  verification.userId = userId;
  verification.pendingUserId = userId;
  verification.codeHash = domain::hashSecret(code);
  verification.createdAt = formatTimestamp(created);
  verification.expiresAt = expiresAt;
  Table<records::EmailVerification>(emailVerifications_)
      .put(verificationId, std::move(verification));
  return json::object{{"verificationId", verificationId}, {"expiresAt", expiresAt}};
}

// --- confirmation -------------------------------------------------------------------------------

AccountStore::ConfirmedAddress AccountStore::consumeEmailVerification(
    std::string_view verificationId, std::string_view code) {
  Table<records::EmailVerification> verifications(emailVerifications_);
  const records::EmailVerification* record = verifications.find(verificationId);
  if (!record) throw ServiceError(ErrorCode::NotFound, "Unknown email verification.");
  if (records::isSet(record->consumedAt)) {
    throw ServiceError("Email verification has already been used.");
  }
  auto expires = parseTimestamp(record->expiresAt);
  // The expiry instant itself is already too late: with expiry at 5000 ms, 4999 passes and 5000 is
  // refused. A timestamp that cannot be parsed counts as expired.
  if (!expires || *expires <= nowMillis()) throw ServiceError("Email verification expired.");
  if (!domain::constantTimeEquals(domain::hashSecret(domain::trimText(code)), record->codeHash)) {
    // Thrown as its own type so that a wrong code can be told from the other refusals. The record
    // stays unconsumed.
    throw WrongCode(kWrongEmailCode);
  }
  // Built before the edit, so nothing is read through `record` once the stored record is opened
  // for change.
  ConfirmedAddress confirmed{record->email, record->displayName, record->userId};
  // This mark makes the code single use; a second confirmation stops at the consumedAt check
  // above.
  verifications.edit(verificationId)->consumedAt = now();
  return confirmed;
}

json::object TovekStore::verifyEmailCode(std::string_view verificationId, std::string_view code,
                                         std::string_view callerToken) {
  // The confirmer's session is kept only when it is already one of the confirmed account's.
  auto keepFor = [&](std::string_view userId) {
    return accounts_.authenticate(callerToken) == std::optional<std::string>(userId)
               ? domain::sessionKey(callerToken)
               : std::string();
  };
  // The record is consumed before the account is looked at, so a refusal further down comes after
  // the code was marked used. The references below point into `confirmed`, which must stay alive
  // with them.
  const auto confirmed = accounts_.consumeEmailVerification(verificationId, code);
  const std::string& email = confirmed.email;
  const std::string& recordName = confirmed.displayName;
  const std::string& recordUserId = confirmed.userId;

  if (!recordUserId.empty()) {
    const auto& user = accounts_.require(recordUserId);
    auto current = domain::normalizeEmail(user.emailText());
    // The account may have moved to another address since the code was issued. If it registered
    // one address and then a second, the first code must not confirm the second.
    if (!current || *current != email) {
      throw ServiceError("Email verification no longer matches this account.");
    }
    records::User& editable = accounts_.edit(recordUserId);
    editable.emailVerified = true;
    domain::linkProvider(editable, domain::kProviderEmail);
    // Old sessions go before the new one is created; in the opposite order the new session would
    // be among those revoked.
    accounts_.revokeSessions(recordUserId, keepFor(recordUserId));
    return accounts_.createSessionForUser(recordUserId);
  }

  // A record without a user id signs in whoever has its address, creating that user if needed.
  std::string userId;
  if (auto existing = accounts_.findUserIdByEmail(email)) {
    userId = *existing;
    records::User& user = accounts_.edit(userId);
    user.email = email;
    user.emailVerified = true;
    // A name the account already has is kept; the record's name only fills an empty one.
    if (user.displayName.empty()) user.displayName = recordName;
    domain::linkProvider(user, domain::kProviderEmail);
  } else {
    // Created as confirmed, because the code has just proved the address.
    userId = createUser(NewUser{email, true, std::nullopt, {"email"}, recordName});
  }
  accounts_.revokeSessions(userId, keepFor(userId));
  return accounts_.createSessionForUser(userId);
}

// --- password sign-in ---------------------------------------------------------------------------

json::object AccountStore::loginWithEmailPassword(std::string_view rawEmail,
                                                  std::string_view password) {
  // Sign-in has three steps: read the hash, verify the password, complete. The middle one works
  // only on what the first returned, so the last must check the account again.
  PasswordLogIn checked = passwordForLogIn(rawEmail);
  const bool matches =
      checked.passwordHash && domain::verifyPassword(password, *checked.passwordHash);
  return completePasswordLogIn(checked, matches);
}

// Only a malformed address is refused here. An unknown address or an account without a password
// leaves its field unset, for completePasswordLogIn to refuse.
PasswordLogIn AccountStore::passwordForLogIn(std::string_view rawEmail) const {
  PasswordLogIn out;
  out.email = requireNormalizedEmail(rawEmail);
  out.userId = findUserIdByEmail(out.email);
  if (out.userId) {
    if (const auto& hash = require(*out.userId).passwordHash) out.passwordHash = *hash;
  }
  return out;
}

json::object AccountStore::completePasswordLogIn(const PasswordLogIn& checked,
                                                 bool passwordMatches) {
  // One message covers an unknown address, a missing or wrong password and an account changed
  // meanwhile, so the answer does not tell which it was.
  static const std::string kRefused = "Invalid email or password.";
  if (!checked.userId || !checked.passwordHash || !passwordMatches) throw ServiceError(kRefused);
  // The password was checked against the hash read earlier: it must still be this account's.
  auto userId = findUserIdByEmail(checked.email);
  if (!userId || *userId != *checked.userId) throw ServiceError(kRefused);
  const auto& user = require(*userId);
  // If the password was replaced between the two steps, the stored hash differs from the one
  // checked and the old password no longer signs in.
  if (!user.passwordHash || *user.passwordHash != *checked.passwordHash) {
    throw ServiceError(kRefused);
  }
  // Tested last, so only someone who gave the right password learns that the address is
  // unconfirmed.
  if (!isVerified(user)) {
    throw ServiceError("Verify your email before logging in.");
  }
  return createSessionForUser(*userId);
}

}  // namespace tovek::store
