// Progression as it answers for an account: the unlocks worked out from match history, the
// progression view (the economy's part and the quests, achievements and daily reward of
// progression_store.h), the daily reward claim, and the quest progress a match report brings.
#include <algorithm>
#include <boost/json.hpp>
#include <cmath>
#include <limits>
#include <unordered_set>

#include "domain/catalogue.h"
#include "domain/errors.h"
#include "domain/progression_tables.h"
#include "domain/whole_numbers.h"
#include "store/json_writer.h"
#include "store/records/economy.h"
#include "store/record_text_cache.h"
#include "store/records/matches.h"
#include "store/table.h"
#include "store/tovek_store.h"

namespace tovek::store {

namespace json = boost::json;
using domain::readNumber;
using records::Match;

namespace {

// Works out unlocks from finished matches, keeps quest, achievement and daily reward state, and
// pays out what they earn. Reads go through one reader per record kind, which normalises the
// stored value and writes it back if it differs, so even a plain read can change the store. Match
// reports enter through applyQuestProgress, which advances both lists and then grants the
// currency. The access checks reuse the computed unlocks and throw the reason text shown to the
// user. Quest and achievement entries are paired with their definitions by index, so both must
// keep the same order.
constexpr std::size_t kCampaignGamesConsidered = 100;

std::string text(const json::object& o, std::string_view key) {
  const json::value* v = o.if_contains(key);
  return v && v->is_string() ? std::string(v->as_string()) : std::string();
}

// The pointer refers into `o` and is good only while that object is unchanged.
const json::object* objectMember(const json::object& o, std::string_view key) {
  const json::value* v = o.if_contains(key);
  return v && v->is_object() ? &v->as_object() : nullptr;
}

const json::array* arrayMember(const json::object& o, std::string_view key) {
  const json::value* v = o.if_contains(key);
  return v && v->is_array() ? &v->as_array() : nullptr;
}

// Halves toward positive infinity, as every rounding in the service.
std::int64_t roundHalfUp(double value) { return domain::saturatingWhole(std::floor(value + 0.5)); }

// Progress is capped for display: 5 wins towards a target of 3 show as 3 and unlocked. The reason
// stays in the answer even when the target is reached.
json::object unlockStatus(std::int64_t progress, std::int64_t target, std::string_view reason) {
  return {{"unlocked", progress >= target},
          {"progress", std::min(progress, target)},
          {"target", target},
          {"reason", reason}};
}

// The winner of a completed match: the match's own (set by its report or an event), else the
// report's.
std::optional<double> winnerTeam(const Match& match) {
  if (auto w = readNumber(&match.winnerTeam)) return w;
  if (const json::object* report = match.reportObject()) {
    return readNumber(report->if_contains("winnerTeam"));
  }
  return std::nullopt;
}

struct CampaignRun {
  std::string when;  // completedAt, else createdAt: ISO text sorts in time order
  std::int64_t furthestRound = 0;
  bool won = false;
};

// The user's completed campaign runs, as the single-player history sees them. `mine`: the
// matches the user takes part in, in store order.
std::vector<CampaignRun> campaignRuns(const std::vector<const Match*>& mine,
                                      std::string_view userId) {
  std::vector<CampaignRun> runs;
  for (const Match* record : mine) {
    const Match& match = *record;
    if (Match::textOf(match.kind) != "singleplayer" || !match.completed()) continue;
    const json::object* report = match.reportObject();
    if (!report) continue;
    std::string mode(Match::textOf(match.singlePlayerMode));
    if (mode.empty()) mode = "campaign";
    if (mode != "campaign") continue;

    const auto& participants = match.players();
    if (participants.empty()) continue;
    const records::MatchParticipant* player = nullptr;
    for (const auto& p : participants) {
      if (readNumber(&p.team) == 0.0) {
        player = &p;
        break;
      }
    }
    if (!player) player = &participants.front();
    if (player->userIdText() != userId) continue;

    double furthest = 0;
    if (const json::object* score = objectMember(*report, "finalScore")) {
      furthest = std::max(furthest, static_cast<double>(
                                        roundHalfUp(readNumber(score->if_contains("team0")).value_or(0))));
    }
    if (const json::array* rounds = arrayMember(*report, "rounds")) {
      for (const json::value& r : *rounds) {
        if (!r.is_object()) continue;
        furthest = std::max(furthest, static_cast<double>(roundHalfUp(
                                          readNumber(r.as_object().if_contains("round")).value_or(0))));
      }
    }
    const auto winner = readNumber(report->if_contains("winnerTeam"))
                            ? readNumber(report->if_contains("winnerTeam"))
                            : readNumber(&match.winnerTeam);
    std::string when(match.completedOrCreated());
    runs.push_back({when, static_cast<std::int64_t>(furthest), winner == 0.0});
  }
  std::stable_sort(runs.begin(), runs.end(),
                   [](const CampaignRun& a, const CampaignRun& b) { return a.when > b.when; });
  if (runs.size() > kCampaignGamesConsidered) runs.resize(kCampaignGamesConsidered);
  return runs;
}

// Wins on 1v1 and 3v3 feed the ranked unlocks; plays on 1v1 feed the team quickplay unlock and
// count losses too.
struct QuickplayCounts {
  std::int64_t plays1v1 = 0;
  std::int64_t wins1v1 = 0;
  std::int64_t wins3v3 = 0;
};

QuickplayCounts quickplayCounts(const std::vector<const Match*>& mine, std::string_view userId) {
  QuickplayCounts counts;
  for (const Match* record : mine) {
    const Match& match = *record;
    if (Match::textOf(match.kind) != "custom" || !match.completed()) continue;
    if (!match.participants) continue;
    const auto& participants = *match.participants;
    const records::MatchParticipant* me = nullptr;
    for (const auto& p : participants) {
      if (p.userIdText() == userId) me = &p;
    }
    if (!me) continue;
    const std::int64_t size = std::clamp<std::int64_t>(
        roundHalfUp(static_cast<double>(participants.size()) / 2.0), 1, 3);
    const auto team = readNumber(&me->team);
    const auto winner = winnerTeam(match);
    const bool won = team && winner && *team == *winner;
    if (size == 1) {
      ++counts.plays1v1;
      counts.wins1v1 += won;
    } else if (size == 3) {
      counts.wins3v3 += won;
    }
  }
  return counts;
}

}  // namespace

json::object TovekStore::progressionUnlocksForUser(std::string_view userId) {
  requireEconomyUser(userId);
  // Only matches the user takes part in can count.
  const std::vector<const Match*> mine = matches_.matchesOf(userId);
  std::int64_t campaignStage = 1;
  for (const CampaignRun& run : campaignRuns(mine, userId)) {
    campaignStage = std::max(campaignStage, run.furthestRound + (run.won ? 1 : 0));
  }
  const QuickplayCounts counts = quickplayCounts(mine, userId);
  const auto accessibleCount = static_cast<std::int64_t>(accessibleFactionIdsForUser(userId).size());

  auto rankedStatus = [&](std::int64_t wins, std::string_view practiceReason) {
    json::object practice =
        unlockStatus(wins, domain::kRankedRequiredQuickplayWins, practiceReason);
    if (!practice.at("unlocked").as_bool()) return practice;
    return unlockStatus(std::min<std::int64_t>(accessibleCount, domain::kRankedRequiredFactionAccess),
                        domain::kRankedRequiredFactionAccess,
                        "Have 3 accessible factions for faction select.");
  };
  json::object ranked{
      {"ranked_1v1_solo", rankedStatus(counts.wins1v1, "Win 3 quickplay 1v1 matches.")},
      {"ranked_3v3_solo", rankedStatus(counts.wins3v3, "Win 3 quickplay 3v3 matches.")},
      {"ranked_3v3_team", rankedStatus(counts.wins3v3, "Win 3 quickplay 3v3 matches.")},
      {"hero_survival_coop", unlockStatus(1, 1, "Available now.")},
  };
  return {{"quickplay1v1", unlockStatus(campaignStage, domain::kQuickplay1v1RequiredCampaignStage,
                                        "Reach campaign stage 4 by winning stage 3.")},
          {"quickplayTeam", unlockStatus(counts.plays1v1, domain::kQuickplayTeamRequired1v1Plays,
                                         "Play 2 quickplay 1v1 matches.")},
          {"ranked", std::move(ranked)}};
}

namespace {

// The tag of a text made while the UTC day turned: no lookup asks for it.
constexpr std::int64_t kNoDay = std::numeric_limits<std::int64_t>::min();

}  // namespace

json::object TovekStore::progressionForUser(std::string_view userId) {
  return json::parse(progressionText(userId)).as_object();
}

std::string TovekStore::progressionText(std::string_view userId) {
  std::string out;
  out.reserve(24 * 1024);
  JsonWriter w(out);
  writeProgression(w, userId);
  return out;
}

void TovekStore::writeProgression(JsonWriter& w, std::string_view userId) {
  // Every part below is normalised on read and written back when that changed its records.
  // Normalising is idempotent, so while the records are unchanged since a text was kept (and
  // the tags match: the UTC day picks quest periods, the free rotation and whether the daily
  // reward can be claimed; the matches give the unlocks) the kept text is what normalising would
  // give, and nothing would be written. A text made while the day turned is not kept.
  requireEconomyUser(userId);
  const std::int64_t day = domain::utcDayNumber(nowMillis());
  const std::uint64_t matchesVersion = matches_.version();
  const RecordTextCache::Text* head = economy_.keptText(userId, day, matchesVersion);
  if (!head) {
    RecordTextCache::Text made;
    made.tag = day;
    made.version = matchesVersion;
    JsonWriter h(made.text);
    const std::string wallet = records::toJsonText(economy_.wallet(userId));
    const auto owned = economy_.ownedFactionIds(userId);
    const auto accessible = economy_.accessibleFactionIds(userId);
    const json::object unlocks = progressionUnlocksForUser(userId);
    bool rankedEligible = false;
    for (const auto& [queue, status] : unlocks.at("ranked").as_object()) {
      rankedEligible |= status.as_object().at("unlocked").as_bool();
    }
    h.key("wallet");
    h.text(wallet);
    h.key("ownedFactionIds");
    h.beginArray();
    for (const auto& f : owned) h.string(f);
    h.endArray();
    h.key("baseGameFactionIds");
    h.beginArray();
    h.endArray();
    h.key("freeRotationFactionIds");
    h.beginArray();
    for (const auto& f : economy_.freeRotationFactionIds()) h.string(f);
    h.endArray();
    h.key("rankedRequiredFactionAccess");
    h.number(domain::kRankedRequiredFactionAccess);
    h.key("rankedEligible");
    h.boolean(rankedEligible);
    h.key("accessibleFactionCount");
    h.number(static_cast<std::int64_t>(accessible.size()));
    h.key("unlocks");
    h.value(unlocks);
    if (domain::utcDayNumber(nowMillis()) != day) made.tag = kNoDay;
    head = &economy_.keepText(userId, std::move(made));
  }
  w.beginObject();
  w.out() += head->text;
  w.wroteValue();
  progression_.writeProgress(w, userId);
  w.endObject();
}

json::object TovekStore::claimDailyReward(std::string_view userId) {
  requireEconomyUser(userId);
  const records::DailyReward state = progression_.dailyReward(userId);
  if (!state.canClaim) return progressionForUser(userId);

  records::DailyReward claimed = progression_.claimedDailyReward(state);
  economy_.grantCurrency(userId, claimed.rewardCurrency->toDouble(), "earned");
  progression_.putDailyReward(userId, std::move(claimed));
  return progressionForUser(userId);
}

void TovekStore::requireQuickplayAccess(std::string_view userId, std::int64_t size) {
  const json::object unlocks = progressionUnlocksForUser(userId);
  // Size 1 is checked against the 1v1 unlock; any other size falls under the team unlock.
  const json::object& status =
      unlocks.at(size == 1 ? "quickplay1v1" : "quickplayTeam").as_object();
  if (!status.at("unlocked").as_bool()) {
    throw ServiceError(std::string(status.at("reason").as_string()));
  }
}

void TovekStore::requireRankedAccess(std::string_view userId, std::string_view queueId) {
  // Comes before the lookup, since at() on an unknown queue would throw something other than a
  // ServiceError.
  if (!domain::isRankedQueueId(queueId)) throw ServiceError("Invalid ranked queue.");
  const json::object unlocks = progressionUnlocksForUser(userId);
  const json::object& status = unlocks.at("ranked").as_object().at(queueId).as_object();
  if (!status.at("unlocked").as_bool()) {
    throw ServiceError(std::string(status.at("reason").as_string()));
  }
}

void TovekStore::applyQuestProgress(const json::object& match, const json::object& report) {
  if (auto typed = Match::decode(match)) applyQuestProgress(*typed, report);
}

void TovekStore::applyQuestProgress(const Match& match, const json::object& report) {
  const json::array* players = arrayMember(report, "players");
  if (!players) return;
  std::unordered_set<std::string> participants;
  for (const auto& p : match.players()) participants.emplace(p.userIdText());
  const std::vector<std::string> rotation = economy_.freeRotationFactionIds();
  const std::string nowIso = now();
  // A report naming a player twice still advances (and pays) that player once.
  std::unordered_set<std::string> done;

  for (const json::value& player : *players) {
    if (!player.is_object()) continue;
    const std::string userId = text(player.as_object(), "userId");
    if (!accounts_.contains(userId) || !participants.count(userId)) continue;  // AI or outsider
    if (!done.insert(userId).second) continue;
    // The user's participant record, as the objectives read it (its team and faction).
    const records::MatchParticipant* participant = match.participant(userId);
    const json::object participantRecord =
        participant ? records::toJsonObject(*participant) : json::object();
    const json::object* asParticipant = participant ? &participantRecord : nullptr;

    const std::int64_t earned =
        progression_.advanceByReport(userId, asParticipant, report, rotation, nowIso);
    if (earned > 0) economy_.grantCurrency(userId, static_cast<double>(earned), "earned");
  }
}

}  // namespace tovek::store
