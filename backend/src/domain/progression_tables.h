// Progression rules that need no store: the quest and achievement tables, period identifiers,
// the daily reward table and streak rule, unit class/type matching and how one reported match
// advances one objective. Everything here is a pure function of its arguments; times are
// milliseconds since the Unix epoch (UTC).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/fwd.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

namespace tovek::domain {

inline constexpr int kRankedRequiredFactionAccess = 3;
inline constexpr int kQuickplay1v1RequiredCampaignStage = 4;
inline constexpr int kQuickplayTeamRequired1v1Plays = 2;
inline constexpr int kRankedRequiredQuickplayWins = 3;
inline constexpr int kDailyRewardBaseCurrency = 50;
inline constexpr int kDailyRewardMilestoneBonus = 25;
inline constexpr int kDailyRewardMaxCurrency = 150;

// What a quest or achievement counts. `unitClass`, `unitType` and `factionId` are empty when the
// type does not use them. `threshold` is only used by `win_with_unit_class_count`: the number of
// units of the class a player must field in a won match for it to count (0 means "use target").
struct Objective {
  std::string type;
  int target = 0;
  std::string unitClass;
  std::string unitType;
  std::string factionId;
  int threshold = 0;

  boost::json::object toJson() const;
};

struct QuestDefinition {
  std::string id;
  std::string cadence;  // daily, weekly or seasonal
  std::string title;
  std::string description;
  int rewardCurrency = 0;
  Objective objective;

  boost::json::object toJson() const;
};

struct AchievementDefinition {
  std::string id;
  std::string title;
  std::string description;
  std::string badge;
  int rewardCurrency = 0;
  Objective objective;

  boost::json::object toJson() const;
};

// The fixed quest table, in display order.
const std::vector<QuestDefinition>& questDefinitions();

struct FactionLabel {
  std::string id;
  std::string name;
};

// Builds the achievement table: four fixed ones, one per faction (in the given order), one per
// unit type and one per unit class. `achievementDefinitions()` (progression_catalogue.cpp) calls it
// with the catalogue's factions.
std::vector<AchievementDefinition> buildAchievementDefinitions(
    const std::vector<FactionLabel>& factionsInOrder);

// "cavalry-archer" -> "Cavalry Archer": pieces split at runs of '-', '_' and whitespace.
std::string titleCaseUnit(std::string_view word);

// --- Time and periods -------------------------------------------------------------------------

inline constexpr std::int64_t kMillisPerDay = 86'400'000;

// Whole days from 1970-01-01 to the UTC calendar day of `epochMs` (negative before 1970).
std::int64_t utcDayNumber(std::int64_t epochMs);
// "2026-07-16"
std::string dailyPeriodId(std::int64_t epochMs);
// "2026-W29": weeks are counted from 1 January, so 1-7 January is W01 and 31 December W53.
std::string weeklyPeriodId(std::int64_t epochMs);
// "2026-S3": quarters of the calendar year.
std::string seasonalPeriodId(std::int64_t epochMs);
// The period id of a cadence; any cadence other than daily or weekly is seasonal.
std::string periodIdForQuest(std::string_view cadence, std::int64_t epochMs);

// --- Daily reward -----------------------------------------------------------------------------

// 50 for streaks 1-3, +25 per further full three days, at most 150. Streaks below 1 count as 1.
int dailyRewardForStreak(std::int64_t streak);
// 1 when nothing was claimed before or the last claim was not yesterday; else the streak plus 1.
std::int64_t nextDailyStreak(const std::optional<std::string>& lastClaimedPeriodId,
                             std::int64_t storedStreak, std::int64_t nowMs);

// --- Lenient value reading --------------------------------------------------------------------

// A JSON number, or a string that reads wholly as a decimal number (surrounding whitespace
// allowed; the empty string reads as 0). Anything else, and non-finite values, give nothing.
std::optional<double> readNumber(const boost::json::value* value);
// The whole part of a number, not below 0; `fallback` when the value is not a number.
std::int64_t wholeNonNegative(const boost::json::value* value, std::int64_t fallback = 0);

// Each element as text (strings as they are; numbers and booleans written out; other values
// dropped), trimmed; empty ones and repeats dropped, first kept. A non-array gives an empty list.
std::vector<std::string> uniqueStrings(const boost::json::value* list);
// The same of a list of strings.
std::vector<std::string> uniqueStrings(const std::vector<std::string>& list);
boost::json::array toJsonArray(const std::vector<std::string>& strings);

// --- Unit matching ----------------------------------------------------------------------------

// Whether a unit type belongs to a class (`any` matches everything). Case-insensitive.
bool unitMatchesClass(std::string_view unitType, std::string_view unitClass);
// Whether a unit type contains the target type once both are lower-cased and runs of '_' and
// whitespace become one '-' ("archer" matches "Cavalry_Archer").
bool unitMatchesType(std::string_view unitType, std::string_view targetType);

// --- Objectives against a match report --------------------------------------------------------

struct ObjectiveResult {
  double increment = 0;
  // Set only for `win_with_distinct_factions` on a won match: the old keys plus this faction.
  std::optional<std::vector<std::string>> uniqueKeys;
};

// How far one reported match moves `objective` for `userId`. `match` is the stored match record
// (participants give team and faction), `report` the accepted report. `oldKeys` are the entry's
// stored unique keys; `freeRotation` is today's free rotation (for the "free_rotation" faction).
ObjectiveResult objectiveProgressForMatch(const Objective& objective,
                                          const boost::json::object& match,
                                          const boost::json::object& report,
                                          std::string_view userId,
                                          const std::vector<std::string>& oldKeys,
                                          const std::vector<std::string>& freeRotation);
// The same given the user's participant record of the match (its `team` and `factionId`; null
// when the user is no participant).
ObjectiveResult objectiveProgressForParticipant(const Objective& objective,
                                                const boost::json::object* participant,
                                                const boost::json::object& report,
                                                std::string_view userId,
                                                const std::vector<std::string>& oldKeys,
                                                const std::vector<std::string>& freeRotation);

}  // namespace tovek::domain
