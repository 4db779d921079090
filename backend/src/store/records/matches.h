// Records of played matches: a match from its reservation (status "reserved") through the events
// its game server sends to its report (status "completed").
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

// A player of a match, as the launch that reserved it made the entry: lobby launches add
// `heroTovekStarter`. `team` and `factionId` are copied into launch descriptors as stored (a
// ranked player who has not picked has a null faction), so they keep their JSON values.
struct MatchParticipant : RecordPart {
  std::optional<std::string> userId;
  boost::json::value displayName;
  boost::json::value team;       // 0 or 1 as made here; read as a number (domain::readNumber)
  boost::json::value factionId;  // a faction id, or null
  std::optional<std::string> heroTovekStarter;

  std::string_view userIdText() const { return userId ? std::string_view(*userId) : std::string_view(); }
};
BOOST_DESCRIBE_STRUCT(MatchParticipant, (), (userId, displayName, team, factionId, heroTovekStarter))

// A match. Members in the order the reservation creates them (its own four, then those of the
// launch: kind, queueId or singlePlayerMode, lobbyId, mapId, serverEndpoint, participants), then
// those its report adds. `kind`, `mapId`, `serverEndpoint` and `singlePlayerMode` are copied into
// launch descriptors and answers as stored and stay JSON values; `report` is the game server's
// body as accepted and `ratingSnapshots` an object of rating changes by user id.
struct Match : Record<Match> {
  std::optional<std::string> id;
  std::optional<std::string> status;  // reserved, running, ..., completed (set by events too)
  boost::json::value serverEndpoint;
  std::optional<std::string> createdAt;
  boost::json::value kind;  // "ranked", "custom" or "singleplayer"
  std::optional<std::string> queueId;
  boost::json::value singlePlayerMode;
  std::optional<std::string> lobbyId;
  boost::json::value mapId;
  std::optional<std::vector<MatchParticipant>> participants;
  boost::json::value winnerTeam;  // 0 or 1 once known (from an event or the report)
  std::optional<std::string> completedAt;
  boost::json::value report;
  boost::json::value ratingSnapshots;

  static std::string_view textOf(const boost::json::value& v) {
    return v.is_string() ? std::string_view(v.get_string()) : std::string_view();
  }
  static std::string_view textOf(const std::optional<std::string>& v) {
    return v ? std::string_view(*v) : std::string_view();
  }
  const std::vector<MatchParticipant>& players() const {
    static const std::vector<MatchParticipant> kNone;
    return participants ? *participants : kNone;
  }
  // The first participant whose `userId` is the text `userId`, or null.
  const MatchParticipant* participant(std::string_view userId) const {
    for (const auto& p : players()) {
      if (p.userId && *p.userId == userId) return &p;
    }
    return nullptr;
  }
  bool completed() const { return textOf(status) == "completed"; }
  // `completedAt` when non-empty, else `createdAt`: ISO texts that sort in time order.
  std::string_view completedOrCreated() const {
    return textOf(completedAt).empty() ? textOf(createdAt) : textOf(completedAt);
  }
  const boost::json::object* reportObject() const { return report.if_object(); }
  // A text member as stored: its text, else the value of another kind it is stored with, else
  // null.
  boost::json::value storedText(const std::optional<std::string>& member,
                                std::string_view name) const {
    if (member) return boost::json::string(*member);
    const boost::json::value* kept = layout.unknown.if_contains(name);
    return kept ? *kept : boost::json::value(nullptr);
  }
  // The JSON number `wanted` (not text).
  static bool numberIs(const boost::json::value& v, double wanted) {
    return v.is_number() && v.to_number<double>() == wanted;
  }
  // A winner as the rules take one: the number 0 or 1.
  static bool isTeamNumber(const boost::json::value& v) { return numberIs(v, 0) || numberIs(v, 1); }
  bool hasWinnerTeam() const { return isTeamNumber(winnerTeam); }
  // A report was accepted (`report` is set and not null).
  bool reported() const { return !report.is_null(); }
};
BOOST_DESCRIBE_STRUCT(Match, (),
                      (id, status, serverEndpoint, createdAt, kind, queueId, singlePlayerMode,
                       lobbyId, mapId, participants, winnerTeam, completedAt, report,
                       ratingSnapshots))

// A match as the match routes, the report and event answers, recent matches and the data export
// answer it: the record as stored, member for member in the order it is stored in.
inline boost::json::object matchView(const Match& m) { return m.toJson().as_object(); }

}  // namespace tovek::store::records
