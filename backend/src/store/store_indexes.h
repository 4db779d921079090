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
#include "store/user_text_index.h"

namespace tovek::store {

class TovekStore;

struct StoreIndexes {
  explicit StoreIndexes(TovekStore& store);

  // The indexes TovekStore::warmIndexes builds: the tag indexes (on a few threads at once) and
  // the others.
  void indexesToWarm(std::vector<TagIndex*>& tagIndexes,
                     std::vector<std::function<void()>>& others);

  // Tag of a user's address in `usersByAddress`: raw stored text and its normalised form.
  static std::string emailTag(std::string_view address) { return "email:" + std::string(address); }
  static std::string steamTag(std::string_view steamId) { return "steam:" + std::string(steamId); }
  // Tags of queued tickets in `queuedTickets`.
  static std::string userTag(std::string_view userId) { return "user:" + std::string(userId); }
  static std::string queueTag(std::string_view queueId) { return "queue:" + std::string(queueId); }
  static constexpr std::string_view kOpen = "open";

  TagIndex usersByAddress;         // users: emailTag (stored and normalised), steamTag
  TagIndex rankedMatchesByUser;    // rankedMatches: the user ids of `teamA` and `teamB`
  TagIndex openRankedMatches;      // rankedMatches: kOpen while accepting or picking factions
  TagIndex queuedTickets;          // tickets while queued: userTag of each player, queueTag
  TagIndex ticketsByRankedMatch;   // tickets: `matchedRankedMatchId`
  LadderIndex ladder;
  UserTextIndex userTexts;          // users: lower-cased names and addresses in store order
  // Records that only wait for retention, under kDone, the longest finished first: tickets
  // canceled or matched (by the newest of their times, see snapshot.h).
  SortedTagIndex finishedTickets;
  static constexpr std::string_view kDone = "done";
  TagIndex sessionsByUser;          // sessions: `userId`
  // The per-user parts of the profile view as text (record_text_cache.h): the profile's list of
  // ratings. At most this many users' texts (a few kB a user).
  static constexpr std::size_t kViewTexts = 1024;
  RecordTextCache ratingTexts;       // userRatings
};

}  // namespace tovek::store
