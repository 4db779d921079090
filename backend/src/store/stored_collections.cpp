#include "store/stored_collections.h"

#include <boost/json.hpp>

#include "domain/errors.h"
#include "domain/factions.h"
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

namespace {

json::value normalizeFactionPurchases(TovekStore&, std::string_view, json::value record) {
  if (!record.is_array()) {
    throw ServiceError("Invalid stored state: a faction purchase list is not a list.");
  }
  return domain::uniqueFactionIds(record.get_array());
}

}  // namespace

const std::array<TovekStore::CollectionSpec, 26>& StoredCollections::specs() {
  static const std::array<TovekStore::CollectionSpec, 26> specs = {{
      {"users", users, 0, &TovekStore::normalizeUser, false,
       Table<records::User>::decode},
      {"userOnboarding", userOnboarding, 0, nullptr, false,
       Table<records::Onboarding>::decode},
      {"userRatings", of<&TovekStore::userRatings>, 0, &TovekStore::restoreRatings, true},
      {"userWallets", of<&TovekStore::userWallets>, 0, &TovekStore::restoreWallet, false,
       Table<records::Wallet>::decode},
      {"userFactionPurchases", of<&TovekStore::userFactionPurchases>, 0, normalizeFactionPurchases},
      {"userEntitlements", of<&TovekStore::userEntitlements>, 0, &TovekStore::restoreEntitlements},
      {"userQuestProgress", of<&TovekStore::userQuestProgress>, 0, &TovekStore::restoreQuestProgress, true},
      {"userAchievementProgress", of<&TovekStore::userAchievementProgress>, 0, &TovekStore::restoreAchievementProgress,
       true},
      {"userDailyRewards", of<&TovekStore::userDailyRewards>, 0, &TovekStore::restoreDailyReward, false,
       Table<records::DailyReward>::decode},
      {"sessions", sessions, 0, nullptr, false, Table<records::Session>::decode},
      {"emailVerifications", emailVerifications, 50, nullptr, false,
       Table<records::EmailVerification>::decode},
      {"steamAuthAttempts", steamAuthAttempts, 50, nullptr, false,
       Table<records::SteamAuthAttempt>::decode},
      {"friendships", of<&TovekStore::friendships>, 0, nullptr, false, Table<records::Friendship>::decode},
      {"lobbies", of<&TovekStore::lobbies>, 0, nullptr, false, Table<records::Lobby>::decode},
      {"tickets", of<&TovekStore::tickets>, 0, &TovekStore::restoreRankedTicket, true},
      {"rankedMatches", of<&TovekStore::rankedMatches>, 0, &TovekStore::restoreRankedMatch, false,
       Table<records::RankedMatch>::decode},
      {"matches", of<&TovekStore::matches>, 120, nullptr, false, Table<records::Match>::decode},
      {"lobbyLaunches", of<&TovekStore::lobbyLaunches>, 60, nullptr, false,
       Table<records::LobbyLaunch>::decode},
      {"rankedLaunches", of<&TovekStore::rankedLaunches>, 60, nullptr, false,
       Table<records::RankedLaunch>::decode},
      {"chatThreads", of<&TovekStore::chatThreads>, 0, nullptr, false, Table<records::ChatThread>::decode},
      {"chatMessages", of<&TovekStore::chatMessages>, 500, nullptr, false,
       Table<records::ChatMessage>::decode},
      {"processedStripeCheckoutSessions", of<&TovekStore::processedStripeCheckoutSessions>, 0,
       nullptr, false, Table<records::ProcessedCheckoutSession>::decode},
      {"accountCodes", accountCodes, 50, nullptr, false,
       Table<records::AccountCode>::decode},
      {"playerBlocks", of<&TovekStore::playerBlocks>, 0, nullptr, false,
       Table<records::PlayerBlock>::decode},
      {"playerReports", of<&TovekStore::playerReports>, 0, nullptr, false,
       Table<records::PlayerReport>::decode},
      {"operatorAudit", of<&TovekStore::operatorAudit>, 0, nullptr, false,
       Table<records::OperatorAuditEntry>::decode},
  }};
  return specs;
}

}  // namespace tovek::store
