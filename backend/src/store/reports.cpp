// Match reports from game servers, authorised by the launch token of the match's host (as their
// events are, see MatchStore::applyMatchEvents). A report is checked body first, then the token;
// an accepted one completes the match, closes its lobby, moves ratings and quest progress.
#include <boost/json.hpp>

#include "domain/errors.h"
#include "store/match_fields.h"
#include "store/records/matches.h"
#include "store/table.h"
#include "store/tovek_store.h"

namespace tovek::store {

namespace json = boost::json;
using records::Match;

namespace {

// A body that is not an object reads as an empty one, so it is turned down by the member checks
// with a ServiceError and no JSON access throws.
const json::object& asObject(const json::value& v) {
  static const json::object kEmpty;
  return v.is_object() ? v.get_object() : kEmpty;
}

bool isTeamNumber(const json::value* v) { return v && Match::isTeamNumber(*v); }

}  // namespace

json::object TovekStore::submitMatchReport(std::string_view matchId, std::string_view bearerToken,
                                           const json::value& reportValue) {
  const Match* stored = matches_.find(matchId);
  if (!stored) throw ServiceError(ErrorCode::NotFound, "Unknown match.");
  const Match& match = *stored;
  // Stops a second report before it could move ratings or quest progress again.
  if (match.completed() || match.reported()) {
    throw ServiceError("Match report has already been submitted.");
  }
  const json::object& report = asObject(reportValue);
  if (fields::text(report, "matchId") != matchId) {
    throw ServiceError("Report matchId does not match route.");
  }
  if (!fields::numberIs(report.if_contains("schemaVersion"), 1)) {
    throw ServiceError("Unsupported report schema version.");
  }
  const json::value* winner = report.if_contains("winnerTeam");
  if (!isTeamNumber(winner)) throw ServiceError("winnerTeam must be 0 or 1.");
  const double winnerTeam = winner->to_number<double>();
  const auto& participants = match.players();
  // A Hero Survival match may be won by a team that no participant is on. In any other match a
  // winner of 1 fails when all participants are on team 0.
  if (!isHeroSurvivalMatch(match)) {
    bool present = false;
    for (const auto& p : participants) present |= domain::readNumber(&p.team) == winnerTeam;
    if (!present) throw ServiceError("winnerTeam is not in this match.");
  }
  matches_.requireHostToken(match, matchId, bearerToken);

  // The ids are compared both ways, so neither a missing nor an extra player passes; their order
  // does not matter. An entry that is not an object counts as an empty id.
  std::vector<std::string> reported;
  for (const json::value& p : fields::array(report, "players")) {
    reported.push_back(p.is_object() ? fields::text(p.get_object(), "userId") : std::string());
  }
  std::vector<std::string> participantIds;
  for (const auto& p : participants) participantIds.emplace_back(p.userIdText());
  for (const auto& id : participantIds) {
    if (!fields::contains(reported, id)) throw ServiceError("Report is missing participant " + id + ".");
  }
  for (const auto& id : reported) {
    if (!fields::contains(participantIds, id)) {
      throw ServiceError("Report includes unknown participant " + id + ".");
    }
  }

  // The result is built on a copy. This function replaces the stored match only at the put below,
  // after the rating steps have been given the copy.
  Match completed = match;
  completed.status = "completed";
  completed.winnerTeam = *winner;
  // The match takes the reported end time when there is one, while the lobby below uses the
  // server's clock in either case.
  const std::string endedAt = fields::text(report, "endedAt");
  completed.completedAt = endedAt.empty() ? now() : endedAt;
  completed.report = report;

  const std::string lobbyId(Match::textOf(completed.lobbyId));
  if (!lobbyId.empty()) {
    if (records::Lobby* lobby = lobbies_.edit(lobbyId)) {
      lobby->status = "completed";
      lobby->updatedAt = now();  // when it ended: retention counts from here
    }
  }
  // A ranked match without a queue id moves no ranked ratings.
  if (Match::textOf(completed.kind) == "ranked" && !Match::textOf(completed.queueId).empty()) {
    applyRankedResult(completed);
  }
  if (isHeroSurvivalMatch(completed)) applyHeroSurvivalRatings(completed);
  // `completed` is moved from here, so whatever follows has to read `kept`.
  const Match& kept = matches_.put(matchId, std::move(completed));
  applyQuestProgress(kept, report);
  return records::matchView(kept);
}

}  // namespace tovek::store
