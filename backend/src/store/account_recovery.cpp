// Account recovery and control: password reset by a code sent by e-mail, password change, and
// e-mail change confirmed by a code sent to the new address. Codes live in
// `accountCodes` as digests only; their owner and address are tagged so that the per-address
// limit and a deletion visit only that owner's records.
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

// Digest of a code, salted with its record's id so equal codes of two records differ.
std::string codeDigest(std::string_view recordId, std::string_view code) {
  return domain::sessionKey(std::string(recordId) + ":" + domain::trimText(code));
}

std::string requireNormalizedEmail(std::string_view raw) {
  auto email = domain::normalizeEmail(raw);
  if (!email) throw ServiceError(std::string(domain::kInvalidEmail));
  return *email;
}

struct CodeTexts {
  std::string_view kind;
  std::string_view unknown;
  std::string_view used;
  std::string_view expired;
  std::string_view wrong;
};

constexpr CodeTexts kResetTexts{"passwordReset", "Unknown password reset.",
                                "Password reset has already been used.", "Password reset expired.",
                                kWrongResetCode};
constexpr CodeTexts kChangeTexts{"emailChange", "Unknown email change.",
                                 "Email change has already been used.", "Email change expired.",
                                 kWrongEmailChangeCode};

// The code's record when `code` opens it now; throws the kind's refusal otherwise.
const records::AccountCode& requireOpenCode(const Collection& codes, std::int64_t nowMs,
                                            std::string_view id, std::string_view code,
                                            const CodeTexts& texts) {
  const auto* record = ConstTable<records::AccountCode>(codes).find(id);
  if (!record || record->kind != texts.kind) {
    throw ServiceError(ErrorCode::NotFound, std::string(texts.unknown));
  }
  if (records::isSet(record->consumedAt)) throw ServiceError(std::string(texts.used));
  auto expires = parseTimestamp(record->expiresAt);
  if (!expires || *expires <= nowMs) throw ServiceError(std::string(texts.expired));
  const std::string& expected = record->codeHash;
  if (expected.empty() || !domain::constantTimeEquals(codeDigest(id, code), expected)) {
    throw WrongCode(std::string(texts.wrong));
  }
  return *record;
}

}  // namespace

int AccountStore::recentCodesTo(std::string_view email, std::int64_t since) const {
  int recent = 0;
  for (const auto& key : accountCodesByOwner_.keys(addressTag(email))) {
    const auto* record = ConstTable<records::AccountCode>(accountCodes_).find(key);
    if (!record) continue;
    auto created = parseTimestamp(record->createdAt);
    if (created && *created > since) ++recent;
  }
  return recent;
}

// --- password reset ---------------------------------------------------------------------------

PasswordResetStart AccountStore::checkPasswordResetRequest(std::string_view rawEmail) const {
  PasswordResetStart start;
  start.email = requireNormalizedEmail(rawEmail);
  const int recent = recentCodesTo(start.email, nowMillis() - kAccountCodeWindowMs);
  if (recent >= kAccountCodesPerAddressHour)
    throw ServiceError(ErrorCode::TooManyRequests, kTooManyAccountCodes);
  if (auto id = findUserIdByEmail(start.email)) {
    if (!domain::isDeletedUser(require(*id))) start.userId = *id;
  }
  return start;
}

json::object AccountStore::recordPasswordReset(const PasswordResetStart& start,
                                               std::string_view code) {
  // Checked again: the request waited for the e-mail API meanwhile.
  const PasswordResetStart now = checkPasswordResetRequest(start.email);
  const std::string id = TovekStore::id("pwreset");
  const std::int64_t created = nowMillis();
  const std::string expiresAt = formatTimestamp(created + kAccountCodeLifetimeMs);
  // Without an account the record holds no code at all, so every code is refused the same way.
  records::AccountCode record;
  record.id = id;
  record.kind = kResetTexts.kind;
  record.email = now.email;
  if (now.userId) record.userId = *now.userId;
  if (now.userId) record.codeHash = codeDigest(id, code);
  record.createdAt = formatTimestamp(created);
  record.expiresAt = expiresAt;
  Table<records::AccountCode>(accountCodes_).put(id, std::move(record));
  return json::object{{"resetId", id}, {"expiresAt", expiresAt}};
}

void AccountStore::checkPasswordResetCode(std::string_view resetId, std::string_view code) const {
  requireOpenCode(accountCodes_, nowMillis(), resetId, code, kResetTexts);
}

json::object AccountStore::completePasswordReset(std::string_view resetId, std::string_view code,
                                                 std::string_view newPasswordHash) {
  const auto& record = requireOpenCode(accountCodes_, nowMillis(), resetId, code, kResetTexts);
  const std::string userId = record.userId ? *record.userId : std::string();
  const std::string email = record.email;
  Table<records::User> table(users_);
  const records::User* stored = table.find(userId);
  if (userId.empty() || !stored || domain::isDeletedUser(*stored) ||
      domain::normalizeEmail(stored->emailText()) != email) {
    // The account was deleted or moved to another address since the code was sent.
    throw WrongCode(kWrongResetCode);
  }
  Table<records::AccountCode>(accountCodes_).edit(resetId)->consumedAt = now();
  records::User& user = *table.edit(userId);
  user.passwordHash = std::string(newPasswordHash);
  user.passwordSetAt = now();
  // The code reached the address: it is confirmed now, like a verification code would.
  user.emailVerified = true;
  domain::linkProvider(user, domain::kProviderEmail);
  revokeSessions(userId);
  return createSessionForUser(userId);
}

// --- password change --------------------------------------------------------------------------

std::optional<std::string> AccountStore::passwordHashOf(std::string_view userId) const {
  if (const auto& hash = require(userId).passwordHash) {
    if (!hash->empty()) return *hash;
  }
  return std::nullopt;
}

json::object AccountStore::changePassword(std::string_view userId, std::string_view checkedHash,
                                          std::string_view newPasswordHash,
                                          std::string_view keepToken) {
  // The current password was checked against the hash read earlier: it must still be the one.
  if (passwordHashOf(userId) != std::optional<std::string>(std::string(checkedHash))) {
    throw ServiceError(kWrongCurrentPassword);
  }
  records::User& user = edit(userId);
  user.passwordHash = std::string(newPasswordHash);
  user.passwordSetAt = now();
  revokeSessions(userId, domain::sessionKey(keepToken));
  return json::object{{"token", keepToken}, {"user", userAnswer(require(userId))}};
}

// --- e-mail change ----------------------------------------------------------------------------

std::string AccountStore::checkEmailChange(std::string_view userId,
                                           std::string_view rawEmail) const {
  const std::string email = requireNormalizedEmail(rawEmail);
  const auto& user = require(userId);
  if (domain::normalizeEmail(user.emailText()) == email) {
    throw ServiceError("That is already your email.");
  }
  if (auto other = findUserIdByEmail(email); other && *other != userId) {
    throw ServiceError("That email is already registered.");
  }
  const int recent = recentCodesTo(email, nowMillis() - kAccountCodeWindowMs);
  if (recent >= kAccountCodesPerAddressHour)
    throw ServiceError(ErrorCode::TooManyRequests, kTooManyAccountCodes);
  return email;
}

json::object AccountStore::recordEmailChange(std::string_view userId, std::string_view email,
                                             std::string_view code) {
  const std::string checked = checkEmailChange(userId, email);
  const std::string id = TovekStore::id("emailchg");
  const std::int64_t created = nowMillis();
  const std::string expiresAt = formatTimestamp(created + kAccountCodeLifetimeMs);
  records::AccountCode record;
  record.id = id;
  record.kind = kChangeTexts.kind;
  record.email = checked;
  record.userId = std::string(userId);
  record.codeHash = codeDigest(id, code);
  record.createdAt = formatTimestamp(created);
  record.expiresAt = expiresAt;
  Table<records::AccountCode>(accountCodes_).put(id, std::move(record));
  return json::object{{"changeId", id}, {"email", checked}, {"expiresAt", expiresAt}};
}

json::object AccountStore::confirmEmailChange(std::string_view userId, std::string_view changeId,
                                              std::string_view code) {
  const auto* stored = ConstTable<records::AccountCode>(accountCodes_).find(changeId);
  // Another player's change is as unknown as none.
  if (!stored || (stored->userId ? std::string_view(*stored->userId) : "") != userId) {
    throw ServiceError(ErrorCode::NotFound, std::string(kChangeTexts.unknown));
  }
  const auto& record = requireOpenCode(accountCodes_, nowMillis(), changeId, code, kChangeTexts);
  const std::string email = record.email;
  if (auto other = findUserIdByEmail(email); other && *other != userId) {
    throw ServiceError("That email is already registered.");
  }
  Table<records::AccountCode>(accountCodes_).edit(changeId)->consumedAt = now();
  records::User& user = edit(userId);
  user.email = email;
  user.emailVerified = true;
  domain::linkProvider(user, domain::kProviderEmail);
  return json::object{{"user", userAnswer(require(userId))}};
}

}  // namespace tovek::store
