// EconomyStore: the economy's records and what is made of them. It owns each user's wallet, list
// of purchased factions and list of entitlements, the payment provider's checkout sessions
// already credited, and the text of the progression's economy part kept per user. A user's
// records are completed with their defaults when read and written back only when that changed
// them, so a user made before a record existed gets it on first use. Operations take a user the
// caller has checked: whether an account exists is not the economy's to know.
//
// Threading: not safe for concurrent use; one thread at a time, like the store.
// Errors: refusals throw tovek::ServiceError with the exact user-facing message.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "store/collection.h"
#include "store/record_text_cache.h"
#include "store/records/economy.h"
#include "store/undo_log.h"

namespace tovek::store {

class TovekStore;
// Milliseconds since the Unix epoch (the alias tovek_store.h declares).
using Clock = std::function<std::int64_t()>;

class EconomyStore {
 public:
  // `undo`: the store's slot for the active undo log; `clock`: the store's clock. Both outlive
  // this.
  EconomyStore(UndoLog* const* undo, const Clock& clock);
  EconomyStore(const EconomyStore&) = delete;
  EconomyStore& operator=(const EconomyStore&) = delete;

  // --- wallets ------------------------------------------------------------------------------
  // A new user's records: a wallet of 250 crowns, no purchases, no entitlements.
  void createRecords(std::string_view userId);
  // The wallet with every member set, made with 250 crowns when missing; written back when
  // completing it changed it.
  records::Wallet wallet(std::string_view userId);
  // The wallet as stored; null when there is none.
  const records::Wallet* storedWallet(std::string_view userId) const;
  void putWallet(std::string_view userId, records::Wallet wallet);
  // Adds the whole part of a positive amount; `source` "earned" or "purchased" also counts it in
  // the matching lifetime total.
  void grantCurrency(std::string_view userId, double amount, std::string_view source);

  // --- entitlements and faction access ------------------------------------------------------
  // The user's entitlements, completed as the restore normaliser completes them (faction ones
  // only, without repeats, every member set); written back when that changed them.
  records::EntitlementList entitlements(std::string_view userId);
  // Purchased factions then entitled ones (base-game entitlements excluded), without repeats;
  // written back as the purchase list.
  std::vector<std::string> ownedFactionIds(std::string_view userId);
  // Appends a faction entitlement unless one with the same faction and source exists.
  void grantFactionEntitlement(std::string_view userId, std::string_view factionId,
                               std::string_view source, std::optional<std::string> sku);
  // The three factions free on the UTC day of `atMillis` (default: now).
  std::vector<std::string> freeRotationFactionIds(std::optional<std::int64_t> atMillis = {}) const;
  // One access record per faction, in catalogue order; none is the anonymous view.
  boost::json::array factionAccess(const std::optional<std::string>& userId);
  std::vector<std::string> accessibleFactionIds(std::string_view userId);
  // The catalogue rows, each with the user's `access` record.
  boost::json::array factions(const std::optional<std::string>& userId);

  // --- purchases ----------------------------------------------------------------------------
  // Spends 1000 crowns on a faction not yet owned (an owned one changes nothing).
  void buyFactionWithCrowns(std::string_view userId, std::string_view factionId);
  // Always refuses (cash purchases are not available); checks the faction and `sku` first.
  [[noreturn]] void buyFactionWithCash(std::string_view factionId,
                                       const boost::json::value* sku) const;
  // Credits a paid checkout session once; a session id already credited changes nothing.
  void creditCheckoutSession(std::string_view sessionId, std::string_view userId,
                             std::string_view packId, double crowns);
  // The record of a credited checkout session; null when the session was never credited.
  const records::ProcessedCheckoutSession* creditedCheckoutSession(
      std::string_view sessionId) const;

  // --- views --------------------------------------------------------------------------------
  // The user's wallet, purchases and entitlements as stored (null for one missing), as the
  // members "wallet", "factionPurchases" and "entitlements" of `out`.
  void exportRecords(std::string_view userId, boost::json::object& out) const;
  // The text of the progression's members from the wallet to the unlocks, kept per user until
  // the user's wallet, entitlements or purchases change; tagged with the UTC day (which picks the
  // free rotation) and the version of the matches (which the unlocks count).
  const RecordTextCache::Text* keptText(std::string_view userId, std::int64_t day,
                                        std::uint64_t matchesVersion) {
    return economyTexts_.find(userId, day, matchesVersion);
  }
  // Keeps `text` for the user; call it after the last change the text reflects.
  const RecordTextCache::Text& keepText(std::string_view userId, RecordTextCache::Text text) {
    return economyTexts_.keep(userId, std::move(text));
  }

  // --- restore (see StoredCollections) ------------------------------------------------------
  static boost::json::value restoreWallet(TovekStore&, std::string_view, boost::json::value);
  static boost::json::value restoreFactionPurchases(TovekStore&, std::string_view,
                                                    boost::json::value);
  static boost::json::value restoreEntitlements(TovekStore&, std::string_view userId,
                                                boost::json::value);

 private:
  friend struct StoredCollections;

  // Texts of at most this many users (a few kB each).
  static constexpr std::size_t kViewTexts = 1024;

  std::string now() const;

  const Clock& clock_;
  Collection userWallets_;
  Collection userFactionPurchases_;
  Collection userEntitlements_;
  Collection processedStripeCheckoutSessions_;
  RecordTextCache economyTexts_{{&userWallets_, &userEntitlements_, &userFactionPurchases_},
                                kViewTexts};
};

}  // namespace tovek::store
