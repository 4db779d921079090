// Steam sign-in attempts: started by the launcher, completed by Steam's return to the callback,
// collected by polling. The OpenID round trip itself happens in the HTTP layer; the store only
// sees an attempt id and a Steam id that Steam has vouched for.
#include <boost/json.hpp>

#include "domain/accounts.h"
#include "domain/errors.h"
#include "integrations/steam_openid.h"
#include "store/account_records.h"
#include "store/account_store.h"
#include "store/records/accounts.h"
#include "store/table.h"
#include "store/tovek_store.h"

namespace tovek::store {

namespace json = boost::json;

namespace {

const records::SteamAuthAttempt& requireAttempt(const Collection& attempts,
                                                std::string_view attemptId) {
  const auto* attempt = ConstTable<records::SteamAuthAttempt>(attempts).find(attemptId);
  if (!attempt) throw ServiceError(ErrorCode::NotFound, "Unknown Steam auth attempt.");
  return *attempt;
}

bool expired(const records::SteamAuthAttempt& attempt, std::int64_t nowMs) {
  auto at = parseTimestamp(attempt.expiresAt);
  return !at || *at <= nowMs;
}

}  // namespace

json::object AccountStore::startSteamAuth(std::string_view publicBase,
                                          std::optional<std::string_view> callerId,
                                          std::string_view openIdEndpoint) {
  const std::string attemptId = TovekStore::id("steam");
  const std::string realm(publicBase);
  const std::string returnTo = realm + "/auth/steam/callback";
  const std::int64_t created = nowMillis();
  records::SteamAuthAttempt attempt;
  attempt.id = attemptId;
  attempt.returnTo = returnTo;
  attempt.realm = realm;
  if (callerId) attempt.pendingUserId = std::string(*callerId);
  attempt.createdAt = formatTimestamp(created);
  attempt.expiresAt = formatTimestamp(created + kSteamAttemptLifetimeMs);
  Table<records::SteamAuthAttempt>(steamAuthAttempts_).put(attemptId, std::move(attempt));
  return json::object{
      {"attemptId", attemptId},
      {"authUrl", integrations::steamAuthUrl(std::string(openIdEndpoint), returnTo, realm, attemptId)}};
}

const records::SteamAuthAttempt* AccountStore::steamAttempt(std::string_view attemptId) const {
  return ConstTable<records::SteamAuthAttempt>(steamAuthAttempts_).find(attemptId);
}

const records::SteamAuthAttempt& AccountStore::requireOpenSteamAttempt(
    std::string_view attemptId) const {
  const auto& attempt = requireAttempt(steamAuthAttempts_, attemptId);
  if (records::isSet(attempt.completedAt)) {
    throw ServiceError("Steam auth attempt has already completed.");
  }
  if (expired(attempt, nowMillis())) throw ServiceError("Steam auth attempt expired.");
  return attempt;
}

void AccountStore::linkSteamAccount(std::string_view userId, std::string_view steamId) {
  // One Steam account signs in to one user: linking it to a second user would let either
  // account holder reach the other's sign-in, and Steam sign-in would pick one arbitrarily.
  auto holder = findUserIdBySteamId(steamId);
  if (holder && *holder != userId) {
    throw ServiceError("That Steam account is already linked to another user.");
  }
  records::User& user = edit(userId);
  user.steamId = std::string(steamId);
  domain::linkProvider(user, domain::kProviderSteam);
}

void AccountStore::completeSteamAttempt(std::string_view attemptId, std::string_view userId,
                                        std::string_view steamId) {
  auto* editable = Table<records::SteamAuthAttempt>(steamAuthAttempts_).edit(attemptId);
  editable->userId = std::string(userId);
  editable->steamId = std::string(steamId);
  editable->completedAt = now();
}

void TovekStore::completeSteamAuth(std::string_view attemptId, std::string_view steamId) {
  const std::optional<std::string> pending =
      accounts_.requireOpenSteamAttempt(attemptId).pendingUserId;

  std::optional<std::string> account;
  if (pending) {
    accounts_.require(*pending);
    account = *pending;
  } else {
    account = accounts_.findUserIdBySteamId(steamId);
  }

  std::string userId;
  if (!account) {
    userId = createUser(NewUser{std::nullopt, false, std::string(steamId), {"steam"},
                                domain::steamDisplayName(steamId)});
  } else {
    userId = *account;
    accounts_.linkSteamAccount(userId, steamId);
  }
  accounts_.completeSteamAttempt(attemptId, userId, steamId);
}

json::object AccountStore::pollSteamAuth(std::string_view attemptId) {
  const auto& attempt = requireAttempt(steamAuthAttempts_, attemptId);
  if (!records::isSet(attempt.completedAt)) return json::object{{"status", "pending"}};
  if (expired(attempt, nowMillis())) throw ServiceError("Steam auth attempt expired.");
  // The first poll that finds the attempt complete takes its session; whoever polls with the
  // same id later gets none.
  if (records::isSet(attempt.collectedAt)) {
    throw ServiceError("Steam auth attempt has already been collected. Start a new sign-in.");
  }
  const std::string userId = attempt.userId.value_or("");
  json::object session = createSessionForUser(userId);
  Table<records::SteamAuthAttempt>(steamAuthAttempts_).edit(attemptId)->collectedAt = now();
  return json::object{{"status", "complete"},
                      {"token", std::move(session["token"])},
                      {"user", std::move(session["user"])}};
}

}  // namespace tovek::store
