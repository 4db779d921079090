// The user record: creation with every per-user default, lookups, moderation reads, onboarding
// flags, and completion on restore.
#include <boost/json.hpp>

#include "domain/accounts.h"
#include "domain/errors.h"
#include "store/account_records.h"
#include "store/account_store.h"
#include "store/records/progression.h"
#include "store/table.h"
#include "store/tovek_store.h"

namespace tovek::store {

namespace json = boost::json;

// The account record is written before the defaults, so each default record is keyed by an id that
// already belongs to a stored user.
std::string TovekStore::createUser(const NewUser& input) {
  std::string id = accounts_.addUser(input);
  createDefaultUserRecords(id);
  return id;
}

// The records these calls return are dropped; creating them is the point. Onboarding flags that
// already exist are left as they are, because onboardingRecord writes defaults just when it finds
// none.
void TovekStore::createDefaultUserRecords(const std::string& userId) {
  // One line per feature that keeps a per-user record. Each feature also creates its default
  // when it first reads a missing record, so users made before it existed are complete too.
  accounts_.onboardingRecord(userId);
  ranked_.ratings(userId);
  economy_.createRecords(userId);
  progression_.createRecords(userId);
}

// --- the account's part ------------------------------------------------------------------------

std::string AccountStore::addUser(const NewUser& input) {
  std::string id = TovekStore::id("usr");
  records::User user;
  user.id = id;
  // An address or Steam id that was not given leaves the record type's own default in place.
  if (input.email) user.email = *input.email;
  user.emailVerified = input.emailVerified;
  if (input.steamId) user.steamId = *input.steamId;
  user.authProviders = domain::cleanProviders(input.authProviders);
  user.displayName = input.displayName;
  user.createdAt = now();
  // The whole record is moved into the table, which is why the id to return lives in its own
  // variable.
  Table<records::User>(users_).put(id, std::move(user));
  return id;
}

// Turns a missing user into a NotFound error, so callers can use the result without a null check.
const records::User& AccountStore::require(std::string_view userId) const {
  const records::User* user = find(userId);
  if (!user) throw ServiceError(ErrorCode::NotFound, std::string(kUnknownUser));
  return *user;
}

// Like require, but the reference is writable and comes from the table's edit.
records::User& AccountStore::edit(std::string_view userId) {
  records::User* user = Table<records::User>(users_).edit(userId);
  if (!user) throw ServiceError(ErrorCode::NotFound, std::string(kUnknownUser));
  return *user;
}

void AccountStore::put(std::string_view userId, records::User user) {
  Table<records::User>(users_).put(userId, std::move(user));
}

// One matching provider is enough, and the list decides, not the `emailVerified` flag. An empty
// list throws the message below, while an unknown user already fails in require with NotFound.
void AccountStore::requireVerified(std::string_view userId) const {
  const auto& providers = require(userId).authProviders;
  for (const auto& p : providers) {
    if (p == domain::kProviderEmail || p == domain::kProviderSteam) return;
  }
  throw ServiceError("User must verify an email or Steam account before matchmaking.");
}

std::optional<std::string> AccountStore::findUserIdByEmail(std::string_view normalizedEmail) const {
  // Each user is found under the stored address and its normalised form: stored addresses are
  // normalised when written, older records may not be.
  return usersByAddress_.first(emailTag(normalizedEmail));
}

// Steam ids share one index with e-mail addresses, and the tag says which kind is looked up.
std::optional<std::string> AccountStore::findUserIdBySteamId(std::string_view steamId) const {
  return usersByAddress_.first(steamTag(steamId));
}

// Gives all users listed under the address, where findUserIdByEmail stops at the first.
std::vector<std::string> AccountStore::userIdsWithAddress(std::string_view normalizedEmail) const {
  return usersByAddress_.keys(emailTag(normalizedEmail));
}

void AccountStore::findByText(std::string_view needle, bool addresses,
                              const std::function<bool(const std::string& userId)>& visit) const {
  userTexts_.find(needle, addresses, visit);
}

// A player's moderation lives in the user record's `moderation` member (see moderation.cpp).
bool AccountStore::isBanned(std::string_view userId) const {
  // An unknown user counts as not banned; no error is raised.
  const records::User* user = find(userId);
  return user && user->banned();
}

// Passes silently for an unknown user and for one without a mute.
void AccountStore::requireNotMuted(std::string_view userId) const {
  const records::User* user = find(userId);
  if (!user || !user->moderation || !user->moderation->mutedUntil) return;
  const std::string& until = *user->moderation->mutedUntil;
  const auto at = parseTimestamp(until);
  // A text that does not parse as a time mutes nobody, and a mute is over at the exact millisecond
  // it names.
  if (at && *at > nowMillis()) {
    throw ServiceError("You are muted in chat until " + until + ".");
  }
}

// --- onboarding ---------------------------------------------------------------------------------

const records::Onboarding& AccountStore::onboardingRecord(std::string_view userId) {
  // Reading can write: a missing record is stored with both flags false, and the reference
  // returned is to the stored copy.
  Table<records::Onboarding> table(userOnboarding_);
  if (const records::Onboarding* flags = table.find(userId)) return *flags;
  records::Onboarding defaults;
  defaults.tutorialCompleted = json::value(false);
  defaults.tutorialDismissed = json::value(false);
  return table.put(userId, std::move(defaults));
}

json::object AccountStore::onboardingForUser(std::string_view userId) {
  return records::toJsonObject(onboardingRecord(userId));
}

void AccountStore::putOnboarding(std::string_view userId, records::Onboarding flags) {
  Table<records::Onboarding>(userOnboarding_).put(userId, std::move(flags));
}

// Unlike onboardingForUser, this creates nothing and answers null when no record is stored.
json::value AccountStore::storedOnboarding(std::string_view userId) const {
  const auto* flags = ConstTable<records::Onboarding>(userOnboarding_).find(userId);
  return flags ? flags->toJson() : json::value(nullptr);
}

// Completes a user record read as plain JSON. A value that is no object comes back unchanged.
json::value TovekStore::normalizeUser(TovekStore& store, std::string_view, json::value record) {
  auto* user = record.if_object();
  if (!user) return record;
  // Fills in just the absent members; one that is present keeps its value.
  for (const char* name : {"email", "steamId", "passwordHash", "passwordSetAt"}) {
    if (!user->contains(name)) (*user)[name] = nullptr;
  }
  const auto* verified = user->if_contains("emailVerified");
  (*user)["emailVerified"] = verified ? truthy(*verified) : false;
  // Looked up after the writes above, because adding a member to a boost::json object may move its
  // members and leave older pointers dangling.
  const auto* providers = user->if_contains("authProviders");
  if (providers && providers->is_array()) {
    (*user)["authProviders"] = toJsonArray(domain::cleanProviders(providerList(*user)));
  } else {
    // Without a list, the providers are derived from the address: a record with an address gets
    // ["email"], one whose email is null gets [].
    const auto* email = user->if_contains("email");
    bool hasAddress = email && truthy(*email);
    (*user)["authProviders"] = hasAddress ? json::array{"email"} : json::array{};
  }
  if (!user->contains("createdAt")) (*user)["createdAt"] = store.now();
  return record;
}

}  // namespace tovek::store
