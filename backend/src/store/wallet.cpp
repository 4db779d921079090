// Wallets, faction entitlements, faction access and purchases, and the crediting of paid crown
// packs. Every per-user record is completed with its defaults when read and written back only
// when that changed it.
#include <algorithm>
#include <boost/json.hpp>
#include <cmath>

#include "domain/errors.h"
#include "domain/faction_access.h"
#include "domain/factions.h"
#include "domain/progression_tables.h"
#include "domain/whole_numbers.h"
#include "store/records/economy.h"
#include "store/table.h"
#include "store/tovek_store.h"

namespace tovek::store {

namespace json = boost::json;

namespace {

constexpr const char* kUnknownUserMessage = "Unknown user.";

// Stores `value` under `key` unless the stored record already equals it.
void putIfChanged(Collection& collection, std::string_view key, const json::value& value) {
  const json::value* stored = collection.find(key);
  if (!stored || *stored != value) collection.put(key, value);
}

// A whole number as the stored record holds it (0 for a fraction or an unsigned one).
std::int64_t wholeInt(const records::Number& n) {
  return n.kind() == records::Number::Kind::Int ? n.toInt() : 0;
}

// domain::normalizeWallet, on the typed record: every member set, in declaration order.
records::Wallet normalizedWallet(const records::Wallet& in, const std::string& nowIso) {
  auto whole = [](const records::Number& n) {
    const json::value v = n.toJson();
    return domain::wholeNonNegative(&v);
  };
  records::Wallet out;
  out.softCurrency = whole(in.softCurrency);
  out.lifetimeEarned = records::Number(in.lifetimeEarned ? whole(*in.lifetimeEarned)
                                                         : out.softCurrency.toInt());
  out.lifetimePurchased = whole(in.lifetimePurchased);
  out.updatedAt = in.updatedAt.empty() ? nowIso : in.updatedAt;
  return out;
}

void checkBuyableFaction(std::string_view factionId) {
  if (!domain::isFactionId(factionId)) throw ServiceError("Invalid faction.");
  if (!domain::isLaunchableFactionId(factionId)) {
    throw ServiceError("Faction is not available for purchase in this build yet.");
  }
}

}  // namespace

void TovekStore::requireEconomyUser(std::string_view userId) const {
  if (!accounts_.contains(userId)) throw ServiceError(ErrorCode::NotFound, kUnknownUserMessage);
}

void TovekStore::createEconomyRecords(std::string_view userId) {
  userWallets.put(userId, domain::defaultWallet(now()));
  userFactionPurchases.put(userId, json::array());
  userEntitlements.put(userId, json::array());
  createProgressionRecords(userId);
}

records::Wallet TovekStore::walletRecordForUser(std::string_view userId) {
  requireEconomyUser(userId);
  Table<records::Wallet> wallets(userWallets);
  const records::Wallet* stored = wallets.find(userId);
  records::Wallet wallet = stored ? normalizedWallet(*stored, now())
                                  : *records::Wallet::decode(domain::defaultWallet(now()));
  if (!stored || !records::holdsSame(*stored, wallet)) wallets.put(userId, wallet);
  return wallet;
}

json::object TovekStore::walletForUser(std::string_view userId) {
  return records::toJsonObject(walletRecordForUser(userId));
}

void TovekStore::grantCurrency(std::string_view userId, double amount, std::string_view source) {
  records::Wallet wallet = walletRecordForUser(userId);
  const std::int64_t whole =
      std::isfinite(amount) && amount > 0 ? domain::saturatingWhole(amount) : 0;
  wallet.softCurrency = wholeInt(wallet.softCurrency) + whole;
  if (source == "earned") {
    wallet.lifetimeEarned = records::Number(wholeInt(*wallet.lifetimeEarned) + whole);
  }
  if (source == "purchased") {
    wallet.lifetimePurchased = wholeInt(wallet.lifetimePurchased) + whole;
  }
  wallet.updatedAt = now();
  Table<records::Wallet>(userWallets).put(userId, std::move(wallet));
}

json::array TovekStore::entitlementsForUser(std::string_view userId) {
  requireEconomyUser(userId);
  const json::value* stored = userEntitlements.find(userId);
  json::array list = domain::normalizeEntitlements(stored ? *stored : json::value(json::array()),
                                                   userId, now(), [] { return id("ent"); });
  putIfChanged(userEntitlements, userId, list);
  return list;
}

std::vector<std::string> TovekStore::ownedFactionIdsForUser(std::string_view userId) {
  const json::array entitlements = entitlementsForUser(userId);
  const json::value* purchased = userFactionPurchases.find(userId);
  std::vector<std::string> owned =
      domain::ownedFactionIds(purchased ? *purchased : json::value(json::array()), entitlements);
  json::array list;
  for (const std::string& factionId : owned) list.emplace_back(factionId);
  putIfChanged(userFactionPurchases, userId, list);
  return owned;
}

void TovekStore::grantFactionEntitlement(std::string_view userId, std::string_view factionId,
                                         std::string_view source,
                                         std::optional<std::string> sku) {
  if (!domain::isFactionId(factionId)) throw ServiceError("Invalid faction.");
  json::array list = entitlementsForUser(userId);
  const bool exists = std::any_of(list.begin(), list.end(), [&](const json::value& e) {
    const json::object& o = e.as_object();
    return o.at("contentId").as_string() == factionId && o.at("source").as_string() == source;
  });
  if (exists) return;
  json::object entry{{"id", id("ent")},
                     {"userId", userId},
                     {"contentType", "faction"},
                     {"contentId", factionId},
                     {"source", source}};
  if (sku) entry["sku"] = *sku;
  entry["createdAt"] = now();
  list.emplace_back(std::move(entry));
  userEntitlements.put(userId, std::move(list));
}

std::vector<std::string> TovekStore::freeRotationFactionIds(
    std::optional<std::int64_t> atMillis) const {
  return domain::freeRotationFactionIds(atMillis ? *atMillis : nowMillis());
}

json::array TovekStore::factionAccessForUser(const std::optional<std::string>& userId) {
  const std::vector<std::string> owned =
      userId ? ownedFactionIdsForUser(*userId) : std::vector<std::string>{};
  const std::vector<std::string> rotation = freeRotationFactionIds();
  json::array out;
  for (const domain::GameFaction& faction : domain::gameFactions()) {
    out.emplace_back(domain::factionAccessRecord(faction, owned, rotation));
  }
  return out;
}

std::vector<std::string> TovekStore::accessibleFactionIdsForUser(std::string_view userId) {
  const std::vector<std::string> owned = ownedFactionIdsForUser(userId);
  const std::vector<std::string> rotation = freeRotationFactionIds();
  std::vector<std::string> out;
  for (const domain::GameFaction& faction : domain::gameFactions()) {
    if (domain::isAccessible(faction, owned, rotation)) out.emplace_back(faction.id);
  }
  return out;
}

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

std::string TovekStore::firstAccessibleFactionId(std::string_view userId) {
  const auto accessible = accessibleFactionIdsForUser(userId);
  const std::string fallback(domain::defaultFactionId);
  if (std::find(accessible.begin(), accessible.end(), fallback) != accessible.end()) {
    return fallback;
  }
  return accessible.empty() ? fallback : accessible.front();
}

json::array TovekStore::factions(const std::optional<std::string>& userId) {
  const json::array access = factionAccessForUser(userId);
  json::array out;
  std::size_t i = 0;
  for (const domain::GameFaction& f : domain::gameFactions()) {
    out.emplace_back(json::object{{"id", f.id},
                                  {"index", f.index},
                                  {"name", f.name},
                                  {"description", f.description},
                                  {"status", f.status},
                                  {"launchable", f.launchable},
                                  {"access", access[i++]}});
  }
  return out;
}

json::object TovekStore::buyFactionWithCurrency(std::string_view userId,
                                                std::string_view factionId) {
  requireEconomyUser(userId);
  checkBuyableFaction(factionId);
  const auto owned = ownedFactionIdsForUser(userId);
  if (std::find(owned.begin(), owned.end(), factionId) != owned.end()) {
    return progressionForUser(userId);
  }
  records::Wallet wallet = walletRecordForUser(userId);
  const std::int64_t balance = wholeInt(wallet.softCurrency);
  if (balance < domain::factionSoftPrice) {
    throw ServiceError("Not enough currency to unlock this faction.");
  }
  wallet.softCurrency = balance - domain::factionSoftPrice;
  wallet.updatedAt = now();
  Table<records::Wallet>(userWallets).put(userId, std::move(wallet));

  json::array purchased;
  for (const std::string& id : owned) purchased.emplace_back(id);
  purchased.emplace_back(factionId);
  userFactionPurchases.put(userId, std::move(purchased));
  grantFactionEntitlement(userId, factionId, "soft_currency", domain::factionCashSku(factionId));
  return progressionForUser(userId);
}

void TovekStore::buyFactionWithCash(std::string_view userId, std::string_view factionId,
                                    const json::value* sku) {
  requireEconomyUser(userId);
  checkBuyableFaction(factionId);
  const bool given = sku && !sku->is_null() && !(sku->is_string() && sku->as_string().empty());
  if (given && !(sku->is_string() && sku->as_string() == domain::factionCashSku(factionId))) {
    throw ServiceError("Purchase SKU does not match faction.");
  }
  throw ServiceError("Steam Wallet purchases are not enabled yet.");
}

void TovekStore::creditStripeCrownPurchase(std::string_view sessionId, std::string_view userId,
                                           std::string_view packId, double crowns) {
  requireEconomyUser(userId);
  if (processedStripeCheckoutSessions.contains(sessionId)) return;
  const std::int64_t whole =
      std::isfinite(crowns) && crowns > 0 ? domain::saturatingWhole(crowns) : 0;
  if (whole == 0) throw ServiceError("Stripe crown purchase must contain a positive crown amount.");
  grantCurrency(userId, static_cast<double>(whole), "purchased");
  records::ProcessedCheckoutSession processed;
  processed.userId = userId;
  processed.packId = packId;
  processed.crowns = whole;
  processed.creditedAt = now();
  Table<records::ProcessedCheckoutSession>(processedStripeCheckoutSessions)
      .put(sessionId, std::move(processed));
}

// --- restore --------------------------------------------------------------------------------

json::value TovekStore::restoreWallet(TovekStore& store, std::string_view, json::value record) {
  if (!record.is_object()) throw ServiceError("Invalid stored state: a wallet is not an object.");
  return domain::normalizeWallet(record, store.now());
}

json::value TovekStore::restoreEntitlements(TovekStore& store, std::string_view userId,
                                            json::value record) {
  if (!record.is_array()) {
    throw ServiceError("Invalid stored state: an entitlement list is not a list.");
  }
  return domain::normalizeEntitlements(record, userId, store.now(), [] { return id("ent"); });
}

}  // namespace tovek::store
