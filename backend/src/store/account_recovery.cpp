// Account recovery and control: password reset by a code sent by e-mail, password change, e-mail
// change confirmed by a code sent to the new address, and ending sessions. Codes live in
// `accountCodes` as digests only; their owner and address are tagged so that the per-address
// limit and a deletion visit only that owner's records.
#include <boost/json.hpp>

#include "domain/accounts.h"
#include "domain/credentials.h"
#include "domain/errors.h"
#include "domain/unicode_text.h"
#include "store/account_control_indexes.h"
#include "store/account_records.h"
#include "store/tovek_store.h"
#include "store/records/accounts.h"
#include "store/records/social.h"

namespace tovek::store {

namespace json = boost::json;

namespace {

void tagSessionUser(const records::TypedRecord& record, std::vector<std::string>& tags) {
  const auto& session = static_cast<const records::Session&>(record);
  if (!session.userId.empty()) tags.emplace_back(session.userId);
}

void tagMessageSender(const records::TypedRecord& record, std::vector<std::string>& tags) {
  const auto& message = static_cast<const records::ChatMessage&>(record);
  if (!message.senderId.empty()) tags.emplace_back(message.senderId);
}

void tagBlockUsers(const json::value& record, std::vector<std::string>& tags) {
  if (const auto* o = record.if_object()) {
    if (auto id = textMember(*o, "blockerId"))
      tags.push_back(AccountControlIndexes::blockerTag(*id));
    if (auto id = textMember(*o, "blockedId"))
      tags.push_back(AccountControlIndexes::blockedTag(*id));
  }
}

void tagReporter(const json::value& record, std::vector<std::string>& tags) {
  if (const auto* o = record.if_object()) {
    if (auto id = textMember(*o, "reporterId")) tags.emplace_back(*id);
  }
}

void tagCodeOwner(const json::value& record, std::vector<std::string>& tags) {
  if (const auto* o = record.if_object()) {
    if (auto id = textMember(*o, "userId")) tags.push_back(AccountControlIndexes::userTag(*id));
    if (auto email = textMember(*o, "email")) {
      tags.push_back(AccountControlIndexes::addressTag(*email));
    }
  }
}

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
const json::object& requireOpenCode(const Collection& codes, std::int64_t nowMs,
                                    std::string_view id, std::string_view code,
                                    const CodeTexts& texts) {
  const auto* stored = codes.find(id);
  if (!stored || !stored->is_object() ||
      textMember(stored->get_object(), "kind").value_or("") != texts.kind) {
    throw ServiceError(ErrorCode::NotFound, std::string(texts.unknown));
  }
  const auto& record = stored->get_object();
  if (hasValue(record, "consumedAt")) throw ServiceError(std::string(texts.used));
  auto expires = parseTimestamp(textMember(record, "expiresAt").value_or(""));
  if (!expires || *expires <= nowMs) throw ServiceError(std::string(texts.expired));
  const std::string expected(textMember(record, "codeHash").value_or(""));
  if (expected.empty() || !domain::constantTimeEquals(codeDigest(id, code), expected)) {
    throw WrongCode(std::string(texts.wrong));
  }
  return record;
}

}  // namespace

AccountControlIndexes::AccountControlIndexes(TovekStore& store)
    : sessionsByUser(store.sessions, tagSessionUser),
      messagesBySender(store.chatMessages, tagMessageSender),
      blocksByUser(store.playerBlocks, tagBlockUsers),
      reportsByReporter(store.playerReports, tagReporter),
      accountCodesByOwner(store.accountCodes, tagCodeOwner) {}

bool TovekStore::isDeletedUser(const json::object& user) { return hasValue(user, "deletedAt"); }

// --- sessions
// -------------------------------------------------------------------------------------

std::size_t TovekStore::revokeSessions(std::string_view userId,
                                       std::optional<std::string> exceptKey) {
  std::size_t n = 0;
  for (const auto& key : controlIndexes().sessionsByUser.keys(userId)) {
    if (exceptKey && key == *exceptKey) continue;
    if (sessions.erase(key)) ++n;
  }
  return n;
}

// --- password reset ---------------------------------------------------------------------------

PasswordResetStart TovekStore::checkPasswordResetRequest(std::string_view rawEmail) const {
  PasswordResetStart start;
  start.email = requireNormalizedEmail(rawEmail);
  int recent = 0;
  const std::int64_t since = nowMillis() - kAccountCodeWindowMs;
  for (const auto& key :
       controlIndexes().accountCodesByOwner.keys(AccountControlIndexes::addressTag(start.email))) {
    const auto* record = accountCodes.find(key);
    if (!record || !record->is_object()) continue;
    auto created = parseTimestamp(textMember(record->get_object(), "createdAt").value_or(""));
    if (created && *created > since) ++recent;
  }
  if (recent >= kAccountCodesPerAddressHour)
    throw ServiceError(ErrorCode::TooManyRequests, kTooManyAccountCodes);
  if (auto id = findUserIdByEmail(start.email)) {
    if (!isDeletedUser(requireUser(*id))) start.userId = *id;
  }
  return start;
}

json::object TovekStore::recordPasswordReset(const PasswordResetStart& start,
                                             std::string_view code) {
  // Checked again: the request waited for the e-mail API meanwhile.
  const PasswordResetStart now = checkPasswordResetRequest(start.email);
  const std::string id = TovekStore::id("pwreset");
  const std::int64_t created = nowMillis();
  const std::string expiresAt = formatTimestamp(created + kAccountCodeLifetimeMs);
  // Without an account the record holds no code at all, so every code is refused the same way.
  accountCodes.put(id, json::object{{"id", id},
                                    {"kind", "passwordReset"},
                                    {"email", now.email},
                                    {"userId", now.userId ? json::value(*now.userId) : nullptr},
                                    {"codeHash", now.userId ? codeDigest(id, code) : ""},
                                    {"createdAt", formatTimestamp(created)},
                                    {"expiresAt", expiresAt}});
  return json::object{{"resetId", id}, {"expiresAt", expiresAt}};
}

void TovekStore::checkPasswordResetCode(std::string_view resetId, std::string_view code) const {
  requireOpenCode(accountCodes, nowMillis(), resetId, code, kResetTexts);
}

json::object TovekStore::completePasswordReset(std::string_view resetId, std::string_view code,
                                               std::string_view newPasswordHash) {
  const auto& record = requireOpenCode(accountCodes, nowMillis(), resetId, code, kResetTexts);
  const std::string userId(textMember(record, "userId").value_or(""));
  const std::string email(textMember(record, "email").value_or(""));
  const auto* stored = users.find(userId);
  if (userId.empty() || !stored || !stored->is_object() || isDeletedUser(stored->get_object()) ||
      domain::normalizeEmail(textMember(stored->get_object(), "email").value_or("")) != email) {
    // The account was deleted or moved to another address since the code was sent.
    throw WrongCode(kWrongResetCode);
  }
  accountCodes.edit(resetId)->as_object()["consumedAt"] = now();
  auto& user = users.edit(userId)->as_object();
  user["passwordHash"] = std::string(newPasswordHash);
  user["passwordSetAt"] = now();
  // The code reached the address: it is confirmed now, like a verification code would.
  user["emailVerified"] = true;
  linkProvider(user, domain::kProviderEmail);
  revokeSessions(userId);
  return createSessionForUser(userId);
}

// --- password change --------------------------------------------------------------------------

std::optional<std::string> TovekStore::passwordHashOf(std::string_view userId) const {
  if (auto hash = textMember(requireUser(userId), "passwordHash")) {
    if (!hash->empty()) return std::string(*hash);
  }
  return std::nullopt;
}

json::object TovekStore::changePassword(std::string_view userId, std::string_view checkedHash,
                                        std::string_view newPasswordHash,
                                        std::string_view keepToken) {
  // The current password was checked against the hash read earlier: it must still be the one.
  if (passwordHashOf(userId) != std::optional<std::string>(std::string(checkedHash))) {
    throw ServiceError(kWrongCurrentPassword);
  }
  auto& user = users.edit(userId)->as_object();
  user["passwordHash"] = std::string(newPasswordHash);
  user["passwordSetAt"] = now();
  revokeSessions(userId, domain::sessionKey(keepToken));
  return json::object{{"token", keepToken}, {"user", userAnswer(requireUser(userId))}};
}

// --- e-mail change ----------------------------------------------------------------------------

std::string TovekStore::checkEmailChange(std::string_view userId, std::string_view rawEmail) const {
  const std::string email = requireNormalizedEmail(rawEmail);
  const auto& user = requireUser(userId);
  if (domain::normalizeEmail(textMember(user, "email").value_or("")) == email) {
    throw ServiceError("That is already your email.");
  }
  if (auto other = findUserIdByEmail(email); other && *other != userId) {
    throw ServiceError("That email is already registered.");
  }
  int recent = 0;
  const std::int64_t since = nowMillis() - kAccountCodeWindowMs;
  for (const auto& key :
       controlIndexes().accountCodesByOwner.keys(AccountControlIndexes::addressTag(email))) {
    const auto* record = accountCodes.find(key);
    if (!record || !record->is_object()) continue;
    auto created = parseTimestamp(textMember(record->get_object(), "createdAt").value_or(""));
    if (created && *created > since) ++recent;
  }
  if (recent >= kAccountCodesPerAddressHour)
    throw ServiceError(ErrorCode::TooManyRequests, kTooManyAccountCodes);
  return email;
}

json::object TovekStore::recordEmailChange(std::string_view userId, std::string_view email,
                                           std::string_view code) {
  const std::string checked = checkEmailChange(userId, email);
  const std::string id = TovekStore::id("emailchg");
  const std::int64_t created = nowMillis();
  const std::string expiresAt = formatTimestamp(created + kAccountCodeLifetimeMs);
  accountCodes.put(id, json::object{{"id", id},
                                    {"kind", "emailChange"},
                                    {"email", checked},
                                    {"userId", userId},
                                    {"codeHash", codeDigest(id, code)},
                                    {"createdAt", formatTimestamp(created)},
                                    {"expiresAt", expiresAt}});
  return json::object{{"changeId", id}, {"email", checked}, {"expiresAt", expiresAt}};
}

json::object TovekStore::confirmEmailChange(std::string_view userId, std::string_view changeId,
                                            std::string_view code) {
  const auto* stored = accountCodes.find(changeId);
  // Another player's change is as unknown as none.
  if (!stored || !stored->is_object() ||
      textMember(stored->get_object(), "userId").value_or("") != userId) {
    throw ServiceError(ErrorCode::NotFound, std::string(kChangeTexts.unknown));
  }
  const auto& record = requireOpenCode(accountCodes, nowMillis(), changeId, code, kChangeTexts);
  const std::string email(textMember(record, "email").value_or(""));
  if (auto other = findUserIdByEmail(email); other && *other != userId) {
    throw ServiceError("That email is already registered.");
  }
  accountCodes.edit(changeId)->as_object()["consumedAt"] = now();
  auto& user = users.edit(userId)->as_object();
  user["email"] = email;
  user["emailVerified"] = true;
  linkProvider(user, domain::kProviderEmail);
  return json::object{{"user", userAnswer(requireUser(userId))}};
}

}  // namespace tovek::store
