// Steam sign-in attempts: started by the launcher, completed by Steam's return to the callback,
// collected by polling. The OpenID round trip itself happens in the HTTP layer; the store only
// sees an attempt id and a Steam id that Steam has vouched for.
#include <boost/json.hpp>

#include "domain/accounts.h"
#include "domain/errors.h"
#include "integrations/steam_openid.h"
#include "store/account_records.h"
#include "store/tovek_store.h"

namespace tovek::store {

namespace json = boost::json;

namespace {

const json::object& requireAttempt(const Collection& attempts, std::string_view attemptId) {
  const auto* attempt = attempts.find(attemptId);
  if (!attempt || !attempt->is_object())
    throw ServiceError(ErrorCode::NotFound, "Unknown Steam auth attempt.");
  return attempt->get_object();
}

bool expired(const json::object& attempt, std::int64_t nowMs) {
  auto at = parseTimestamp(textMember(attempt, "expiresAt").value_or(""));
  return !at || *at <= nowMs;
}

}  // namespace

json::object TovekStore::startSteamAuth(std::string_view publicBase,
                                        std::optional<std::string_view> callerId,
                                        std::string_view openIdEndpoint) {
  const std::string attemptId = TovekStore::id("steam");
  const std::string realm(publicBase);
  const std::string returnTo = realm + "/auth/steam/callback";
  const std::int64_t created = nowMillis();
  json::object attempt{{"id", attemptId}, {"returnTo", returnTo}, {"realm", realm}};
  if (callerId) attempt["pendingUserId"] = *callerId;
  attempt["createdAt"] = formatTimestamp(created);
  attempt["expiresAt"] = formatTimestamp(created + kSteamAttemptLifetimeMs);
  steamAuthAttempts.put(attemptId, std::move(attempt));
  return json::object{
      {"attemptId", attemptId},
      {"authUrl", integrations::steamAuthUrl(std::string(openIdEndpoint), returnTo, realm, attemptId)}};
}

void TovekStore::completeSteamAuth(std::string_view attemptId, std::string_view steamId) {
  const auto& attempt = requireAttempt(steamAuthAttempts, attemptId);
  if (hasValue(attempt, "completedAt")) throw ServiceError("Steam auth attempt has already completed.");
  if (expired(attempt, nowMillis())) throw ServiceError("Steam auth attempt expired.");

  std::optional<std::string> account;
  if (auto pending = textMember(attempt, "pendingUserId")) {
    requireUser(*pending);
    account = std::string(*pending);
  } else {
    account = findUserIdBySteamId(steamId);
  }

  std::string userId;
  if (!account) {
    userId = createUser(NewUser{std::nullopt, false, std::string(steamId), {"steam"},
                                domain::steamDisplayName(steamId)});
  } else {
    userId = *account;
    // One Steam account signs in to one user: linking it to a second user would let either
    // account holder reach the other's sign-in, and Steam sign-in would pick one arbitrarily.
    auto holder = findUserIdBySteamId(steamId);
    if (holder && *holder != userId) {
      throw ServiceError("That Steam account is already linked to another user.");
    }
    auto& user = users.edit(userId)->as_object();
    user["steamId"] = steamId;
    linkProvider(user, domain::kProviderSteam);
  }

  auto& editable = steamAuthAttempts.edit(attemptId)->as_object();
  editable["userId"] = userId;
  editable["steamId"] = steamId;
  editable["completedAt"] = now();
}

json::object TovekStore::pollSteamAuth(std::string_view attemptId) {
  const auto& attempt = requireAttempt(steamAuthAttempts, attemptId);
  if (!hasValue(attempt, "completedAt")) return json::object{{"status", "pending"}};
  if (expired(attempt, nowMillis())) throw ServiceError("Steam auth attempt expired.");
  // The first poll that finds the attempt complete takes its session; whoever polls with the
  // same id later gets none.
  if (hasValue(attempt, "collectedAt")) {
    throw ServiceError("Steam auth attempt has already been collected. Start a new sign-in.");
  }
  const std::string userId(textMember(attempt, "userId").value_or(""));
  json::object session = createSessionForUser(userId);
  steamAuthAttempts.edit(attemptId)->as_object()["collectedAt"] = now();
  return json::object{{"status", "complete"},
                      {"token", std::move(session["token"])},
                      {"user", std::move(session["user"])}};
}

}  // namespace tovek::store
