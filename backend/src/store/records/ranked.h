// Records of ranked play: the players' ratings, the queue tickets, the ranked matches formed from
// them and their launches.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/describe/class.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "store/records/record.h"

namespace tovek::store::records {

// A player's rating in one ranked queue, as TovekStore::defaultRating makes it (and
// normalizeRating completes it, keeping members it does not name). Numbers are whole once
// normalised; `elo` and `mmr` move together, `adjustedElo` adds the performance of the matches.
struct RatingEntry : RecordPart {
  std::string queueId;
  std::string seasonId;
  std::string visibleTier;  // a tier name; "Unranked" only in an entry not yet normalised
  Number elo;
  Number adjustedElo;
  Number mmr;
  Number wins;
  Number losses;
  Number abandons;
  Number gamesPlayed;
  Number lastDelta;  // of the last rated match
  Number lastAdjustedDelta;
};
BOOST_DESCRIBE_STRUCT(RatingEntry, (),
                      (queueId, seasonId, visibleTier, elo, adjustedElo, mmr, wins, losses,
                       abandons, gamesPlayed, lastDelta, lastAdjustedDelta))

// A user's ratings, stored under the user id: one entry per ranked queue, in queue order once
// normalised.
struct RatingList : List<RatingList, RatingEntry> {};

// A party's ticket in one ranked queue, from joining (status "queued") until a ranked match is
// formed from it ("matched") or it is canceled ("canceled"). Members in the order joining
// creates them; forming adds `matchedRankedMatchId` and `updatedAt`, a cancel `updatedAt` (when
// the ticket ended: retention counts from there). The restore normaliser completes both times
// and makes `averageElo` whole before a stored ticket is read here.
struct Ticket : Record<Ticket> {
  std::string id;
  std::string queueId;
  std::vector<std::string> userIds;  // the party
  std::string status;
  std::string createdAt;
  std::string queuedAt;
  Number averageElo;  // of the party's ratings in the queue when it joined, rounded
  std::optional<std::string> matchedRankedMatchId;
  std::optional<std::string> updatedAt;

  bool names(std::string_view userId) const {
    for (const auto& user : userIds) {
      if (user == userId) return true;
    }
    return false;
  }
};
BOOST_DESCRIBE_STRUCT(Ticket, (),
                      (id, queueId, userIds, status, createdAt, queuedAt, averageElo,
                       matchedRankedMatchId, updatedAt))

// A ranked match, from its forming (status "accepting") through "faction_select" and
// "launch_ready" to its launch, or "canceled". Members in the order forming creates them;
// `cancelReason` comes with a cancel (only ever of a match that has not launched) and `matchId`
// with the launch.
struct RankedMatch : Record<RankedMatch> {
  std::string id;
  std::string queueId;
  std::vector<std::string> teamA;  // user ids
  std::vector<std::string> teamB;
  std::vector<std::string> acceptedUserIds;
  boost::json::value factionSelections;  // an object: user id -> faction id
  std::string status;
  std::string createdAt;               // ISO-8601 UTC, as every time here
  std::string acceptExpiresAt;
  std::string factionSelectExpiresAt;
  std::optional<std::string> cancelReason;
  std::optional<std::string> matchId;  // the reserved match of its launch

  bool onRoster(std::string_view userId) const {
    for (const auto* team : {&teamA, &teamB}) {
      for (const auto& id : *team) {
        if (id == userId) return true;
      }
    }
    return false;
  }
  // The user's pick; null when the user has none (or it is no text).
  const boost::json::string* selectionOf(std::string_view userId) const {
    const boost::json::object* s = factionSelections.if_object();
    const boost::json::value* picked = s ? s->if_contains(userId) : nullptr;
    return picked ? picked->if_string() : nullptr;
  }
};
BOOST_DESCRIBE_STRUCT(RankedMatch, (),
                      (id, queueId, teamA, teamB, acceptedUserIds, factionSelections, status,
                       createdAt, acceptExpiresAt, factionSelectExpiresAt, cancelReason, matchId))

// The ranked match as the ranked routes answer it: its members in the order above (the order
// its record is stored in when this code made it), without members this code does not know.
boost::json::object rankedMatchView(const RankedMatch& m);

// The launch shared by the players of a ranked match, stored under the ranked match's id: the
// reserved match as it was at launch and one launch descriptor per participant, as the match
// reservation makes them (the game reads the descriptors; here they are only picked by `userId`
// and read for `expiresAt`).
struct RankedLaunch : Record<RankedLaunch> {
  boost::json::value match;
  std::vector<boost::json::value> launchTokens;

  // The user's descriptor (the first whose `userId` is the user's, a missing one counting as
  // ""), or null.
  const boost::json::value* descriptorFor(std::string_view userId) const {
    for (const boost::json::value& d : launchTokens) {
      const boost::json::object* o = d.if_object();
      if (!o) continue;
      const boost::json::value* id = o->if_contains("userId");
      const std::string_view text = id && id->is_string() ? std::string_view(id->get_string()) : "";
      if (text == userId) return &d;
    }
    return nullptr;
  }
};
BOOST_DESCRIBE_STRUCT(RankedLaunch, (), (match, launchTokens))

// The launch as launching answers it: {"match", "launchTokens"}, as the match reservation made it.
boost::json::object rankedLaunchView(const RankedLaunch& l);

}  // namespace tovek::store::records
