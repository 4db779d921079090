// RankedStore: the records of ranked play, owned privately with the lookups over them: queue
// tickets, the ranked matches formed from them and their shared launches, and every user's
// rating entries. Changes go through its collections, so the undo log, the change journal and
// the lookups (a user's ranked matches, the open ones, queued tickets, the ladders, the rating
// texts) follow them. Operations that also need other concerns (the account and unlocks of a
// join, faction access, the launched match) are TovekStore's and call it. One thread at a time,
// like the store; errors are ServiceErrors with the exact message.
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

#include "domain/ratings.h"
#include "store/collection.h"
#include "store/ladder_index.h"
#include "store/record_text_cache.h"
#include "store/records/ranked.h"
#include "store/sorted_tag_index.h"
#include "store/tag_index.h"
#include "store/undo_log.h"

namespace tovek::store {

class TovekStore;
// Milliseconds since the Unix epoch, the store's settable clock (as in tovek_store.h).
using Clock = std::function<std::int64_t()>;

class RankedStore {
 public:
  // `undo`: the store's slot for the active undo log; `clock`: the store's clock (read at each
  // use, so a clock set later counts); `users`: the users the ladder ranks.
  RankedStore(UndoLog* const* undo, const Clock& clock, const Collection& users);
  RankedStore(const RankedStore&) = delete;
  RankedStore& operator=(const RankedStore&) = delete;

  // --- ranked matches and their launches (ranked.cpp) ----------------------------------------
  const records::RankedMatch* findMatch(std::string_view rankedMatchId) const;
  // Refuses an unknown ranked match ("Unknown ranked match.", not found).
  const records::RankedMatch& requireMatch(std::string_view rankedMatchId) const;
  records::RankedMatch* editMatch(std::string_view rankedMatchId);
  const records::RankedMatch& putMatch(std::string_view rankedMatchId, records::RankedMatch match);
  // The launch of a ranked match, stored under the ranked match's id.
  const records::RankedLaunch* findLaunch(std::string_view rankedMatchId) const;
  void putLaunch(std::string_view rankedMatchId, records::RankedLaunch launch);
  // Ids of the ranked matches whose teams name the user, in store order. A copy: the caller may
  // change the records while going through it.
  std::vector<std::string> matchIdsOf(std::string_view userId) const;
  // Ids of the ranked matches waiting for accepts or faction picks, in store order (a copy).
  std::vector<std::string> openMatchIds() const;
  // The user's accept (one on the roster, while accepting, picking or launch ready); everyone's
  // accept opens the faction picks. Answers the ranked match.
  boost::json::object accept(std::string_view rankedMatchId, std::string_view userId);
  // {match, launchToken}: the user's descriptor of the ranked match's launch.
  boost::json::object launchFor(std::string_view rankedMatchId, std::string_view userId) const;
  // Cancels a ranked match not canceled yet, with its tickets. Answers its queue and the parties
  // of its tickets whose players had all accepted (the store queues them again), or none when
  // there was nothing to cancel.
  struct Canceled {
    std::string queueId;
    std::vector<std::vector<std::string>> accepted;
  };
  std::optional<Canceled> cancelMatch(std::string_view rankedMatchId, std::string_view reason);

  // --- tickets and forming (ranked.cpp, ranked_forming.cpp) ----------------------------------
  bool hasQueuedTicket(std::string_view userId) const;
  // Stores a new queued ticket of `party` (user ids) and answers it.
  records::Ticket queueTicket(std::string_view queueId, const std::vector<std::string>& party);
  // Cancels every queued ticket of the user.
  void cancelQueuedTickets(std::string_view userId);
  // The newest queued ticket of the user (by `queuedAt`, the later stored on a tie), as
  // normalizedTicket gives it; none.
  std::optional<records::Ticket> queuedTicketOf(std::string_view userId) const;
  // Forms at most one ranked match from the queued tickets of `queueId` (the duel and premade
  // rule, or the solo team rule with its balance; see ranked_forming.cpp) and answers it.
  std::optional<boost::json::object> formMatch(std::string_view queueId);
  // Stores a ranked match of the tickets' players (accepting) and marks the tickets matched.
  boost::json::object createMatch(std::string_view queueId,
                                  const std::vector<const records::Ticket*>& teamATickets,
                                  const std::vector<const records::Ticket*>& teamBTickets);
  // Completes the times and the average of a stored ticket (restore, on its JSON).
  boost::json::object normalizeTicket(boost::json::object ticket) const;
  // The same of a ticket kept as its record.
  records::Ticket normalizedTicket(records::Ticket ticket) const;
  std::int64_t averageElo(std::string_view queueId, const std::vector<std::string>& userIds) const;
  // Removes canceled and matched tickets whose newest time is before `cutoffMs`, the longest
  // finished first, at most `most` of them.
  void eraseFinishedTickets(std::int64_t cutoffMs, std::size_t most);

  // --- ratings (ratings.cpp) ------------------------------------------------------------------
  // The user's entries, one per ranked queue in queue order, each read as an entry; created for
  // a user who has none and written back when normalising changed them.
  records::RatingList ratings(std::string_view userId);
  // The same as JSON.
  boost::json::array ratingsForUser(std::string_view userId);
  // The entry of one queue as ratings() would give it, without writing anything; as JSON.
  records::RatingEntry rating(std::string_view userId, std::string_view queueId) const;
  boost::json::object ratingView(std::string_view userId, std::string_view queueId) const;
  // The same entries as JSON text (the profile's list), kept per user while the user's list is
  // unchanged. Valid until the next change of ratings or the next call.
  const std::string& ratingsText(std::string_view userId) const;
  // Stores the user's list as given (as JSON: read as a stored list is).
  void putRatings(std::string_view userId, records::RatingList ratings);
  void putRatings(std::string_view userId, const boost::json::array& ratings);
  // The user's list as stored; null when none is.
  boost::json::value storedRatings(std::string_view userId) const;

  // --- ladders (ladders.cpp) ------------------------------------------------------------------
  // `limit` is the query text as sent (none when absent), clamped to 1..250 (100 by default); a
  // text that is no number gives an empty list. The first players of a queue's ladder.
  // ladderText() writes it as JSON text, kept until a rating or user it shows, or the order of
  // that ladder, changes; ladder() is that text read back as a value.
  boost::json::array ladder(std::string_view queueId, bool adjusted,
                            const std::optional<std::string>& limit) const;
  std::string ladderText(std::string_view queueId, bool adjusted,
                         const std::optional<std::string>& limit) const;

  // --- account removal and export (ranked_store.cpp) -----------------------------------------
  // Passes each ranked match whose teams name the user, then its launch, as JSON to `rewrite`,
  // and stores it again when `rewrite` answers that it changed it.
  void rewriteRecordsOf(std::string_view userId,
                        const std::function<bool(boost::json::value&)>& rewrite);
  // The ranked matches whose teams name the user, as stored.
  boost::json::array storedMatchesOf(std::string_view userId) const;

  // --- lookups and restore ----------------------------------------------------------------------
  // The lookups to build now (TovekStore::warmIndexes): the tag indexes, which may be built on
  // several threads at once, and the builds of the others.
  void indexesToWarm(std::vector<TagIndex*>& tagIndexes,
                     std::vector<std::function<void()>>& others) const;
  // Normalisers of restore (see stored_collections.cpp).
  static boost::json::value restoreTicket(TovekStore&, std::string_view, boost::json::value);
  static boost::json::value restoreMatch(TovekStore&, std::string_view, boost::json::value);
  static boost::json::value restoreRatings(TovekStore&, std::string_view, boost::json::value);

  // Tags of the lookups: queued tickets by player and by queue, open matches, finished tickets.
  static std::string userTag(std::string_view userId) { return "user:" + std::string(userId); }
  static std::string queueTag(std::string_view queueId) { return "queue:" + std::string(queueId); }
  static constexpr std::string_view kOpen = "open";
  static constexpr std::string_view kDone = "done";

 private:
  friend struct StoredCollections;  // persistence's one way in (store/stored_collections.h)

  std::int64_t nowMillis() const { return clock_(); }
  // The numbers of the user's entry of one queue, as rating() shows them.
  domain::RatingNumbers numbersOf(std::string_view userId, std::string_view queueId) const;
  std::string now() const;


  const Clock& clock_;
  const Collection& users_;
  Collection tickets_;
  Collection rankedMatches_;
  Collection rankedLaunches_;
  Collection userRatings_;

  // Declared after the collections they watch.
  mutable TagIndex rankedMatchesByUser_;   // rankedMatches: the user ids of `teamA` and `teamB`
  mutable TagIndex openRankedMatches_;     // rankedMatches: kOpen while accepting or picking
  mutable TagIndex queuedTickets_;         // tickets while queued: userTag of each player, queueTag
  mutable TagIndex ticketsByRankedMatch_;  // tickets: `matchedRankedMatchId`
  // Tickets canceled or matched, under kDone, the longest finished first (by the newest of their
  // times, see snapshot.h): they only wait for retention.
  mutable SortedTagIndex finishedTickets_;
  mutable LadderIndex ladder_;  // users and userRatings
  // The profile's list of ratings per user (record_text_cache.h); at most this many users'.
  static constexpr std::size_t kRatingTexts = 1024;
  mutable RecordTextCache ratingTexts_;  // userRatings
};

}  // namespace tovek::store
