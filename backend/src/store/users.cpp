// The user record: creation with every per-user default, lookups, and completion on restore.
#include <boost/json.hpp>

#include "domain/accounts.h"
#include "domain/errors.h"
#include "store/account_records.h"
#include "store/store_indexes.h"
#include "store/tovek_store.h"

namespace tovek::store {

namespace json = boost::json;

std::string TovekStore::createUser(const NewUser& input) {
  std::string id = TovekStore::id("usr");
  json::object user;
  user["id"] = id;
  user["email"] = input.email ? json::value(*input.email) : json::value(nullptr);
  user["emailVerified"] = input.emailVerified;
  user["steamId"] = input.steamId ? json::value(*input.steamId) : json::value(nullptr);
  user["authProviders"] = toJsonArray(domain::cleanProviders(input.authProviders));
  user["displayName"] = input.displayName;
  user["createdAt"] = now();
  user["passwordHash"] = nullptr;
  user["passwordSetAt"] = nullptr;
  users.put(id, std::move(user));
  createDefaultUserRecords(id);
  return id;
}

void TovekStore::createDefaultUserRecords(const std::string& userId) {
  // One line per feature that keeps a per-user record. Each feature also creates its default
  // when it first reads a missing record, so users made before it existed are complete too.
  onboardingForUser(userId);
  ratingsForUser(userId);
  createEconomyRecords(userId);
}

const json::object& TovekStore::requireUser(std::string_view userId) const {
  const auto* user = users.find(userId);
  if (!user || !user->is_object())
    throw ServiceError(ErrorCode::NotFound, std::string(kUnknownUser));
  return user->get_object();
}

void TovekStore::requireVerifiedUser(std::string_view userId) const {
  auto providers = providerList(requireUser(userId));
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

void TovekStore::linkProvider(json::object& user, std::string_view provider) {
  user["authProviders"] = toJsonArray(domain::linkProvider(providerList(user), provider));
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
