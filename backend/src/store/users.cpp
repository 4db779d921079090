// The user record: creation with every per-user default, lookups, and completion on restore.
#include <boost/json.hpp>

#include "domain/accounts.h"
#include "domain/errors.h"
#include "store/account_records.h"
#include "store/store_indexes.h"
#include "store/table.h"
#include "store/tovek_store.h"

namespace tovek::store {

namespace json = boost::json;

std::string TovekStore::createUser(const NewUser& input) {
  std::string id = TovekStore::id("usr");
  records::User user;
  user.id = id;
  if (input.email) user.email = *input.email;
  user.emailVerified = input.emailVerified;
  if (input.steamId) user.steamId = *input.steamId;
  user.authProviders = domain::cleanProviders(input.authProviders);
  user.displayName = input.displayName;
  user.createdAt = now();
  Table<records::User>(users).put(id, std::move(user));
  createDefaultUserRecords(id);
  return id;
}

void TovekStore::createDefaultUserRecords(const std::string& userId) {
  // One line per feature that keeps a per-user record. Each feature also creates its default
  // when it first reads a missing record, so users made before it existed are complete too.
  onboardingForUser(userId);
  ranked_.ratings(userId);
  economy_.createRecords(userId);
  progression_.createRecords(userId);
}

const records::User& TovekStore::requireUser(std::string_view userId) const {
  const records::User* user = ConstTable<records::User>(users).find(userId);
  if (!user) throw ServiceError(ErrorCode::NotFound, std::string(kUnknownUser));
  return *user;
}

void TovekStore::requireVerifiedUser(std::string_view userId) const {
  const auto& providers = requireUser(userId).authProviders;
  for (const auto& p : providers) {
    if (p == domain::kProviderEmail || p == domain::kProviderSteam) return;
  }
  throw ServiceError("User must verify an email or Steam account before matchmaking.");
}

std::optional<std::string> TovekStore::findUserIdByEmail(std::string_view normalizedEmail) const {
  // Each user is found under the stored address and its normalised form: stored addresses are
  // normalised when written, older records may not be.
  return indexes().usersByAddress.first(StoreIndexes::emailTag(normalizedEmail));
}

std::optional<std::string> TovekStore::findUserIdBySteamId(std::string_view steamId) const {
  return indexes().usersByAddress.first(StoreIndexes::steamTag(steamId));
}

void TovekStore::linkProvider(records::User& user, std::string_view provider) {
  user.authProviders = domain::linkProvider(user.authProviders, provider);
}

json::value TovekStore::normalizeUser(TovekStore& store, std::string_view, json::value record) {
  auto* user = record.if_object();
  if (!user) return record;
  for (const char* name : {"email", "steamId", "passwordHash", "passwordSetAt"}) {
    if (!user->contains(name)) (*user)[name] = nullptr;
  }
  const auto* verified = user->if_contains("emailVerified");
  (*user)["emailVerified"] = verified ? truthy(*verified) : false;
  const auto* providers = user->if_contains("authProviders");
  if (providers && providers->is_array()) {
    (*user)["authProviders"] = toJsonArray(domain::cleanProviders(providerList(*user)));
  } else {
    const auto* email = user->if_contains("email");
    bool hasAddress = email && truthy(*email);
    (*user)["authProviders"] = hasAddress ? json::array{"email"} : json::array{};
  }
  if (!user->contains("createdAt")) (*user)["createdAt"] = store.now();
  return record;
}

}  // namespace tovek::store
