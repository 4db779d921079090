/*
 * Builds the constant table that ties each stored collection's name to a function that finds the
 * collection in a given store, a number, an optional restore step, a flag and the decoder for its
 * record type. The rows hold functions, not collections, so one table serves any number of stores:
 * the caller passes a store to a row's accessor and gets back that store's own collection. The
 * table itself touches no store and keeps no state beyond its rows.
 */
#include "store/stored_collections.h"

#include <boost/json.hpp>

#include "domain/errors.h"
#include "store/records/accounts.h"
#include "store/records/economy.h"
#include "store/records/lobbies.h"
#include "store/records/matches.h"
#include "store/records/moderation.h"
#include "store/records/progression.h"
#include "store/records/ranked.h"
#include "store/records/social.h"
#include "store/table.h"

namespace tovek::store {

namespace json = boost::json;

// The accessors named in the rows are private to the struct, which a member function may use, and
// they in turn reach private members of the concerns. The "matches" row, for instance, pairs the
// accessor returning `matches_.matches_` with 120, no restore step and the decoder for
// `records::Match`.
const std::array<TovekStore::CollectionSpec, 26>& StoredCollections::specs() {
  // Built once, on the first call, and shared afterwards. A new collection needs its row and a
  // larger size both here and in the header: with too many rows this does not compile, but a
  // missing one would leave a blank entry at the end. The decoder's record type must be the one
  // the owning concern reads with, as `SteamAuthAttempt` is for `steamAuthAttempts`.
  static const std::array<TovekStore::CollectionSpec, 26> specs = {{
      {"users", users, 0, &TovekStore::normalizeUser, false,
       Table<records::User>::decode},
      {"userOnboarding", userOnboarding, 0, nullptr, false,
       Table<records::Onboarding>::decode},
      {"userRatings", userRatings, 0, &RankedStore::restoreRatings, true,
       Table<records::RatingList>::decode},
      {"userWallets", userWallets, 0, &EconomyStore::restoreWallet, false,
       Table<records::Wallet>::decode},
      {"userFactionPurchases", userFactionPurchases, 0, &EconomyStore::restoreFactionPurchases,
       false, Table<records::FactionPurchaseList>::decode},
      {"userEntitlements", userEntitlements, 0, &EconomyStore::restoreEntitlements, false,
       Table<records::EntitlementList>::decode},
      {"userQuestProgress", userQuestProgress, 0, &ProgressionStore::restoreQuestProgress, true,
       Table<records::QuestProgressList>::decode},
      {"userAchievementProgress", userAchievementProgress, 0,
       &ProgressionStore::restoreAchievementProgress, true,
       Table<records::AchievementProgressList>::decode},
      {"userDailyRewards", userDailyRewards, 0, &ProgressionStore::restoreDailyReward, false,
       Table<records::DailyReward>::decode},
      {"sessions", sessions, 0, nullptr, false, Table<records::Session>::decode},
      {"emailVerifications", emailVerifications, 50, nullptr, false,
       Table<records::EmailVerification>::decode},
      {"steamAuthAttempts", steamAuthAttempts, 50, nullptr, false,
       Table<records::SteamAuthAttempt>::decode},
      {"friendships", friendships, 0, nullptr, false, Table<records::Friendship>::decode},
      {"lobbies", lobbies, 0, nullptr, false, Table<records::Lobby>::decode},
      {"tickets", tickets, 0, &RankedStore::restoreTicket, true, Table<records::Ticket>::decode},
      {"rankedMatches", rankedMatches, 0, &RankedStore::restoreMatch, false,
       Table<records::RankedMatch>::decode},
      {"matches", matches, 120, nullptr, false, Table<records::Match>::decode},
      {"lobbyLaunches", lobbyLaunches, 60, nullptr, false,
       Table<records::LobbyLaunch>::decode},
      {"rankedLaunches", rankedLaunches, 60, nullptr, false,
       Table<records::RankedLaunch>::decode},
      {"chatThreads", chatThreads, 0, nullptr, false, Table<records::ChatThread>::decode},
      {"chatMessages", chatMessages, 500, nullptr, false,
       Table<records::ChatMessage>::decode},
      {"processedStripeCheckoutSessions", processedStripeCheckoutSessions, 0,
       nullptr, false, Table<records::ProcessedCheckoutSession>::decode},
      {"accountCodes", accountCodes, 50, nullptr, false,
       Table<records::AccountCode>::decode},
      {"playerBlocks", playerBlocks, 0, nullptr, false,
       Table<records::PlayerBlock>::decode},
      {"playerReports", playerReports, 0, nullptr, false,
       Table<records::PlayerReport>::decode},
      {"operatorAudit", operatorAudit, 0, nullptr, false,
       Table<records::OperatorAuditEntry>::decode},
  }};
  // The reference stays valid until the program exits, so callers may keep it.
  return specs;
}

}  // namespace tovek::store
