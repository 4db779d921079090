// The lookups the store keeps beside its collections so that an operation visits the records that
// concern it (a user's matches, the forming lobbies of a member, a thread's messages, ...)
// instead of whole collections. Each index watches its collection, so it follows every change,
// undone ones and restore included; see tag_index.h.
// Internal to the store; built by TovekStore's constructor.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "store/record_text_cache.h"
#include "store/sorted_tag_index.h"
#include "store/tag_index.h"
#include "store/user_text_index.h"

namespace tovek::store {

class TovekStore;

struct StoreIndexes {
  explicit StoreIndexes(TovekStore& store);

  // Builds every index now, with the concerns' indexes given (see TovekStore::warmIndexes). The
  // tag indexes only read their collections (a packed record is decoded into a value of their
  // own), so they are built on a few threads at once; nothing else may use the store meanwhile.
  void warm(std::vector<TagIndex*> tagIndexes, std::vector<std::function<void()>> others);

  // Tag of a user's address in `usersByAddress`: raw stored text and its normalised form.
  static std::string emailTag(std::string_view address) { return "email:" + std::string(address); }
  static std::string steamTag(std::string_view steamId) { return "steam:" + std::string(steamId); }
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

  TagIndex usersByAddress;         // users: emailTag (stored and normalised), steamTag
  TagIndex matchesByUser;          // matches: the user ids of `participants`
  TagIndex formingLobbiesByMember; // lobbies while forming: the user ids of `members`
  TagIndex friendshipsByUser;      // friendships: `requesterId` and `addresseeId`
  UserTextIndex userTexts;          // users: lower-cased names and addresses in store order
  SortedTagIndex completedMatches;  // matches as tagged above, newest completion first
  SortedTagIndex messagesByThread;  // chatMessages: `threadId`, oldest first
  // Records that only wait for retention, under kDone, the longest finished first: lobbies
  // completed (by the newest of their times, see snapshot.h).
  SortedTagIndex completedLobbies;
  static constexpr std::string_view kDone = "done";
  TagIndex dmThreadsByMember;       // chatThreads of type "dm": the texts of `memberIds`
  TagIndex lobbiesByMember;         // lobbies: the `userId` of each member
  TagIndex openHeroRoomsByHost;     // Hero Survival lobbies not completed: `hostUserId`
  TagIndex sessionsByUser;          // sessions: `userId`
  // The per-user parts of the profile and progression views as text (record_text_cache.h): the
  // normalised quest entries (tagged with the UTC day their periods belong to), the achievement
  // entries, one text per entry; the progression's members from
  // the wallet to the unlocks (tagged with the UTC day, which picks the free rotation, and the
  // version of the matches, which the unlocks count); the daily reward (tagged with the day).
  // At most this many users' texts each (a few kB a user), and this many matches' texts.
  static constexpr std::size_t kViewTexts = 1024;
  static constexpr std::size_t kMatchTexts = 512;
  RecordTextCache questTexts;        // userQuestProgress
  RecordTextCache achievementTexts;  // userAchievementProgress
  RecordTextCache economyTexts;      // userWallets, userEntitlements, userFactionPurchases
  RecordTextCache dailyRewardTexts;  // userDailyRewards
  RecordTextCache matchTexts;        // matches: a match as stored, under its id (recent matches)
};

}  // namespace tovek::store
