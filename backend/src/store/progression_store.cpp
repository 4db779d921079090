// Quest and achievement progress advanced by match reports, and the daily reward. Per-user records
// are normalised on every read and written back only when that changed them.
#include "store/progression_store.h"

#include <algorithm>
#include <boost/json.hpp>
#include <cmath>
#include <limits>

#include "domain/errors.h"
#include "domain/progression_records.h"
#include "domain/progression_tables.h"
#include "domain/whole_numbers.h"
#include "store/json_writer.h"
#include "store/table.h"
#include "store/tovek_store.h"

namespace tovek::store {

namespace json = boost::json;

namespace {

void putIfChanged(Collection& collection, std::string_view key, const json::value& value) {
  const json::value* stored = collection.find(key);
  if (!stored || *stored != value) collection.put(key, value);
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

ProgressionStore::ProgressionStore(UndoLog* const* undo, const Clock& clock)
    : clock_(clock),
      userQuestProgress_(undo),
      userAchievementProgress_(undo),
      userDailyRewards_(undo) {}

void ProgressionStore::createRecords(std::string_view userId) {
  json::array quests;
  for (const auto& quest : domain::questDefinitions()) {
    quests.emplace_back(domain::freshQuestEntry(quest, clock_()));
  }
  userQuestProgress_.put(userId, std::move(quests));
  json::array achievements;
  for (const auto& achievement : domain::achievementDefinitions()) {
    achievements.emplace_back(domain::freshAchievementEntry(achievement));
  }
  userAchievementProgress_.put(userId, std::move(achievements));
  userDailyRewards_.put(userId, domain::defaultDailyReward());
}

json::array ProgressionStore::questProgress(std::string_view userId) {
  const json::value* stored = userQuestProgress_.find(userId);
  json::array list = domain::normalizeQuestProgress(stored ? *stored : json::value(), clock_());
  putIfChanged(userQuestProgress_, userId, list);
  return list;
}

json::array ProgressionStore::achievementProgress(std::string_view userId) {
  const json::value* stored = userAchievementProgress_.find(userId);
  json::array list = domain::normalizeAchievementProgress(stored ? *stored : json::value());
  putIfChanged(userAchievementProgress_, userId, list);
  return list;
}

records::DailyReward ProgressionStore::dailyReward(std::string_view userId) {
  Table<records::DailyReward> rewards(userDailyRewards_);
  const records::DailyReward* stored = rewards.find(userId);
  records::DailyReward state = normalizedDailyReward(
      stored ? *stored : *records::DailyReward::decode(domain::defaultDailyReward()), clock_());
  if (!stored || !records::holdsSame(*stored, state)) rewards.put(userId, state);
  return state;
}

records::DailyReward ProgressionStore::claimedDailyReward(const records::DailyReward& state) const {
  const std::int64_t nowMs = clock_();
  const std::int64_t streak =
      domain::nextDailyStreak(state.lastClaimedPeriodId, state.streak.toInt(), nowMs);
  records::DailyReward claimed;
  claimed.lastClaimedPeriodId = domain::dailyPeriodId(nowMs);
  claimed.streak = streak;
  claimed.bestStreak = std::max(state.bestStreak.toInt(), streak);
  claimed.rewardCurrency = records::Number(domain::dailyRewardForStreak(streak));
  claimed.canClaim = false;
  claimed.nextRewardCurrency = 0;
  return claimed;
}

void ProgressionStore::putDailyReward(std::string_view userId, records::DailyReward state) {
  Table<records::DailyReward>(userDailyRewards_).put(userId, std::move(state));
}

std::int64_t ProgressionStore::advanceByReport(std::string_view userId,
                                               const json::object* participant,
                                               const json::object& report,
                                               const std::vector<std::string>& rotation,
                                               const std::string& nowIso) {
  std::int64_t earned = 0;
  json::array quests = questProgress(userId);
  const auto& questDefs = domain::questDefinitions();
  for (std::size_t i = 0; i < questDefs.size(); ++i) {
    json::object& entry = quests[i].as_object();
    if (entry.at("completed").as_bool()) continue;
    const auto result = domain::objectiveProgressForParticipant(
        questDefs[i].objective, participant, report, userId, entryKeys(entry), rotation);
    earned += advanceEntry(entry, questDefs[i], result, nowIso);
  }
  putIfChanged(userQuestProgress_, userId, quests);

  json::array achievements = achievementProgress(userId);
  const auto& achievementDefs = domain::achievementDefinitions();
  for (std::size_t i = 0; i < achievementDefs.size(); ++i) {
    json::object& entry = achievements[i].as_object();
    if (entry.at("completed").as_bool()) continue;
    const auto result = domain::objectiveProgressForParticipant(
        achievementDefs[i].objective, participant, report, userId, entryKeys(entry), rotation);
    earned += advanceEntry(entry, achievementDefs[i], result, nowIso);
  }
  putIfChanged(userAchievementProgress_, userId, achievements);
  return earned;
}

void ProgressionStore::writeProgress(JsonWriter& w, std::string_view userId) {
  // Quest and achievement entries are normalised on every read and written back when that
  // changed them. Normalising is idempotent and the quest periods follow the UTC day, so while
  // the record is unchanged since its text was kept (and, for quests, the day is the same) the
  // kept text is what normalising would give, and nothing would be written.
  const std::int64_t nowMs = clock_();
  const std::int64_t questDay = domain::utcDayNumber(nowMs);
  const RecordTextCache::Text* quests = questTexts_.find(userId, questDay);
  if (!quests) {
    const json::value* stored = userQuestProgress_.find(userId);
    const json::array list = domain::normalizeQuestProgress(stored ? *stored : json::value(), nowMs);
    putIfChanged(userQuestProgress_, userId, list);
    quests = &questTexts_.keep(userId, entryTexts(list, questDay));
  }
  w.key("quests");
  writeEntries(w, questOpenings(), *quests);

  const RecordTextCache::Text* achievements = achievementTexts_.find(userId, 0);
  if (!achievements) {
    const json::array list = achievementProgress(userId);
    achievements = &achievementTexts_.keep(userId, entryTexts(list, 0));
  }
  w.key("achievements");
  writeEntries(w, achievementOpenings(), *achievements);

  // Whether the reward can be claimed follows the UTC day: a text made while the day turned is
  // not kept.
  const std::int64_t rewardDay = domain::utcDayNumber(clock_());
  const RecordTextCache::Text* reward = dailyRewardTexts_.find(userId, rewardDay);
  if (!reward) {
    RecordTextCache::Text made;
    made.text = records::toJsonText(dailyReward(userId));
    made.tag = domain::utcDayNumber(clock_()) == rewardDay ? rewardDay : kNoDay;
    reward = &dailyRewardTexts_.keep(userId, std::move(made));
  }
  w.key("dailyReward");
  w.text(reward->text);
}

void ProgressionStore::exportRecords(std::string_view userId, json::object& out) const {
  const std::pair<const char*, const Collection*> perUser[] = {
      {"questProgress", &userQuestProgress_},
      {"achievementProgress", &userAchievementProgress_},
      {"dailyReward", &userDailyRewards_}};
  for (const auto& [name, c] : perUser) {
    json::value scratch;
    const json::value* record = c->read(userId, scratch);
    out[name] = record ? *record : json::value(nullptr);
  }
}

// --- restore --------------------------------------------------------------------------------

json::value ProgressionStore::restoreQuestProgress(TovekStore& store, std::string_view,
                                                   json::value record) {
  if (!record.is_array()) throw ServiceError("Invalid stored state: quest progress is not a list.");
  return domain::normalizeQuestProgress(record, store.nowMillis());
}

json::value ProgressionStore::restoreAchievementProgress(TovekStore&, std::string_view,
                                                         json::value record) {
  if (!record.is_array()) {
    throw ServiceError("Invalid stored state: achievement progress is not a list.");
  }
  return domain::normalizeAchievementProgress(record);
}

json::value ProgressionStore::restoreDailyReward(TovekStore& store, std::string_view,
                                                 json::value record) {
  if (!record.is_object()) {
    throw ServiceError("Invalid stored state: a daily reward state is not an object.");
  }
  return domain::normalizeDailyReward(record, store.nowMillis());
}

}  // namespace tovek::store
