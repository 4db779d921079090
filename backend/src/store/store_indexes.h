// The lookups the store keeps beside its collections so that an operation visits the records that
// concern it (a user's matches, the queued tickets of a queue, the open ranked matches, ...)
// instead of whole collections. Each index watches its collection, so it follows every change,
// undone ones and restore included; see tag_index.h and ladder_index.h.
// Internal to the store; built by TovekStore's constructor.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "store/ladder_index.h"
#include "store/record_text_cache.h"
#include "store/sorted_tag_index.h"
#include "store/tag_index.h"

namespace tovek::store {

class TovekStore;

struct StoreIndexes {
  explicit StoreIndexes(TovekStore& store);

  // Builds every index now (see TovekStore::warmIndexes), with the concerns' own: `tagIndexes`
  // and `others` (see AccountStore::indexesToWarm). The tag indexes only read their collections
  // (a packed record is decoded into a value of their own), so they are built on a few threads
  // at once; nothing else may use the store meanwhile.
  void warm(std::vector<TagIndex*> tagIndexes, const std::vector<std::function<void()>>& others);

  // Tags of queued tickets in `queuedTickets`.
  static std::string userTag(std::string_view userId) { return "user:" + std::string(userId); }
  static std::string queueTag(std::string_view queueId) { return "queue:" + std::string(queueId); }
  static constexpr std::string_view kOpen = "open";
  // Tags of `completedMatches`: completed ranked matches with a winner by queue and by queue and
  // player; completed single-player matches with a report, all of them, by mode, id and player,
  // and those without participants (which the views refuse).
  static std::string rankedQueueTag(std::string_view queueId) {
    return "rq:" + std::string(queueId);
  }
  static std::string rankedPlayerTag(std::string_view queueId, std::string_view userId) {
    return "rp:" + std::string(queueId) + '\0' + std::string(userId);
  }
  static constexpr std::string_view kSinglePlayer = "sp";
  static constexpr std::string_view kSinglePlayerWithoutPlayers = "sx";
  static std::string singlePlayerModeTag(std::string_view mode) {
    return "sm:" + std::string(mode);
  }
  static std::string singlePlayerIdTag(std::string_view id) { return "si:" + std::string(id); }
  static std::string singlePlayerUserTag(std::string_view userId) {
    return "su:" + std::string(userId);
  }

  TagIndex matchesByUser;          // matches: the user ids of `participants`
  TagIndex rankedMatchesByUser;    // rankedMatches: the user ids of `teamA` and `teamB`
  TagIndex openRankedMatches;      // rankedMatches: kOpen while accepting or picking factions
  TagIndex queuedTickets;          // tickets while queued: userTag of each player, queueTag
  TagIndex ticketsByRankedMatch;   // tickets: `matchedRankedMatchId`
  TagIndex formingLobbiesByMember; // lobbies while forming: the user ids of `members`
  TagIndex friendshipsByUser;      // friendships: `requesterId` and `addresseeId`
  LadderIndex ladder;
  SortedTagIndex completedMatches;  // matches as tagged above, newest completion first
  SortedTagIndex messagesByThread;  // chatMessages: `threadId`, oldest first
  // Records that only wait for retention, under kDone, the longest finished first: tickets
  // canceled or matched, lobbies completed (by the newest of their times, see snapshot.h).
  SortedTagIndex finishedTickets;
  SortedTagIndex completedLobbies;
  static constexpr std::string_view kDone = "done";
  TagIndex dmThreadsByMember;       // chatThreads of type "dm": the texts of `memberIds`
  TagIndex lobbiesByMember;         // lobbies: the `userId` of each member
  TagIndex openHeroRoomsByHost;     // Hero Survival lobbies not completed: `hostUserId`
  // The per-user parts of the profile and progression views as text (record_text_cache.h): the
  // normalised quest entries (tagged with the UTC day their periods belong to), the achievement
  // entries, one text per entry; the profile's list of ratings; the progression's members from
  // the wallet to the unlocks (tagged with the UTC day, which picks the free rotation, and the
  // version of the matches, which the unlocks count); the daily reward (tagged with the day).
  // At most this many users' texts each (a few kB a user), and this many matches' texts.
  static constexpr std::size_t kViewTexts = 1024;
  static constexpr std::size_t kMatchTexts = 512;
  RecordTextCache questTexts;        // userQuestProgress
  RecordTextCache achievementTexts;  // userAchievementProgress
  RecordTextCache ratingTexts;       // userRatings
  RecordTextCache economyTexts;      // userWallets, userEntitlements, userFactionPurchases
  RecordTextCache dailyRewardTexts;  // userDailyRewards
  RecordTextCache matchTexts;        // matches: a match as stored, under its id (recent matches)
};

}  // namespace tovek::store
