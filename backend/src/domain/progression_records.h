// Per-user progression records and their normalisers: quest entries (reset every period of their
// cadence), achievement entries (kept for ever) and the daily reward state. Pure functions of the
// stored value and the current time; the store calls them on every read and on restore.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "domain/progression_tables.h"

namespace tovek::domain {

// The 41 achievements: built once from the catalogue's factions, in catalogue order.
const std::vector<AchievementDefinition>& achievementDefinitions();

boost::json::object freshQuestEntry(const QuestDefinition& quest, std::int64_t nowMs);
boost::json::object freshAchievementEntry(const AchievementDefinition& achievement);

// One entry per quest definition, in definition order. A stored entry survives only while its
// `periodId` is the current period of its cadence; entries of unknown quests are dropped.
boost::json::array normalizeQuestProgress(const boost::json::value& stored, std::int64_t nowMs);
// One entry per achievement definition, in definition order; distinct-faction progress is the
// number of its unique keys.
boost::json::array normalizeAchievementProgress(const boost::json::value& stored);

boost::json::object defaultDailyReward();
// Streaks become whole numbers (best at least the streak), `canClaim` follows the last claim's
// day, `nextRewardCurrency` what a claim now would pay (0 when it cannot be claimed).
boost::json::object normalizeDailyReward(const boost::json::value& stored, std::int64_t nowMs);

}  // namespace tovek::domain
