/*
 * Rebuilds a user's quest, achievement and daily reward records from whatever was stored. The
 * definition tables drive the result, not the stored list: each definition is looked up by id, a
 * match is cleaned and capped, and a missing one is replaced by a fresh entry. Quests must also
 * carry the current period. The normalisers return new JSON and leave their input untouched, so
 * saving the result is up to the caller.
 */
#include "domain/progression_records.h"

#include <algorithm>
#include <optional>

#include <boost/json.hpp>

#include "domain/factions.h"

namespace tovek::domain {

namespace json = boost::json;

namespace {

// The first match wins when an id is stored twice. The pointer leads into `stored` and is valid
// only while that value is alive and unchanged.
const json::object* findEntry(const json::value& stored, std::string_view idKey,
                              std::string_view id) {
  if (!stored.is_array()) return nullptr;
  for (const json::value& item : stored.as_array()) {
    if (!item.is_object()) continue;
    const json::value* v = item.as_object().if_contains(idKey);
    if (v && v->is_string() && v->as_string() == id) return &item.as_object();
  }
  return nullptr;
}

// Progress, completion and payment shared by quest and achievement entries.
void fillProgress(json::object& out, const json::object& in, std::int64_t progress,
                  std::int64_t target) {
  // Progress is capped at the target: 30 stored against a target of 25 is written as 25.
  progress = std::min(progress, target);
  const json::value* completed = in.if_contains("completed");
  out["progress"] = progress;
  out["target"] = target;
  // A stored true is kept even when progress is below the target, so raising a target does not
  // take back a completion.
  out["completed"] = (completed && completed->is_bool() && completed->as_bool()) ||
                     progress >= target;
  // The stored value is copied as it is. When it is absent or null the key is left out altogether.
  if (const json::value* paid = in.if_contains("rewardedAt"); paid && !paid->is_null()) {
    out["rewardedAt"] = *paid;
  }
}

}  // namespace

const std::vector<AchievementDefinition>& achievementDefinitions() {
  // A function-local static is initialised once, even with several threads calling, and the
  // returned reference stays valid from then on.
  static const std::vector<AchievementDefinition> table = [] {
    std::vector<FactionLabel> factions;
    for (const GameFaction& f : gameFactions()) {
      factions.push_back({std::string(f.id), std::string(f.name)});
    }
    return buildAchievementDefinitions(factions);
  }();
  return table;
}

// The period is fixed from nowMs, so normalizeQuestProgress keeps this entry until the period of
// its cadence changes.
json::object freshQuestEntry(const QuestDefinition& quest, std::int64_t nowMs) {
  return {{"questId", quest.id},
          {"cadence", quest.cadence},
          {"progress", 0},
          {"target", quest.objective.target},
          {"completed", false},
          {"periodId", periodIdForQuest(quest.cadence, nowMs)},
          {"uniqueKeys", json::array()}};
}

json::object freshAchievementEntry(const AchievementDefinition& achievement) {
  return {{"achievementId", achievement.id},
          {"progress", 0},
          {"target", achievement.objective.target},
          {"completed", false},
          {"uniqueKeys", json::array()}};
}

json::array normalizeQuestProgress(const json::value& stored, std::int64_t nowMs) {
  json::array out;
  for (const QuestDefinition& quest : questDefinitions()) {
    const std::string period = periodIdForQuest(quest.cadence, nowMs);
    const json::object* in = findEntry(stored, "questId", quest.id);
    const json::value* storedPeriod = in ? in->if_contains("periodId") : nullptr;
    // A missing, mistyped or different period drops the whole entry, so progress, unique keys and
    // the rewardedAt mark all start over together.
    if (!in || !storedPeriod || !storedPeriod->is_string() || storedPeriod->as_string() != period) {
      out.emplace_back(freshQuestEntry(quest, nowMs));
      continue;
    }
    const auto keys = uniqueStrings(in->if_contains("uniqueKeys"));
    json::object entry{{"questId", quest.id}, {"cadence", quest.cadence}};
    fillProgress(entry, *in, wholeNonNegative(in->if_contains("progress")),
                 quest.objective.target);
    entry["periodId"] = period;
    entry["uniqueKeys"] = toJsonArray(keys);
    out.emplace_back(std::move(entry));
  }
  return out;
}

json::array normalizeAchievementProgress(const json::value& stored) {
  json::array out;
  for (const AchievementDefinition& achievement : achievementDefinitions()) {
    const json::object* in = findEntry(stored, "achievementId", achievement.id);
    if (!in) {
      out.emplace_back(freshAchievementEntry(achievement));
      continue;
    }
    const auto keys = uniqueStrings(in->if_contains("uniqueKeys"));
    // For distinct factions the keys are the truth and the stored number is ignored: three
    // different keys with a stored progress of 7 give 3. Duplicates are already gone from `keys`.
    const std::int64_t progress = achievement.objective.type == "win_with_distinct_factions"
                                      ? static_cast<std::int64_t>(keys.size())
                                      : wholeNonNegative(in->if_contains("progress"));
    json::object entry{{"achievementId", achievement.id}};
    fillProgress(entry, *in, progress, achievement.objective.target);
    entry["uniqueKeys"] = toJsonArray(keys);
    out.emplace_back(std::move(entry));
  }
  return out;
}

// There is no lastClaimedPeriodId here, and normalizeDailyReward reads its absence as never
// claimed.
json::object defaultDailyReward() {
  return {{"streak", 0},
          {"bestStreak", 0},
          {"rewardCurrency", kDailyRewardBaseCurrency},
          {"canClaim", true},
          {"nextRewardCurrency", kDailyRewardBaseCurrency}};
}

json::object normalizeDailyReward(const json::value& stored, std::int64_t nowMs) {
  static const json::object kEmpty;
  // Anything but an object is treated as an empty record, so every field below falls back to its
  // own default.
  const json::object& in = stored.is_object() ? stored.as_object() : kEmpty;
  std::optional<std::string> last;
  if (const json::value* v = in.if_contains("lastClaimedPeriodId"); v && v->is_string()) {
    last = std::string(v->as_string());
  }
  const std::int64_t streak = wholeNonNegative(in.if_contains("streak"));
  const std::int64_t best = std::max(wholeNonNegative(in.if_contains("bestStreak")), streak);
  // Recomputed from the last claim's day; a stored canClaim is not read.
  const bool canClaim = !last || *last != dailyPeriodId(nowMs);
  const json::value* storedReward = in.if_contains("rewardCurrency");
  // Only an absent or null reward is worked out again, so a stored 0 stays 0. A streak of 0 is
  // priced as day 1.
  const std::int64_t reward = storedReward && !storedReward->is_null()
                                  ? wholeNonNegative(storedReward)
                                  : dailyRewardForStreak(streak > 0 ? streak : 1);

  json::object out;
  if (last) out["lastClaimedPeriodId"] = *last;
  out["streak"] = streak;
  out["bestStreak"] = best;
  out["rewardCurrency"] = reward;
  out["canClaim"] = canClaim;
  // With a claim yesterday and a streak of 3, the next claim is day 4 and pays the base plus one
  // milestone bonus, within the cap.
  out["nextRewardCurrency"] = canClaim ? dailyRewardForStreak(nextDailyStreak(last, streak, nowMs))
                                       : 0;
  return out;
}

}  // namespace tovek::domain
