// MatchStore: the played matches, from their reservation through the events of their game server
// to their report, with the lookups kept over them (the matches of a player, the completed ones
// in the order the history and statistics views list them, the text of a match as stored) and
// the key that signs launch tokens. It owns these privately: every read and change of a match
// goes through its methods, so the undo log, the change journal and the lookups follow. What
// needs matches and more (a report moves ratings and quests and closes a lobby; the profile) is
// TovekStore's and comes through here.
//
// Threading: one thread at a time, like the store. Errors: tovek::ServiceError with the exact
// user-facing message.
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
#include "store/records/matches.h"
#include "store/sorted_tag_index.h"
#include "store/table.h"
#include "store/tag_index.h"
#include "store/undo_log.h"

namespace tovek::store {

class MatchStore {
 public:
  // `undo`: the store's slot for the active undo log; `clock`: milliseconds since the epoch.
  MatchStore(UndoLog* const* undo, const std::function<std::int64_t()>& clock);
  MatchStore(const MatchStore&) = delete;
  MatchStore& operator=(const MatchStore&) = delete;

  // --- records --------------------------------------------------------------------------------
  // The match stored under `matchId`, or null. Valid until the next change of a match.
  const records::Match* find(std::string_view matchId) const {
    return ConstTable<records::Match>(matches_).find(matchId);
  }
  bool contains(std::string_view matchId) const { return matches_.contains(matchId); }
  std::size_t size() const { return matches_.size(); }
  // Rises with every change of a match (an undone one included).
  std::uint64_t version() const { return matches_.version(); }
  // Stores `match` under `matchId`, in place of one stored there; answers the stored record.
  const records::Match& put(std::string_view matchId, records::Match match);
  // The matches that name `userId` as a participant, in store order.
  std::vector<const records::Match*> matchesOf(std::string_view userId) const;
  // Whether the match under `matchId` names `userId` as a participant.
  bool includes(std::string_view matchId, std::string_view userId) const;
  // Whether the user takes part in a match that is running now.
  bool inRunningMatch(std::string_view userId) const;
  // Every match as stored, in store order, as the JSON text of a list appended to `out`.
  void appendAllText(std::string& out) const;
  // The user's matches as stored, in store order (the data export).
  boost::json::array storedMatchesOf(std::string_view userId) const;
  // Hands each of the user's matches, as its JSON, to `change`; one it changed (it answers true)
  // is stored as changed.
  void rewriteMatchesOf(std::string_view userId,
                        const std::function<bool(boost::json::value&)>& change);

  // --- recent matches -------------------------------------------------------------------------
  // The user's last ten matches, newest first, each as stored.
  boost::json::array recentMatchesForUser(std::string_view userId) const;
  // The same list as JSON text appended to `out` (each match's text is kept while it is
  // unchanged); answers how many matches it holds.
  std::size_t appendRecentMatchesText(std::string& out, std::string_view userId) const;

  // --- launches and launch tokens (match_store.cpp) -------------------------------------------
  // Where a game server is reached when a launch names none.
  static constexpr const char* kDefaultServerEndpoint = "127.0.0.1:7777";
  // An empty secret counts as none: no token is issued then, and none is accepted.
  void setLaunchTokenSecret(const std::optional<std::string>& secret);
  // Refuses while no launch token secret is configured (no launch could be made).
  void requireLaunchTokenSecret() const;
  // Stores a new match from `input` (kind, participants, mapId and optionally serverEndpoint,
  // lobbyId, queueId, singlePlayerMode) and answers {match, launchTokens}; `gameVersion` is the
  // released game's, as the descriptors carry it. Callers validate. Fails when no launch token
  // secret is configured, before anything is stored.
  boost::json::object reserveMatch(const boost::json::object& input,
                                   const boost::json::value& gameVersion);
  // The launch descriptor of `userId` in `match` ("User is not in match.").
  boost::json::object createLaunchToken(const boost::json::object& match, std::string_view userId,
                                        const boost::json::value& gameVersion) const;
  // {matchId, userId, exp} of a token signed by this service; none for anything else. Expiry is
  // the caller's to test.
  std::optional<boost::json::object> readLaunchToken(std::string_view token) const;
  // Refuses a `bearerToken` that is not the unexpired launch token of the match's host (its
  // first participant) for `matchId`.
  void requireHostToken(const records::Match& match, std::string_view matchId,
                        std::string_view bearerToken) const;
  // Game server status updates, authorised like reports; answers the match.
  boost::json::object applyMatchEvents(std::string_view matchId, std::string_view bearerToken,
                                       const boost::json::value& body);

  // --- views over completed matches (ladders.cpp, single_player_history.cpp) -------------------
  // `limit` is the query text as sent (none when absent): clamped to each view's range, and a
  // text that is no number gives an empty list.
  // The first `count` completed ranked matches of the queue with a winner, newest first (in
  // store order among equal times), only those `userId` took part in when set.
  std::vector<const records::Match*> completedRankedMatches(
      std::string_view queueId, std::size_t count, const std::optional<std::string>& userId) const;
  boost::json::object rankedFactionStats(std::string_view queueId,
                                         const std::optional<std::string>& limit) const;
  boost::json::array singlePlayerMatchHistory(const std::optional<std::string>& mode,
                                              const std::optional<std::string>& limit,
                                              const std::optional<std::string>& userId,
                                              const std::optional<std::string>& matchId) const;
  // The best run of each player; a Hero Survival run counts toward the attempts and wins of its
  // player only when `isUser` knows the player.
  boost::json::array singlePlayerLadder(const std::optional<std::string>& mode,
                                        const std::optional<std::string>& limit,
                                        const std::function<bool(std::string_view)>& isUser) const;

  // --- start-up -------------------------------------------------------------------------------
  // The lookups to build before requests are taken (see TovekStore::warmIndexes): tag indexes,
  // which only read their collection and may be built on several threads at once, and the
  // builds of the others.
  void indexesToWarm(std::vector<TagIndex*>& tagIndexes,
                     std::vector<std::function<void()>>& others) const;

 private:
  friend struct StoredCollections;  // persistence's one way in (store/stored_collections.h)

  // Tags of `completedMatches_`: completed ranked matches with a winner by queue and by queue and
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
  static void tagCompletedMatch(const records::TypedRecord& record, std::vector<std::string>& tags,
                                std::string& sortText);

  // The reported single-player matches the history and ladder read (single_player_history.cpp).
  void requireParticipants(const std::optional<std::string>& mode,
                           const std::optional<std::string>& matchId) const;
  template <class More>
  std::vector<const Collection::Entry*> reportedSinglePlayerMatches(
      const std::optional<std::string>& mode, const std::optional<std::string>& userId,
      const std::optional<std::string>& matchId, More&& more) const;

  std::int64_t nowMillis() const { return clock_(); }

  const std::function<std::int64_t()>& clock_;
  std::optional<std::string> launch_token_secret_;  // never empty when set

  Collection matches_;
  // Lookups kept in step with `matches_` (see tag_index.h); queries bring them up to date, so
  // const operations use them too.
  mutable TagIndex matchesByUser_;           // the user ids of `participants`
  mutable SortedTagIndex completedMatches_;  // as tagged above, newest completion first
  // A match as stored, as text under its key (the recent matches of the profile), for at most
  // this many matches.
  static constexpr std::size_t kMatchTexts = 512;
  mutable RecordTextCache matchTexts_;
};

}  // namespace tovek::store
