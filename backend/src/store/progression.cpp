// Progression: unlocks worked out from match history, quest and achievement progress advanced by
// match reports, and the daily reward. Per-user records are normalised on every read and written
// back only when that changed them.
#include <algorithm>
#include <boost/json.hpp>
#include <cmath>
#include <limits>
#include <unordered_set>

#include "domain/catalogue.h"
#include "domain/errors.h"
#include "domain/progression_records.h"
#include "domain/progression_tables.h"
#include "domain/whole_numbers.h"
#include "store/json_writer.h"
#include "store/records/economy.h"
#include "store/record_text_cache.h"
#include "store/records/matches.h"
#include "store/store_indexes.h"
#include "store/table.h"
#include "store/tovek_store.h"

namespace tovek::store {

namespace json = boost::json;
using domain::readNumber;
using records::Match;

namespace {

constexpr std::size_t kCampaignGamesConsidered = 100;

void putIfChanged(Collection& collection, std::string_view key, const json::value& value) {
  const json::value* stored = collection.find(key);
  if (!stored || *stored != value) collection.put(key, value);
}

std::string text(const json::object& o, std::string_view key) {
  const json::value* v = o.if_contains(key);
  return v && v->is_string() ? std::string(v->as_string()) : std::string();
}

const json::object* objectMember(const json::object& o, std::string_view key) {
  const json::value* v = o.if_contains(key);
  return v && v->is_object() ? &v->as_object() : nullptr;
}

const json::array* arrayMember(const json::object& o, std::string_view key) {
  const json::value* v = o.if_contains(key);
  return v && v->is_array() ? &v->as_array() : nullptr;
}

// domain::normalizeDailyReward, on the typed record: every member set, in declaration order.
records::DailyReward normalizedDailyReward(const records::DailyReward& in, std::int64_t nowMs) {
  auto whole = [](const records::Number& n) {
    const json::value v = n.toJson();
    return domain::wholeNonNegative(&v);
  };
  const std::optional<std::string>& last = in.lastClaimedPeriodId;
  const std::int64_t streak = whole(in.streak);
  records::DailyReward out;
  out.lastClaimedPeriodId = last;
  out.streak = streak;
  out.bestStreak = std::max(whole(in.bestStreak), streak);
  out.rewardCurrency = records::Number(
      in.rewardCurrency ? whole(*in.rewardCurrency)
                        : std::int64_t{domain::dailyRewardForStreak(streak > 0 ? streak : 1)});
  out.canClaim = !last || *last != domain::dailyPeriodId(nowMs);
  out.nextRewardCurrency =
      out.canClaim ? domain::dailyRewardForStreak(domain::nextDailyStreak(last, streak, nowMs)) : 0;
  return out;
}

// Halves toward positive infinity, as every rounding in the service.
std::int64_t roundHalfUp(double value) { return domain::saturatingWhole(std::floor(value + 0.5)); }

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

// The user's completed campaign runs, as the single-player history sees them. `mine`: the keys of
// the matches the user takes part in, in store order.
std::vector<CampaignRun> campaignRuns(const Collection& matches, const std::vector<std::string>& mine,
                                      std::string_view userId) {
  std::vector<CampaignRun> runs;
  for (const auto& key : mine) {
    const Match* record = ConstTable<Match>(matches).find(key);
    if (!record) continue;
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

struct QuickplayCounts {
  std::int64_t plays1v1 = 0;
  std::int64_t wins1v1 = 0;
  std::int64_t wins3v3 = 0;
};

QuickplayCounts quickplayCounts(const Collection& matches, const std::vector<std::string>& mine,
                                std::string_view userId) {
  QuickplayCounts counts;
  for (const auto& key : mine) {
    const Match* record = ConstTable<Match>(matches).find(key);
    if (!record) continue;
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

void TovekStore::createProgressionRecords(std::string_view userId) {
  json::array quests;
  for (const auto& quest : domain::questDefinitions()) {
    quests.emplace_back(domain::freshQuestEntry(quest, nowMillis()));
  }
  userQuestProgress.put(userId, std::move(quests));
  json::array achievements;
  for (const auto& achievement : domain::achievementDefinitions()) {
    achievements.emplace_back(domain::freshAchievementEntry(achievement));
  }
  userAchievementProgress.put(userId, std::move(achievements));
  userDailyRewards.put(userId, domain::defaultDailyReward());
}

json::array TovekStore::questProgressForUser(std::string_view userId) {
  requireEconomyUser(userId);
  const json::value* stored = userQuestProgress.find(userId);
  json::array list = domain::normalizeQuestProgress(stored ? *stored : json::value(), nowMillis());
  putIfChanged(userQuestProgress, userId, list);
  return list;
}

json::array TovekStore::achievementProgressForUser(std::string_view userId) {
  requireEconomyUser(userId);
  const json::value* stored = userAchievementProgress.find(userId);
  json::array list = domain::normalizeAchievementProgress(stored ? *stored : json::value());
  putIfChanged(userAchievementProgress, userId, list);
  return list;
}

records::DailyReward TovekStore::dailyRewardRecordForUser(std::string_view userId) {
  requireEconomyUser(userId);
  Table<records::DailyReward> rewards(userDailyRewards);
  const records::DailyReward* stored = rewards.find(userId);
  records::DailyReward state = normalizedDailyReward(
      stored ? *stored : *records::DailyReward::decode(domain::defaultDailyReward()), nowMillis());
  if (!stored || !records::holdsSame(*stored, state)) rewards.put(userId, state);
  return state;
}

json::object TovekStore::dailyRewardForUser(std::string_view userId) {
  return records::toJsonObject(dailyRewardRecordForUser(userId));
}

json::object TovekStore::progressionUnlocksForUser(std::string_view userId) {
  requireEconomyUser(userId);
  // Only matches the user takes part in can count.
  const std::vector<std::string> mine = indexes().matchesByUser.keys(userId);
  std::int64_t campaignStage = 1;
  for (const CampaignRun& run : campaignRuns(matches, mine, userId)) {
    campaignStage = std::max(campaignStage, run.furthestRound + (run.won ? 1 : 0));
  }
  const QuickplayCounts counts = quickplayCounts(matches, mine, userId);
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

// What a quest or achievement shows before its `progress`: the definition's members as text,
// without the closing brace, and the key. Made once: the tables never change.
template <typename Definition>
std::vector<std::string> openingsOf(const std::vector<Definition>& definitions) {
  std::vector<std::string> out;
  for (const Definition& definition : definitions) {
    std::string text = jsonText(definition.toJson());
    text.pop_back();
    text += ",\"progress\":";
    out.push_back(std::move(text));
  }
  return out;
}

const std::vector<std::string>& questOpenings() {
  static const std::vector<std::string> texts = openingsOf(domain::questDefinitions());
  return texts;
}

const std::vector<std::string>& achievementOpenings() {
  static const std::vector<std::string> texts = openingsOf(domain::achievementDefinitions());
  return texts;
}

// The tag of a text made while the UTC day turned: no lookup asks for it.
constexpr std::int64_t kNoDay = std::numeric_limits<std::int64_t>::min();

// The text of each entry of a normalised list.
RecordTextCache::Text entryTexts(const json::array& entries, std::int64_t tag) {
  RecordTextCache::Text out;
  out.tag = tag;
  out.ends.reserve(entries.size());
  for (const json::value& entry : entries) {
    JsonWriter::appendValue(out.text, entry);
    out.ends.push_back(static_cast<std::uint32_t>(out.text.size()));
  }
  return out;
}

// `[{definition..., "progress": entry}, ...]`: one element per definition, in table order.
void writeEntries(JsonWriter& w, const std::vector<std::string>& openings,
                  const RecordTextCache::Text& entries) {
  w.beginArray();
  std::string& out = w.out();
  for (std::size_t i = 0; i < openings.size(); ++i) {
    if (i > 0) out.push_back(',');
    out += openings[i];
    out += entries.part(i);
    out.push_back('}');
  }
  w.endArray();
}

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
  StoreIndexes& index = indexes();
  // Every part below is normalised on read and written back when that changed its records.
  // Normalising is idempotent, so while the records are unchanged since a text was kept (and
  // the tags match: the UTC day picks quest periods, the free rotation and whether the daily
  // reward can be claimed; the matches give the unlocks) the kept text is what normalising would
  // give, and nothing would be written. A text made while the day turned is not kept.
  requireEconomyUser(userId);
  const std::int64_t day = domain::utcDayNumber(nowMillis());
  const std::uint64_t matchesVersion = matches.version();
  const RecordTextCache::Text* head = index.economyTexts.find(userId, day, matchesVersion);
  if (!head) {
    RecordTextCache::Text made;
    made.tag = day;
    made.version = matchesVersion;
    JsonWriter h(made.text);
    const std::string wallet = records::toJsonText(walletRecordForUser(userId));
    const auto owned = ownedFactionIdsForUser(userId);
    const auto accessible = accessibleFactionIdsForUser(userId);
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
    for (const auto& f : freeRotationFactionIds()) h.string(f);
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
    head = &index.economyTexts.keep(userId, std::move(made));
  }
  w.beginObject();
  w.out() += head->text;
  w.wroteValue();

  // Quest and achievement entries are normalised on every read and written back when that
  // changed them. Normalising is idempotent and the quest periods follow the UTC day, so while
  // the record is unchanged since its text was kept (and, for quests, the day is the same) the
  // kept text is what normalising would give, and nothing would be written.
  const std::int64_t nowMs = nowMillis();
  const std::int64_t questDay = domain::utcDayNumber(nowMs);
  const RecordTextCache::Text* quests = index.questTexts.find(userId, questDay);
  if (!quests) {
    const json::value* stored = userQuestProgress.find(userId);
    const json::array list = domain::normalizeQuestProgress(stored ? *stored : json::value(), nowMs);
    putIfChanged(userQuestProgress, userId, list);
    quests = &index.questTexts.keep(userId, entryTexts(list, questDay));
  }
  w.key("quests");
  writeEntries(w, questOpenings(), *quests);

  const RecordTextCache::Text* achievements = index.achievementTexts.find(userId, 0);
  if (!achievements) {
    const json::array list = achievementProgressForUser(userId);
    achievements = &index.achievementTexts.keep(userId, entryTexts(list, 0));
  }
  w.key("achievements");
  writeEntries(w, achievementOpenings(), *achievements);

  const std::int64_t rewardDay = domain::utcDayNumber(nowMillis());
  const RecordTextCache::Text* reward = index.dailyRewardTexts.find(userId, rewardDay);
  if (!reward) {
    RecordTextCache::Text made;
    made.text = records::toJsonText(dailyRewardRecordForUser(userId));
    made.tag = domain::utcDayNumber(nowMillis()) == rewardDay ? rewardDay : kNoDay;
    reward = &index.dailyRewardTexts.keep(userId, std::move(made));
  }
  w.key("dailyReward");
  w.text(reward->text);
  w.endObject();
}

json::object TovekStore::claimDailyReward(std::string_view userId) {
  const records::DailyReward state = dailyRewardRecordForUser(userId);
  if (!state.canClaim) return progressionForUser(userId);

  const std::int64_t streak =
      domain::nextDailyStreak(state.lastClaimedPeriodId, state.streak.toInt(), nowMillis());
  const int reward = domain::dailyRewardForStreak(streak);
  grantCurrency(userId, reward, "earned");
  records::DailyReward claimed;
  claimed.lastClaimedPeriodId = domain::dailyPeriodId(nowMillis());
  claimed.streak = streak;
  claimed.bestStreak = std::max(state.bestStreak.toInt(), streak);
  claimed.rewardCurrency = records::Number(reward);
  claimed.canClaim = false;
  claimed.nextRewardCurrency = 0;
  Table<records::DailyReward>(userDailyRewards).put(userId, std::move(claimed));
  return progressionForUser(userId);
}

void TovekStore::requireQuickplayAccess(std::string_view userId, std::int64_t size) {
  const json::object unlocks = progressionUnlocksForUser(userId);
  const json::object& status =
      unlocks.at(size == 1 ? "quickplay1v1" : "quickplayTeam").as_object();
  if (!status.at("unlocked").as_bool()) {
    throw ServiceError(std::string(status.at("reason").as_string()));
  }
}

void TovekStore::requireRankedAccess(std::string_view userId, std::string_view queueId) {
  if (!domain::isRankedQueueId(queueId)) throw ServiceError("Invalid ranked queue.");
  const json::object unlocks = progressionUnlocksForUser(userId);
  const json::object& status = unlocks.at("ranked").as_object().at(queueId).as_object();
  if (!status.at("unlocked").as_bool()) {
    throw ServiceError(std::string(status.at("reason").as_string()));
  }
}

namespace {

// Moves one entry by one match's result; returns the reward to pay when the entry was completed
// by it (0 otherwise).
template <typename Definition>
int advanceEntry(json::object& entry, const Definition& definition,
                 const domain::ObjectiveResult& result, const std::string& nowIso) {
  if (result.increment <= 0 && !result.uniqueKeys) return 0;
  const std::int64_t target = definition.objective.target;
  std::int64_t progress = entry.at("progress").as_int64();
  if (result.uniqueKeys) entry["uniqueKeys"] = domain::toJsonArray(*result.uniqueKeys);
  if (definition.objective.type == "win_with_distinct_factions") {
    progress = static_cast<std::int64_t>(entry.at("uniqueKeys").as_array().size());
  } else {
    progress =
        domain::saturatingWhole(std::floor(static_cast<double>(progress) + result.increment));
  }
  progress = std::min(progress, target);
  entry["progress"] = progress;
  if (progress < target) return 0;
  entry["completed"] = true;
  entry["rewardedAt"] = nowIso;
  return definition.rewardCurrency;
}

// The entry's keys, for objectives that count distinct values.
std::vector<std::string> entryKeys(const json::object& entry) {
  return domain::uniqueStrings(entry.if_contains("uniqueKeys"));
}

}  // namespace

void TovekStore::applyQuestProgress(const json::object& match, const json::object& report) {
  if (auto typed = Match::decode(match)) applyQuestProgress(*typed, report);
}

void TovekStore::applyQuestProgress(const Match& match, const json::object& report) {
  const json::array* players = arrayMember(report, "players");
  if (!players) return;
  std::unordered_set<std::string> participants;
  for (const auto& p : match.players()) participants.emplace(p.userIdText());
  const std::vector<std::string> rotation = freeRotationFactionIds();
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

    std::int64_t earned = 0;
    json::array quests = questProgressForUser(userId);
    const auto& questDefs = domain::questDefinitions();
    for (std::size_t i = 0; i < questDefs.size(); ++i) {
      json::object& entry = quests[i].as_object();
      if (entry.at("completed").as_bool()) continue;
      const auto result = domain::objectiveProgressForParticipant(
          questDefs[i].objective, asParticipant, report, userId, entryKeys(entry), rotation);
      earned += advanceEntry(entry, questDefs[i], result, nowIso);
    }
    putIfChanged(userQuestProgress, userId, quests);

    json::array achievements = achievementProgressForUser(userId);
    const auto& achievementDefs = domain::achievementDefinitions();
    for (std::size_t i = 0; i < achievementDefs.size(); ++i) {
      json::object& entry = achievements[i].as_object();
      if (entry.at("completed").as_bool()) continue;
      const auto result = domain::objectiveProgressForParticipant(
          achievementDefs[i].objective, asParticipant, report, userId, entryKeys(entry), rotation);
      earned += advanceEntry(entry, achievementDefs[i], result, nowIso);
    }
    putIfChanged(userAchievementProgress, userId, achievements);
    if (earned > 0) grantCurrency(userId, static_cast<double>(earned), "earned");
  }
}

// --- restore --------------------------------------------------------------------------------

json::value TovekStore::restoreQuestProgress(TovekStore& store, std::string_view,
                                             json::value record) {
  if (!record.is_array()) throw ServiceError("Invalid stored state: quest progress is not a list.");
  return domain::normalizeQuestProgress(record, store.nowMillis());
}

json::value TovekStore::restoreAchievementProgress(TovekStore&, std::string_view,
                                                   json::value record) {
  if (!record.is_array()) {
    throw ServiceError("Invalid stored state: achievement progress is not a list.");
  }
  return domain::normalizeAchievementProgress(record);
}

json::value TovekStore::restoreDailyReward(TovekStore& store, std::string_view,
                                           json::value record) {
  if (!record.is_object()) {
    throw ServiceError("Invalid stored state: a daily reward state is not an object.");
  }
  return domain::normalizeDailyReward(record, store.nowMillis());
}

}  // namespace tovek::store
