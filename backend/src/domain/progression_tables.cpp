/*
 * Supplies the quest and achievement tables and the period, reward and matching arithmetic around
 * them, and works out how far one reported match moves an objective. That evaluation checks that
 * the report lists the player, decides the win from the participant's team and the report's
 * winner, then branches on the objective's type string; unit-based types add up rows gathered from
 * the rounds. The type strings used in the tables must equal those compared there, because an
 * unknown type advances nothing. JSON is read leniently: a missing or mistyped field becomes empty
 * text, no number or a fallback, not an error.
 */
#include "domain/progression_tables.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <unordered_set>

#include <boost/json.hpp>

namespace tovek::domain {

namespace json = boost::json;

namespace {

// The other objective helpers start from this one, so fields they do not set keep their defaults:
// empty text and a threshold of 0, which readers take as "not used".
Objective makeObjective(std::string type, int target) {
  Objective o;
  o.type = std::move(type);
  o.target = target;
  return o;
}

Objective classObjective(std::string type, std::string unitClass, int target) {
  Objective o = makeObjective(std::move(type), target);
  o.unitClass = std::move(unitClass);
  return o;
}

Objective unitObjective(std::string type, std::string unitType, int target) {
  Objective o = makeObjective(std::move(type), target);
  o.unitType = std::move(unitType);
  return o;
}

// The id may also be the marker "free_rotation", which is no single faction: the evaluation then
// checks the winning faction against the rotation list it is given.
Objective factionObjective(std::string factionId, int target) {
  Objective o = makeObjective("win_with_faction", target);
  o.factionId = std::move(factionId);
  return o;
}

// Lowers byte by byte. The cast to unsigned char is needed because std::tolower is undefined for
// negative values, which a plain char can hold for bytes outside ASCII.
std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool isSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// The second loop stops at `begin`, so text made only of whitespace gives an empty string.
std::string trim(std::string_view text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && isSpace(text[begin])) ++begin;
  while (end > begin && isSpace(text[end - 1])) --end;
  return std::string(text.substr(begin, end - begin));
}

// Goes through utcDayNumber, so times before 1970 fall on the right calendar day and every period
// id shares the same UTC day boundary.
std::chrono::year_month_day civilDate(std::int64_t epochMs) {
  return std::chrono::year_month_day{std::chrono::sys_days{std::chrono::days{utcDayNumber(epochMs)}}};
}

// Null when the key is absent. The pointer refers into `object`, so it must not outlive it.
const json::value* member(const json::object& object, std::string_view key) {
  return object.if_contains(key);
}

// Absent, null and non-string values all read as empty text, so callers cannot tell them apart.
std::string textOf(const json::value* value) {
  if (value && value->is_string()) return std::string(value->as_string());
  return {};
}

}  // namespace

// --- Tables ---------------------------------------------------------------------------------

json::object Objective::toJson() const {
  json::object out;
  out["type"] = type;
  out["target"] = target;
  // Optional fields are left out when unused, so a reader of the JSON must treat an absent key as
  // empty, or as 0 for the threshold.
  if (!unitClass.empty()) out["unitClass"] = unitClass;
  if (!unitType.empty()) out["unitType"] = unitType;
  if (!factionId.empty()) out["factionId"] = factionId;
  if (threshold > 0) out["threshold"] = threshold;
  return out;
}

json::object QuestDefinition::toJson() const {
  return {{"id", id},
          {"cadence", cadence},
          {"title", title},
          {"description", description},
          {"rewardCurrency", rewardCurrency},
          {"objective", objective.toJson()}};
}

json::object AchievementDefinition::toJson() const {
  return {{"id", id},
          {"title", title},
          {"description", description},
          {"badge", badge},
          {"rewardCurrency", rewardCurrency},
          {"objective", objective.toJson()}};
}

const std::vector<QuestDefinition>& questDefinitions() {
  // Built on the first call and kept for the life of the program, so returned references stay
  // valid. The descriptions are plain text: a changed target or threshold has to be changed in its
  // sentence too.
  static const std::vector<QuestDefinition> table = [] {
    // The cavalry quest promises "at least 4" cavalry-class units per won game; its threshold is
    // kept apart from the target (3 such games) so the count matches what players are told.
    Objective cavalryWins = classObjective("win_with_unit_class_count", "cavalry", 3);
    cavalryWins.threshold = 4;
    return std::vector<QuestDefinition>{
        {"daily-play-two", "daily", "Battle Rhythm", "Complete 2 matches.", 100,
         makeObjective("play_matches", 2)},
        {"daily-win-one", "daily", "Claim The Field", "Win 1 match in any mode.", 125,
         makeObjective("win_matches", 1)},
        {"daily-ranged-kills", "daily", "Ranged Pressure", "Get 25 kills with ranged-class units.",
         150, classObjective("kills_with_unit_class", "ranged", 25)},
        {"daily-infantry-builds", "daily", "Raise The Line", "Build 20 infantry-class units.", 125,
         classObjective("build_unit_class", "infantry", 20)},
        {"weekly-win-five", "weekly", "Winning Week", "Win 5 matches in any mode.", 500,
         makeObjective("win_matches", 5)},
        {"weekly-free-rotation-wins", "weekly", "Rotation Specialist",
         "Win 3 matches with a free-rotation faction.", 550, factionObjective("free_rotation", 3)},
        {"weekly-cavalry-wins", "weekly", "Mounted Finish",
         "Win 3 games while fielding at least 4 cavalry-class units.", 500, cavalryWins},
        {"weekly-cavalry-builds", "weekly", "Stable Master", "Build 75 cavalry-class units.", 500,
         classObjective("build_unit_class", "cavalry", 75)},
        {"weekly-archer-kills", "weekly", "Arrow Storm", "Get 100 kills with Archers.", 550,
         unitObjective("kills_with_unit", "archer", 100)},
        {"seasonal-ranked-wins", "seasonal", "Season Push", "Win 25 matches this season.", 1800,
         makeObjective("win_matches", 25)},
        {"seasonal-play-sixty", "seasonal", "Long Campaign", "Play 60 matches this season.", 1600,
         makeObjective("play_matches", 60)},
        {"seasonal-faction-master", "seasonal", "Many Banners",
         "Earn wins with 5 different factions.", 2000,
         makeObjective("win_with_distinct_factions", 5)},
        {"seasonal-build-five-hundred", "seasonal", "War Foundry", "Build 500 total units.", 1800,
         classObjective("build_unit_class", "any", 500)},
    };
  }();
  return table;
}

// Yields 11 entries plus one per faction, so 30 factions give 41. Ids of the per-faction entries
// are built from the faction id, so they are unique only while the faction ids are.
std::vector<AchievementDefinition> buildAchievementDefinitions(
    const std::vector<FactionLabel>& factionsInOrder) {
  std::vector<AchievementDefinition> out;
  auto add = [&out](std::string id, std::string title, std::string description, int reward,
                    Objective objective) {
    // The title also serves as the badge, so it is copied twice and not moved.
    out.push_back({std::move(id), title, std::move(description), title, reward,
                   std::move(objective)});
  };
  add("first-match", "First Deployment", "Complete your first match.", 100,
      makeObjective("play_matches", 1));
  add("first-win", "First Victory", "Win your first match.", 150, makeObjective("win_matches", 1));
  add("ten-wins", "Proven Commander", "Win 10 matches.", 500, makeObjective("win_matches", 10));
  add("fifty-wins", "Tovek Veteran", "Win 50 matches.", 1500, makeObjective("win_matches", 50));
  for (const FactionLabel& faction : factionsInOrder) {
    add("ten-wins-" + faction.id, faction.name + " Champion",
        "Win 10 matches as " + faction.name + ".", 500, factionObjective(faction.id, 10));
  }
  for (const char* unit : {"archer", "spearman", "knight", "mage"}) {
    const std::string label = titleCaseUnit(unit);
    add(std::string("hundred-kills-") + unit, label + " Slayer",
        "Get 100 kills with " + label + " units.", 400, unitObjective("kills_with_unit", unit, 100));
  }
  for (const char* unitClass : {"infantry", "ranged", "cavalry"}) {
    const std::string label = titleCaseUnit(unitClass);
    add(std::string("hundred-builds-") + unitClass, label + " Muster",
        std::string("Build 100 ") + unitClass + "-class units.", 400,
        classObjective("build_unit_class", unitClass, 100));
  }
  return out;
}

std::string titleCaseUnit(std::string_view word) {
  std::string out;
  std::string piece;
  // Ends the current piece. Empty pieces are ignored, which is what collapses runs of separators
  // and keeps a leading one from adding a space. Only the first letter is changed; the rest keep
  // their case.
  auto flush = [&] {
    if (piece.empty()) return;
    piece[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(piece[0])));
    if (!out.empty()) out += ' ';
    out += piece;
    piece.clear();
  };
  for (char c : word) {
    if (c == '-' || c == '_' || isSpace(c)) {
      flush();
    } else {
      piece += c;
    }
  }
  // The last piece has no separator after it, so without this call "cavalry-archer" would give
  // just "Cavalry".
  flush();
  return out;
}

// --- Periods --------------------------------------------------------------------------------

std::int64_t utcDayNumber(std::int64_t epochMs) {
  std::int64_t day = epochMs / kMillisPerDay;
  // Division truncates towards zero, so -1 ms gives day 0 with remainder -1 and is moved to day
  // -1, which is 1969-12-31. An exact multiple has remainder 0 and needs no step.
  if (epochMs % kMillisPerDay < 0) --day;  // floor for times before 1970
  return day;
}

std::string dailyPeriodId(std::int64_t epochMs) {
  const auto ymd = civilDate(epochMs);
  char buffer[32];
  // Zero padding gives a fixed width for four-digit years. Claims are compared with this text
  // exactly, so a change of format would make stored ids stop matching.
  std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02u", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
  return buffer;
}

std::string weeklyPeriodId(std::int64_t epochMs) {
  const auto ymd = civilDate(epochMs);
  const auto firstOfYear = std::chrono::sys_days{ymd.year() / std::chrono::January / 1};
  // Counted from 0 on 1 January. For 2026-07-16 it is 196, and 196 / 7 + 1 gives week 29. Weeks
  // therefore begin on the weekday of 1 January, and the last one of a year has only one or two
  // days.
  const std::int64_t dayOfYear = utcDayNumber(epochMs) - firstOfYear.time_since_epoch().count();
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%04d-W%02lld", static_cast<int>(ymd.year()),
                static_cast<long long>(dayOfYear / 7 + 1));
  return buffer;
}

std::string seasonalPeriodId(std::int64_t epochMs) {
  const auto ymd = civilDate(epochMs);
  char buffer[32];
  // Months are shifted to start at 0 before the division: July gives (7 - 1) / 3 + 1 = 3, while
  // December gives 11 / 3 + 1 = 4.
  std::snprintf(buffer, sizeof buffer, "%04d-S%u", static_cast<int>(ymd.year()),
                (static_cast<unsigned>(ymd.month()) - 1) / 3 + 1);
  return buffer;
}

std::string periodIdForQuest(std::string_view cadence, std::int64_t epochMs) {
  if (cadence == "daily") return dailyPeriodId(epochMs);
  if (cadence == "weekly") return weeklyPeriodId(epochMs);
  return seasonalPeriodId(epochMs);
}

// --- Daily reward ---------------------------------------------------------------------------

int dailyRewardForStreak(std::int64_t streak) {
  const std::int64_t days = std::max<std::int64_t>(streak, 1);
  // Taking one day off first makes the bonus start on day 4, not day 3: streak 3 gives 2 / 3 = 0
  // and pays 50, streak 4 gives 1 and pays 75. Streak 13 gives 4 and reaches the cap of 150.
  const std::int64_t milestones = (days - 1) / 3;
  const std::int64_t reward = kDailyRewardBaseCurrency + kDailyRewardMilestoneBonus * milestones;
  return static_cast<int>(std::min<std::int64_t>(reward, kDailyRewardMaxCurrency));
}

std::int64_t nextDailyStreak(const std::optional<std::string>& lastClaimedPeriodId,
                             std::int64_t storedStreak, std::int64_t nowMs) {
  if (!lastClaimedPeriodId) return 1;
  // Compares text, so the stored id must have the form dailyPeriodId writes. An id of today does
  // not match either and gives 1; whether a claim is allowed at all is not decided here.
  if (*lastClaimedPeriodId == dailyPeriodId(nowMs - kMillisPerDay)) {
    // A negative stored streak counts as 0, so the result is at least 1.
    return std::max<std::int64_t>(storedStreak, 0) + 1;
  }
  return 1;
}

// --- Lenient values -------------------------------------------------------------------------

std::optional<double> readNumber(const json::value* value) {
  if (!value) return std::nullopt;
  double number = 0;
  if (value->is_int64()) {
    number = static_cast<double>(value->as_int64());
  } else if (value->is_uint64()) {
    number = static_cast<double>(value->as_uint64());
  } else if (value->is_double()) {
    number = value->as_double();
  } else if (value->is_string()) {
    const std::string text = trim(value->as_string());
    if (text.empty()) return 0.0;
    char* end = nullptr;
    number = std::strtod(text.c_str(), &end);
    // The whole text must be consumed, so "12abc" is refused instead of reading as 12. Comparing
    // with the size also refuses text with an embedded null character, where strtod stops early.
    if (end != text.c_str() + text.size()) return std::nullopt;
  } else {
    return std::nullopt;
  }
  // strtod accepts "inf" and "nan" and gives infinity for values too large for a double; these are
  // refused here so that later sums and casts see finite numbers only.
  if (!std::isfinite(number)) return std::nullopt;
  return number;
}

std::int64_t wholeNonNegative(const json::value* value, std::int64_t fallback) {
  const auto number = readNumber(value);
  if (!number) return fallback;
  // Cuts towards zero: 2.9 becomes 2, and -0.5 becomes a zero that the next line returns as 0. The
  // fallback is not used for negative numbers, only for values that are no number.
  const double whole = std::trunc(*number);
  if (whole <= 0) return 0;
  // Capped before the cast, since converting a double beyond the range of int64 is undefined. The
  // cap lies below 2^53, so a result still fits a double exactly.
  if (whole >= 9.0e15) return static_cast<std::int64_t>(9.0e15);
  return static_cast<std::int64_t>(whole);
}

std::vector<std::string> uniqueStrings(const json::value* list) {
  std::vector<std::string> out;
  if (!list || !list->is_array()) return out;
  std::unordered_set<std::string> seen;
  for (const json::value& item : list->as_array()) {
    std::string text;
    if (item.is_string()) {
      text = trim(item.as_string());
    } else if (item.is_number() || item.is_bool()) {
      // Written out as JSON text, so the number 7 and the string "7" count as the same element and
      // only the first is kept.
      text = json::serialize(item);
    } else {
      continue;
    }
    // Trimming comes first, so " a" and "a" are repeats. The set stores its own copy, which is why
    // the text can be moved into the list afterwards.
    if (text.empty() || !seen.insert(text).second) continue;
    out.push_back(std::move(text));
  }
  return out;
}

std::vector<std::string> uniqueStrings(const std::vector<std::string>& list) {
  std::vector<std::string> out;
  if (list.empty()) return out;
  std::unordered_set<std::string> seen;
  for (const std::string& item : list) {
    std::string text = trim(item);
    if (text.empty() || !seen.insert(text).second) continue;
    out.push_back(std::move(text));
  }
  return out;
}

json::array toJsonArray(const std::vector<std::string>& strings) {
  json::array out;
  out.reserve(strings.size());
  for (const std::string& s : strings) out.emplace_back(s);
  return out;
}

// --- Unit matching --------------------------------------------------------------------------

bool unitMatchesClass(std::string_view unitType, std::string_view unitClass) {
  if (unitClass.empty()) return false;
  const std::string type = lower(unitType);
  const std::string cls = lower(unitClass);
  // Tested after the empty-class check, so an objective without a class matches nothing, while
  // "any" accepts even a unit with an empty type.
  if (cls == "any") return true;
  // A class name inside the unit type is enough: "cavalry-archer" is cavalry by this test, and
  // also ranged through the "archer" token below.
  if (type.find(cls) != std::string::npos) return true;
  struct ClassTokens {
    std::string_view name;
    std::vector<std::string_view> tokens;
  };
  // Names for units whose type does not contain their class. A unit may belong to several classes,
  // as "mage" does to ranged and support. Tokens must be lower case, because they are searched for
  // in the lowered type.
  static const std::array<ClassTokens, 5> kTokens{{
      {"infantry",
       {"swordsman", "spearman", "berserker", "heavy-infantry", "light-infantry", "ogre"}},
      {"ranged", {"archer", "cavalry-archer", "bolt-thrower", "mage"}},
      {"cavalry", {"cavalry", "knight", "lancer", "komodo", "paladin"}},
      {"support", {"priest", "mage", "cavalry-priest"}},
      {"siege", {"catapult", "bolt-thrower"}},
  }};
  for (const ClassTokens& entry : kTokens) {
    if (entry.name != cls) continue;
    for (std::string_view token : entry.tokens) {
      if (type.find(token) != std::string::npos) return true;
    }
  }
  return false;
}

namespace {
// Turns "Bolt _Thrower" into "bolt-thrower". A '-' already in the text is copied as it is and ends
// the run, so only underscores and whitespace are collapsed.
std::string normaliseUnitType(std::string_view text) {
  std::string out;
  bool inRun = false;
  for (char c : text) {
    if (c == '_' || isSpace(c)) {
      if (!inRun) out += '-';
      inRun = true;
    } else {
      out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      inRun = false;
    }
  }
  return out;
}
}  // namespace

bool unitMatchesType(std::string_view unitType, std::string_view targetType) {
  if (targetType.empty()) return false;
  // The test runs one way: target "archer" accepts "cavalry-archer", but target "cavalry-archer"
  // does not accept "archer".
  return normaliseUnitType(unitType).find(normaliseUnitType(targetType)) != std::string::npos;
}

// --- Objectives -----------------------------------------------------------------------------

namespace {

// One row of one round's `byUnitType` list. The counts are doubles because readNumber returns
// doubles.
struct UnitLine {
  std::string unitType;
  double kills = 0;
  double unitsSpawned = 0;
};

// Flattens the player's rows from all rounds. The same unit type appears once per round it was
// reported in, unmerged, so callers must add rows up. Parts of the wrong shape are skipped and the
// rest still counts; a missing count reads as 0.
std::vector<UnitLine> unitLinesForPlayer(const json::object& report, std::string_view userId) {
  std::vector<UnitLine> lines;
  const json::value* rounds = member(report, "rounds");
  if (!rounds || !rounds->is_array()) return lines;
  for (const json::value& round : rounds->as_array()) {
    if (!round.is_object()) continue;
    const json::value* stats = member(round.as_object(), "playerStats");
    if (!stats || !stats->is_array()) continue;
    for (const json::value& stat : stats->as_array()) {
      if (!stat.is_object()) continue;
      if (textOf(member(stat.as_object(), "playerUserId")) != userId) continue;
      const json::value* byType = member(stat.as_object(), "byUnitType");
      if (!byType || !byType->is_array()) continue;
      for (const json::value& unit : byType->as_array()) {
        if (!unit.is_object()) continue;
        const json::object& u = unit.as_object();
        lines.push_back({textOf(member(u, "unitType")),
                         readNumber(member(u, "kills")).value_or(0),
                         readNumber(member(u, "unitsSpawned")).value_or(0)});
      }
    }
  }
  return lines;
}

// The first participant with this user id wins. The result points into `match` and is null when
// there is none.
const json::object* participantOf(const json::object& match, std::string_view userId) {
  const json::value* participants = member(match, "participants");
  if (!participants || !participants->is_array()) return nullptr;
  for (const json::value& p : participants->as_array()) {
    if (p.is_object() && textOf(member(p.as_object(), "userId")) == userId) return &p.as_object();
  }
  return nullptr;
}

bool reportHasPlayer(const json::object& report, std::string_view userId) {
  const json::value* players = member(report, "players");
  if (!players || !players->is_array()) return false;
  for (const json::value& p : players->as_array()) {
    if (p.is_object() && textOf(member(p.as_object(), "userId")) == userId) return true;
  }
  return false;
}

}  // namespace

// A user missing from the participants is passed on as null: no win can then be established, but
// objectives that need only the report, such as plays and kills, still advance.
ObjectiveResult objectiveProgressForMatch(const Objective& objective, const json::object& match,
                                          const json::object& report, std::string_view userId,
                                          const std::vector<std::string>& oldKeys,
                                          const std::vector<std::string>& freeRotation) {
  return objectiveProgressForParticipant(objective, participantOf(match, userId), report, userId,
                                         oldKeys, freeRotation);
}

ObjectiveResult objectiveProgressForParticipant(const Objective& objective,
                                                const json::object* participant,
                                                const json::object& report,
                                                std::string_view userId,
                                                const std::vector<std::string>& oldKeys,
                                                const std::vector<std::string>& freeRotation) {
  ObjectiveResult result;
  // Applies to every objective type: a player the report does not list gains nothing, even when
  // the match record names them as a participant.
  if (!reportHasPlayer(report, userId)) return result;

  const auto winner = readNumber(member(report, "winnerTeam"));
  const auto team = participant ? readNumber(member(*participant, "team")) : std::nullopt;
  // Both team numbers must be readable, so a report without a winner is a win for nobody. Since
  // readNumber also takes numeric strings, "1" and 1 are the same team.
  const bool won = winner && team && *winner == *team;
  const std::string faction = participant ? textOf(member(*participant, "factionId")) : "";
  const std::string& type = objective.type;

  // Adds kills or spawned units over the matching rows of all rounds; `matches` is given the unit
  // type of each row.
  auto sumUnits = [&](bool kills, auto&& matches) {
    double total = 0;
    for (const UnitLine& line : unitLinesForPlayer(report, userId)) {
      if (matches(line.unitType)) total += kills ? line.kills : line.unitsSpawned;
    }
    return total;
  };
  auto inClass = [&](const std::string& unit) { return unitMatchesClass(unit, objective.unitClass); };
  auto ofType = [&](const std::string& unit) { return unitMatchesType(unit, objective.unitType); };

  if (type == "play_matches") {
    result.increment = 1;
  } else if (type == "win_matches") {
    result.increment = won ? 1 : 0;
  } else if (type == "kills_with_unit_class") {
    result.increment = sumUnits(true, inClass);
  } else if (type == "kills_with_unit") {
    result.increment = sumUnits(true, ofType);
  } else if (type == "build_unit") {
    result.increment = sumUnits(false, ofType);
  } else if (type == "build_unit_class") {
    result.increment = sumUnits(false, inClass);
  } else if (type == "win_with_faction") {
    if (won && participant) {
      // With the marker the faction must be in the rotation passed in, so the caller chooses which
      // day's rotation applies; otherwise it must equal the objective's faction.
      const bool counts =
          objective.factionId == "free_rotation"
              ? std::find(freeRotation.begin(), freeRotation.end(), faction) != freeRotation.end()
              : faction == objective.factionId;
      result.increment = counts ? 1 : 0;
    }
  } else if (type == "win_with_distinct_factions") {
    // An empty faction is left out so that a record without one cannot take up a place among the
    // distinct factions.
    if (won && participant && !faction.empty()) {
      std::vector<std::string> keys = oldKeys;
      // With old keys a and b, a win with c gives increment 1 and keys a, b, c; a win with b gives
      // 0 and returns the two keys unchanged.
      const bool isNew = std::find(keys.begin(), keys.end(), faction) == keys.end();
      if (isNew) keys.push_back(faction);
      result.increment = isNew ? 1 : 0;
      result.uniqueKeys = std::move(keys);
    }
  } else if (type == "win_with_unit_class_count") {
    if (won) {
      // Units are summed over the whole match, so with a threshold of 4, two spawned in each of
      // two rounds are enough. The match still adds only 1 towards the target.
      const int threshold = objective.threshold > 0 ? objective.threshold : objective.target;
      result.increment = sumUnits(false, inClass) >= threshold ? 1 : 0;
    }
  } else if (type == "win_only_unit_class") {
    if (won) {
      bool any = false;
      bool allInClass = true;
      for (const UnitLine& line : unitLinesForPlayer(report, userId)) {
        // Rows with nothing spawned are ignored, so a listed but unbuilt unit of another class
        // does no harm. `any` keeps a win without a single spawned unit from counting.
        if (line.unitsSpawned <= 0) continue;
        any = true;
        if (!inClass(line.unitType)) allInClass = false;
      }
      result.increment = any && allInClass ? 1 : 0;
    }
  }
  return result;
}

}  // namespace tovek::domain
