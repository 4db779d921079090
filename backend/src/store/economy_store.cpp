// Wallets, faction entitlements, faction access and purchases, and the crediting of paid crown
// packs. Every per-user record is completed with its defaults when read and written back only
// when that changed it.
#include "store/economy_store.h"

#include <algorithm>
#include <boost/json.hpp>
#include <cmath>
#include <functional>
#include <optional>

#include "domain/errors.h"
#include "domain/faction_access.h"
#include "domain/factions.h"
#include "domain/progression_tables.h"
#include "domain/whole_numbers.h"
#include "store/table.h"
#include "store/tovek_store.h"

namespace tovek::store {

namespace json = boost::json;

namespace {

// domain::normalizeEntitlements on the typed list (none stored: none kept): every entry made
// here, members in the order the normaliser sets them. A list holding odd items (none the
// service writes) is completed by the normaliser itself, on its JSON. `now` is asked once, and
// only when an entry lacks its time.
records::EntitlementList normalizedEntitlements(const records::EntitlementList* stored,
                                                std::string_view userId,
                                                const std::function<std::string()>& now) {
  // Used for entries stored without an id, here and in the normaliser below, so both paths make
  // ids alike.
  auto newId = [] { return TovekStore::id("ent"); };
  std::optional<std::string> nowText;
  auto nowIso = [&]() -> const std::string& {
    if (!nowText) nowText = now();
    return *nowText;
  };
  records::EntitlementList out;
  if (!stored) return out;
  // One item without a struct sends the whole list through the JSON normaliser, not just that
  // item. Past this loop entries() can be read knowing each item has its struct.
  for (const auto& item : stored->items) {
    if (!item.get()) {
      return *records::EntitlementList::decode(
          domain::normalizeEntitlements(stored->toJson(), userId, nowIso(), newId));
    }
  }
  // Entries of another content type, or naming a faction the game does not know, are dropped here
  // and so vanish from the store once the caller writes the list back.
  for (const records::Entitlement& in : stored->entries()) {
    if (in.contentType != "faction" || !domain::isFactionId(in.contentId)) continue;
    // The default goes in before the duplicate check, so an entry with no source and a later one
    // marked "admin_grant" for the same faction count as the same grant, and the first is kept.
    const std::string source = in.source.empty() ? std::string("admin_grant") : in.source;
    // Faction and source together make an entry unique: one faction held through both
    // "soft_currency" and "admin_grant" keeps two entries.
    if (out.findIf([&](const records::Entitlement& kept) {
          return kept.contentId == in.contentId && kept.source == source;
        })) {
      continue;
    }
    records::Entitlement& entry = out.append({});
    entry.id = in.id.empty() ? newId() : in.id;
    // The owner is taken from the key the list is stored under; whatever user id the stored entry
    // carried is ignored.
    entry.userId = userId;
    entry.contentType = "faction";
    entry.contentId = in.contentId;
    entry.source = source;
    entry.sku = in.sku;
    entry.createdAt = in.createdAt.empty() ? nowIso() : in.createdAt;
  }
  return out;
}

// A whole number as the stored record holds it (0 for a fraction or an unsigned one).
std::int64_t wholeInt(const records::Number& n) {
  return n.kind() == records::Number::Kind::Int ? n.toInt() : 0;
}

// domain::normalizeWallet, on the typed record: every member set, in declaration order.
records::Wallet normalizedWallet(const records::Wallet& in, const std::string& nowIso) {
  // Goes through JSON so that the typed wallet follows the same whole-number rule as domain code
  // applies to JSON values.
  auto whole = [](const records::Number& n) {
    const json::value v = n.toJson();
    return domain::wholeNonNegative(&v);
  };
  records::Wallet out;
  out.softCurrency = whole(in.softCurrency);
  // A wallet without a lifetime total starts it from its balance: softCurrency 120 and no
  // lifetimeEarned gives 120. The balance must therefore be normalised first.
  out.lifetimeEarned = records::Number(in.lifetimeEarned ? whole(*in.lifetimeEarned)
                                                         : out.softCurrency.toInt());
  out.lifetimePurchased = whole(in.lifetimePurchased);
  // Keeping the stored time lets an already complete wallet compare equal in wallet(), which then
  // skips the write.
  out.updatedAt = in.updatedAt.empty() ? nowIso : in.updatedAt;
  return out;
}

// Keeps order and duplicates as given; callers pass ids that already went through
// uniqueFactionIds().
records::FactionPurchaseList purchaseList(const std::vector<std::string>& factionIds) {
  records::FactionPurchaseList list;
  list.items.reserve(factionIds.size());
  for (const std::string& id : factionIds) list.append(id);
  return list;
}

// Shared gate of both ways to buy. An unknown id and a known faction that cannot be launched yet
// give different errors, and the unknown id is tested first.
void checkBuyableFaction(std::string_view factionId) {
  if (!domain::isFactionId(factionId)) throw ServiceError("Invalid faction.");
  if (!domain::isLaunchableFactionId(factionId)) {
    throw ServiceError("Faction is not available for purchase in this build yet.");
  }
}

}  // namespace

// The collections share one undo slot, so an operation that touches several of them, such as a
// purchase, records its steps in the same undo log.
EconomyStore::EconomyStore(UndoLog* const* undo, const Clock& clock)
    : clock_(clock),
      userWallets_(undo),
      userFactionPurchases_(undo),
      userEntitlements_(undo),
      processedStripeCheckoutSessions_(undo) {}

std::string EconomyStore::now() const { return formatTimestamp(clock_()); }

// Uses put(), which replaces: calling this for a user who already has records resets the wallet
// and empties both lists.
void EconomyStore::createRecords(std::string_view userId) {
  userWallets_.put(userId, domain::defaultWallet(now()));
  Table<records::FactionPurchaseList>(userFactionPurchases_).put(userId, {});
  Table<records::EntitlementList>(userEntitlements_).put(userId, {});
}

// Reading may write: a missing or incomplete wallet is stored in its completed form. The result is
// a copy, so a caller that changes it must hand it back through putWallet().
records::Wallet EconomyStore::wallet(std::string_view userId) {
  Table<records::Wallet> wallets(userWallets_);
  const records::Wallet* stored = wallets.find(userId);
  records::Wallet wallet = stored ? normalizedWallet(*stored, now())
                                  : *records::Wallet::decode(domain::defaultWallet(now()));
  if (!stored || !records::holdsSame(*stored, wallet)) wallets.put(userId, wallet);
  return wallet;
}

// Gives the wallet as stored, without defaults, and null when the user has none. Unlike wallet()
// it writes nothing, so optional members may be unset.
const records::Wallet* EconomyStore::storedWallet(std::string_view userId) const {
  return ConstTable<records::Wallet>(userWallets_).find(userId);
}

void EconomyStore::putWallet(std::string_view userId, records::Wallet wallet) {
  Table<records::Wallet>(userWallets_).put(userId, std::move(wallet));
}

// Whatever the source, the amount goes to the balance; "earned" and "purchased" also raise their
// own lifetime total.
void EconomyStore::grantCurrency(std::string_view userId, double amount, std::string_view source) {
  records::Wallet wallet = this->wallet(userId);
  // NaN, infinite, zero and negative amounts count as 0. The wallet is still written then, with a
  // new updatedAt.
  const std::int64_t whole =
      std::isfinite(amount) && amount > 0 ? domain::saturatingWhole(amount) : 0;
  wallet.softCurrency = wholeInt(wallet.softCurrency) + whole;
  if (source == "earned") {
    // The dereference needs lifetimeEarned to be set. normalizedWallet() sets it for a stored
    // wallet; the default wallet has to carry it as well.
    wallet.lifetimeEarned = records::Number(wholeInt(*wallet.lifetimeEarned) + whole);
  }
  if (source == "purchased") {
    wallet.lifetimePurchased = wholeInt(wallet.lifetimePurchased) + whole;
  }
  wallet.updatedAt = now();
  putWallet(userId, std::move(wallet));
}

records::EntitlementList EconomyStore::entitlements(std::string_view userId) {
  // The clock is passed as a callable so that it is read only when completing the list needs a
  // time.
  records::EntitlementList list =
      normalizedEntitlements(Table<records::EntitlementList>(userEntitlements_).find(userId),
                             userId, [this] { return now(); });
  putIfChanged(userEntitlements_, userId, list);
  return list;
}

std::vector<std::string> EconomyStore::ownedFactionIds(std::string_view userId) {
  // domain::ownedFactionIds on the typed lists: the purchased factions, then those of
  // entitlements not from the base game (the entitlements are completed: every entry a struct).
  const records::EntitlementList entitled = entitlements(userId);
  std::vector<std::string> ids;
  // The ids are copied out because the write at the end may replace the list this pointer refers
  // to.
  if (const auto* purchased = Table<records::FactionPurchaseList>(userFactionPurchases_).find(userId)) {
    for (const std::string& id : purchased->entries()) ids.push_back(id);
  }
  for (const records::Entitlement& e : entitled.entries()) {
    // A faction held solely through a "base_game" entitlement is not reported as owned, so
    // buyFactionWithCrowns() does not treat it as already bought.
    if (e.contentType == "faction" && e.source != "base_game") ids.push_back(e.contentId);
  }
  std::vector<std::string> owned = domain::uniqueFactionIds(ids);
  // The merged result becomes the purchase list. A faction first owned through an entitlement is
  // thereby recorded as purchased and stays owned even if that entitlement later goes away.
  putIfChanged(userFactionPurchases_, userId, purchaseList(owned));
  return owned;
}

// Checks that the faction exists but not that it can be launched, so grants may cover factions
// that cannot be bought yet.
void EconomyStore::grantFactionEntitlement(std::string_view userId, std::string_view factionId,
                                           std::string_view source,
                                           std::optional<std::string> sku) {
  if (!domain::isFactionId(factionId)) throw ServiceError("Invalid faction.");
  records::EntitlementList list = entitlements(userId);
  // Granting the same faction from the same source again changes nothing: the existing entry keeps
  // its id, time and sku, and the new sku is dropped.
  if (list.findIf([&](const records::Entitlement& e) {
        return e.contentId == factionId && e.source == source;
      })) {
    return;
  }
  records::Entitlement& entry = list.append({});
  entry.id = TovekStore::id("ent");
  entry.userId = userId;
  entry.contentType = "faction";
  entry.contentId = factionId;
  entry.source = source;
  entry.sku = std::move(sku);
  entry.createdAt = now();
  // The entry was added to a copy of the list; without this put the grant would be lost.
  Table<records::EntitlementList>(userEntitlements_).put(userId, std::move(list));
}

std::vector<std::string> EconomyStore::freeRotationFactionIds(
    std::optional<std::int64_t> atMillis) const {
  return domain::freeRotationFactionIds(atMillis ? *atMillis : clock_());
}

json::array EconomyStore::factionAccess(const std::optional<std::string>& userId) {
  // Without a user nothing is owned and no record is read or completed.
  const std::vector<std::string> owned =
      userId ? ownedFactionIds(*userId) : std::vector<std::string>{};
  const std::vector<std::string> rotation = freeRotationFactionIds();
  json::array out;
  for (const domain::GameFaction& faction : domain::gameFactions()) {
    out.emplace_back(domain::factionAccessRecord(faction, owned, rotation));
  }
  return out;
}

// Works from the same owned and rotation lists as factionAccess(), but keeps just the ids that
// pass. As ownedFactionIds() may write, so may this.
std::vector<std::string> EconomyStore::accessibleFactionIds(std::string_view userId) {
  const std::vector<std::string> owned = ownedFactionIds(userId);
  const std::vector<std::string> rotation = freeRotationFactionIds();
  std::vector<std::string> out;
  for (const domain::GameFaction& faction : domain::gameFactions()) {
    if (domain::isAccessible(faction, owned, rotation)) out.emplace_back(faction.id);
  }
  return out;
}

json::array EconomyStore::factions(const std::optional<std::string>& userId) {
  const json::array access = factionAccess(userId);
  json::array out;
  std::size_t i = 0;
  for (const domain::GameFaction& f : domain::gameFactions()) {
    // access[i++] pairs by position: factionAccess() adds one record per faction in gameFactions()
    // order, so the third faction reads access[2]. Skipping a faction in either loop would shift
    // the rest.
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

void EconomyStore::buyFactionWithCrowns(std::string_view userId, std::string_view factionId) {
  checkBuyableFaction(factionId);
  const auto owned = ownedFactionIds(userId);
  // Buying an owned faction again succeeds without a charge.
  if (std::find(owned.begin(), owned.end(), factionId) != owned.end()) return;
  records::Wallet wallet = this->wallet(userId);
  const std::int64_t balance = wholeInt(wallet.softCurrency);
  // The checks that can refuse the purchase come before the debit. A balance equal to the price is
  // enough and leaves 0.
  if (balance < domain::factionSoftPrice) {
    throw ServiceError("Not enough currency to unlock this faction.");
  }
  wallet.softCurrency = balance - domain::factionSoftPrice;
  wallet.updatedAt = now();
  putWallet(userId, std::move(wallet));

  // ownedFactionIds() has just stored this same list, so rebuilding it from `owned` loses nothing,
  // and the new id cannot be a duplicate after the check above.
  records::FactionPurchaseList purchased = purchaseList(owned);
  purchased.append(std::string(factionId));
  Table<records::FactionPurchaseList>(userFactionPurchases_).put(userId, std::move(purchased));
  // The faction id already passed checkBuyableFaction(), so the id check in here does not throw
  // after the wallet was charged.
  grantFactionEntitlement(userId, factionId, "soft_currency", domain::factionCashSku(factionId));
}

// Ends in an error on every path and changes no record; the order of the checks decides which
// error the caller sees.
void EconomyStore::buyFactionWithCash(std::string_view factionId, const json::value* sku) const {
  checkBuyableFaction(factionId);
  // A null pointer, JSON null and an empty string all mean no SKU was sent. Any other value, a
  // number included, must be the faction's SKU string.
  const bool given = sku && !sku->is_null() && !(sku->is_string() && sku->as_string().empty());
  if (given && !(sku->is_string() && sku->as_string() == domain::factionCashSku(factionId))) {
    throw ServiceError("Purchase SKU does not match faction.");
  }
  throw ServiceError("Steam Wallet purchases are not enabled yet.");
}

void EconomyStore::creditCheckoutSession(std::string_view sessionId, std::string_view userId,
                                         std::string_view packId, double crowns) {
  // The session id makes crediting happen once: a repeat returns quietly, even if it names another
  // user or amount.
  if (processedStripeCheckoutSessions_.contains(sessionId)) return;
  const std::int64_t whole =
      std::isfinite(crowns) && crowns > 0 ? domain::saturatingWhole(crowns) : 0;
  // Thrown before anything is credited or recorded, so a refused session does not count as
  // processed and can be presented again.
  if (whole == 0) throw ServiceError("Stripe crown purchase must contain a positive crown amount.");
  grantCurrency(userId, static_cast<double>(whole), "purchased");
  records::ProcessedCheckoutSession processed;
  processed.userId = userId;
  processed.packId = packId;
  // Stores the whole amount that was passed on for crediting, not the raw argument.
  processed.crowns = whole;
  processed.creditedAt = now();
  Table<records::ProcessedCheckoutSession>(processedStripeCheckoutSessions_)
      .put(sessionId, std::move(processed));
}

const records::ProcessedCheckoutSession* EconomyStore::creditedCheckoutSession(
    std::string_view sessionId) const {
  return ConstTable<records::ProcessedCheckoutSession>(processedStripeCheckoutSessions_)
      .find(sessionId);
}

// Exports records as stored, without completing them; a missing one appears as null.
void EconomyStore::exportRecords(std::string_view userId, json::object& out) const {
  const std::pair<const char*, const Collection*> perUser[] = {
      {"wallet", &userWallets_},
      {"factionPurchases", &userFactionPurchases_},
      {"entitlements", &userEntitlements_}};
  for (const auto& [name, c] : perUser) {
    json::value scratch;
    // read() may decode into `scratch` and return a pointer to it, so the record is copied into
    // `out` before `scratch` goes out of scope.
    const json::value* record = c->read(userId, scratch);
    out[name] = record ? *record : json::value(nullptr);
  }
}

// --- restore --------------------------------------------------------------------------------

json::value EconomyStore::restoreWallet(TovekStore& store, std::string_view, json::value record) {
  // A record of the wrong shape stops the restore with an error; missing members of an object are
  // left to the normaliser.
  if (!record.is_object()) throw ServiceError("Invalid stored state: a wallet is not an object.");
  return domain::normalizeWallet(record, store.now());
}

json::value EconomyStore::restoreFactionPurchases(TovekStore&, std::string_view,
                                                  json::value record) {
  // get_array() below does not check the kind itself, so this test must come first.
  if (!record.is_array()) {
    throw ServiceError("Invalid stored state: a faction purchase list is not a list.");
  }
  return domain::uniqueFactionIds(record.get_array());
}

json::value EconomyStore::restoreEntitlements(TovekStore& store, std::string_view userId,
                                              json::value record) {
  if (!record.is_array()) {
    throw ServiceError("Invalid stored state: an entitlement list is not a list.");
  }
  // The user id is the key the list is stored under; entries lacking an id or time get new ones,
  // as in entitlements().
  return domain::normalizeEntitlements(record, userId, store.now(),
                                       [] { return TovekStore::id("ent"); });
}

}  // namespace tovek::store
