// The economy's operations that answer for an account: each checks that the user exists (the
// economy's records do not say) and then asks the economy (economy_store.h).
#include <algorithm>
#include <boost/json.hpp>

#include "domain/errors.h"
#include "domain/factions.h"
#include "store/tovek_store.h"

namespace tovek::store {

namespace json = boost::json;

namespace {

constexpr const char* kUnknownUserMessage = "Unknown user.";

}  // namespace

// The gate the operations below pass before they reach the economy. It throws NotFound and changes
// nothing.
void TovekStore::requireEconomyUser(std::string_view userId) const {
  if (!accounts_.contains(userId)) throw ServiceError(ErrorCode::NotFound, kUnknownUserMessage);
}

std::vector<std::string> TovekStore::accessibleFactionIdsForUser(std::string_view userId) {
  requireEconomyUser(userId);
  return economy_.accessibleFactionIds(userId);
}

// The checks run from the faction to the user: an id that is no faction fails with "Invalid
// faction." even when the user is unknown too, since the user is looked up last.
void TovekStore::requireFactionAccess(std::string_view userId, std::string_view factionId) {
  if (!domain::isFactionId(factionId)) throw ServiceError("Invalid faction.");
  if (!domain::isLaunchableFactionId(factionId)) {
    throw ServiceError("Faction is not playable in this build yet.");
  }
  const auto accessible = accessibleFactionIdsForUser(userId);
  if (std::find(accessible.begin(), accessible.end(), factionId) == accessible.end()) {
    throw ServiceError("Faction is not owned or currently free.");
  }
}

// Prefers the default faction when the user may play it, else takes the first in the economy's
// order. With an empty list it still answers the default, so the result alone does not prove
// access; requireFactionAccess does that.
std::string TovekStore::firstAccessibleFactionId(std::string_view userId) {
  const auto accessible = accessibleFactionIdsForUser(userId);
  const std::string fallback(domain::defaultFactionId);
  if (std::find(accessible.begin(), accessible.end(), fallback) != accessible.end()) {
    return fallback;
  }
  return accessible.empty() ? fallback : accessible.front();
}

// Without a user id there is no account to check, and the economy gets the empty optional as it
// is.
json::array TovekStore::factions(const std::optional<std::string>& userId) {
  if (userId) requireEconomyUser(*userId);
  return economy_.factions(userId);
}

json::object TovekStore::buyFactionWithCurrency(std::string_view userId,
                                                std::string_view factionId) {
  requireEconomyUser(userId);
  economy_.buyFactionWithCrowns(userId, factionId);
  // Read after the purchase, so the answer reflects it.
  return progressionForUser(userId);
}

void TovekStore::buyFactionWithCash(std::string_view userId, std::string_view factionId,
                                    const json::value* sku) {
  requireEconomyUser(userId);
  economy_.buyFactionWithCash(factionId, sku);
}

void TovekStore::creditStripeCrownPurchase(std::string_view sessionId, std::string_view userId,
                                           std::string_view packId, double crowns) {
  // Must come before the credit: an unknown user throws here, and the checkout session is not
  // passed on to the economy.
  requireEconomyUser(userId);
  economy_.creditCheckoutSession(sessionId, userId, packId, crowns);
}

}  // namespace tovek::store
