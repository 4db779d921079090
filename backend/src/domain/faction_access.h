// Wallet and faction-access rules that need no store: the crown pack table, the daily free
// rotation, the per-faction access record and the normalisers of wallets and entitlements.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "domain/factions.h"

namespace tovek::domain {

struct CrownPack {
  std::string_view id;
  std::int64_t crowns;
  std::int64_t priceUsdCents;
  std::string_view label;

  boost::json::object toJson() const;
};

// crowns_500, crowns_1200, crowns_2800, in this order.
const std::vector<CrownPack>& crownPacks();
const CrownPack* findCrownPack(std::string_view id);

inline constexpr int kFreeRotationSize = 3;
inline constexpr std::int64_t kNewWalletCrowns = 250;

// The factions free for everybody on the UTC day of `epochMs`: the two permanent anchors
// (tidescale, western-kingdoms) followed by the pool member for that day. Changes at 00:00 UTC.
std::vector<std::string> freeRotationFactionIds(std::int64_t epochMs);

// The access record of `faction` for a caller who owns `ownedIds` (empty for nobody) on a day
// whose rotation is `rotation`.
boost::json::object factionAccessRecord(const GameFaction& faction,
                                        const std::vector<std::string>& ownedIds,
                                        const std::vector<std::string>& rotation);
bool isAccessible(const GameFaction& faction, const std::vector<std::string>& ownedIds,
                  const std::vector<std::string>& rotation);

// A new wallet: 250 crowns, all counted as earned.
boost::json::object defaultWallet(const std::string& nowIso);
// Amounts become whole numbers not below 0 (missing counts as 0, except a missing
// `lifetimeEarned`, which takes `softCurrency`); a missing `updatedAt` becomes `nowIso`.
boost::json::object normalizeWallet(const boost::json::value& stored, const std::string& nowIso);

// Keeps faction entitlements only, without repeats of (type, content, source); fills `id`
// (from `newId`), `userId`, `source` ("admin_grant") and `createdAt` (`nowIso`).
boost::json::array normalizeEntitlements(const boost::json::value& stored,
                                         std::string_view userId, const std::string& nowIso,
                                         const std::function<std::string()>& newId);

// Purchased list followed by the content ids of entitlements not from the base game, as unique
// faction ids.
std::vector<std::string> ownedFactionIds(const boost::json::value& purchased,
                                         const boost::json::array& entitlements);

}  // namespace tovek::domain
