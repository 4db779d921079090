// The one map from the snapshot's collection names to the collections of a store, in snapshot
// order, with how each is capped, completed on restore, packed or typed. Persistence reaches the
// collections only through it (TovekStore::collectionSpecs and TovekStore::collection); each
// concern keeps its collections private and names this as its one friend.
#pragma once

#include <array>

#include "store/tovek_store.h"

namespace tovek::store {

struct StoredCollections {
  static const std::array<TovekStore::CollectionSpec, 26>& specs();

 private:
  // Each collection in the concern that owns it.
  static Collection& friendships(TovekStore& s) { return s.social_.friendships_; }
  static Collection& chatThreads(TovekStore& s) { return s.social_.chatThreads_; }
  static Collection& chatMessages(TovekStore& s) { return s.social_.chatMessages_; }
  static Collection& playerBlocks(TovekStore& s) { return s.social_.playerBlocks_; }
  static Collection& playerReports(TovekStore& s) { return s.moderation_.playerReports_; }
  static Collection& operatorAudit(TovekStore& s) { return s.moderation_.operatorAudit_; }
  // The economy's collections (see economy_store.h).
  static Collection& userWallets(TovekStore& s) { return s.economy_.userWallets_; }
  static Collection& userFactionPurchases(TovekStore& s) {
    return s.economy_.userFactionPurchases_;
  }
  static Collection& userEntitlements(TovekStore& s) { return s.economy_.userEntitlements_; }
  static Collection& processedStripeCheckoutSessions(TovekStore& s) {
    return s.economy_.processedStripeCheckoutSessions_;
  }
  // The progression's collections (see progression_store.h).
  static Collection& userQuestProgress(TovekStore& s) { return s.progression_.userQuestProgress_; }
  static Collection& userAchievementProgress(TovekStore& s) {
    return s.progression_.userAchievementProgress_;
  }
  static Collection& userDailyRewards(TovekStore& s) { return s.progression_.userDailyRewards_; }
  static Collection& lobbies(TovekStore& store) { return store.lobbies_.lobbies_; }
  static Collection& lobbyLaunches(TovekStore& store) { return store.lobbies_.lobbyLaunches_; }
  static Collection& matches(TovekStore& store) { return store.matches_.matches_; }
  static Collection& tickets(TovekStore& s) { return s.ranked_.tickets_; }
  static Collection& rankedMatches(TovekStore& s) { return s.ranked_.rankedMatches_; }
  static Collection& rankedLaunches(TovekStore& s) { return s.ranked_.rankedLaunches_; }
  static Collection& userRatings(TovekStore& s) { return s.ranked_.userRatings_; }
  // The account concern's (account_store.h).
  static Collection& users(TovekStore& s) { return s.accounts_.users_; }
  static Collection& userOnboarding(TovekStore& s) { return s.accounts_.userOnboarding_; }
  static Collection& sessions(TovekStore& s) { return s.accounts_.sessions_; }
  static Collection& emailVerifications(TovekStore& s) { return s.accounts_.emailVerifications_; }
  static Collection& steamAuthAttempts(TovekStore& s) { return s.accounts_.steamAuthAttempts_; }
  static Collection& accountCodes(TovekStore& s) { return s.accounts_.accountCodes_; }
};

}  // namespace tovek::store
