// Records of the economy: wallets, daily reward states, checkout sessions already credited, and
// the factions a user bought or was granted.
#pragma once

#include <optional>
#include <string>

#include <boost/describe/class.hpp>

#include "store/records/record.h"

namespace tovek::store::records {

// A payment provider's checkout session whose crowns were credited, stored under the session's
// id so that a repeated notice credits nothing.
struct ProcessedCheckoutSession : Record<ProcessedCheckoutSession> {
  std::string userId;
  std::string packId;
  Number crowns;  // whole crowns credited
  std::string creditedAt;
};
BOOST_DESCRIBE_STRUCT(ProcessedCheckoutSession, (), (userId, packId, crowns, creditedAt))

// A user's crowns, stored under the user id. The service writes every member (see
// EconomyStore::wallet); a stored lifetimeEarned that is null counts as softCurrency.
struct Wallet : Record<Wallet> {
  Number softCurrency;  // whole crowns
  Nullable<Number> lifetimeEarned;
  Number lifetimePurchased;
  std::string updatedAt;
};
BOOST_DESCRIBE_STRUCT(Wallet, (), (softCurrency, lifetimeEarned, lifetimePurchased, updatedAt))

// A user's daily reward state, stored under the user id; lastClaimedPeriodId (the UTC day of the
// last claim) only once a reward was claimed. A stored rewardCurrency that is null is the reward
// of the streak.
struct DailyReward : Record<DailyReward> {
  std::optional<std::string> lastClaimedPeriodId;
  Number streak;
  Number bestStreak;
  Nullable<Number> rewardCurrency;
  bool canClaim = false;
  Number nextRewardCurrency;
};
BOOST_DESCRIBE_STRUCT(DailyReward, (),
                      (lastClaimedPeriodId, streak, bestStreak, rewardCurrency, canClaim,
                       nextRewardCurrency))

// The factions a user owns, stored under the user id as TovekStore::ownedFactionIdsForUser keeps
// them (bought ones and those of entitlements): faction ids, a newly bought one last.
struct FactionPurchaseList : List<FactionPurchaseList, std::string> {};

// A user's right to a piece of content, as a grant makes it (TovekStore::grantFactionEntitlement,
// domain::normalizeEntitlements): only faction entitlements are kept. `sku` only for a purchase
// with one.
struct Entitlement : RecordPart {
  std::string id;
  std::string userId;
  std::string contentType;  // "faction"
  std::string contentId;    // the faction id
  std::string source;       // "admin_grant" when a stored one had none, "soft_currency", ...
  std::optional<std::string> sku;
  std::string createdAt;
};
BOOST_DESCRIBE_STRUCT(Entitlement, (),
                      (id, userId, contentType, contentId, source, sku, createdAt))

// A user's entitlements, stored under the user id, in the order they were granted.
struct EntitlementList : List<EntitlementList, Entitlement> {};

}  // namespace tovek::store::records
