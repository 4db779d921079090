// Quest and achievement progress advanced by match reports, and the daily reward. Per-user records
// are normalised on every read and written back only when that changed them.
#include "store/progression_store.h"

#include <algorithm>
#include <boost/describe/members.hpp>
#include <boost/json.hpp>
#include <boost/mp11/algorithm.hpp>
#include <cmath>
#include <limits>
#include <string_view>
#include <vector>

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

std::int64_t wholeOf(const records::Number& n) {
  const json::value v = n.toJson();
  return domain::wholeNonNegative(&v);
}

// Whether `list` holds an item kept as an odd stored value (none the service writes).
template <class L>
bool holdsOddItems(const L& list) {
  return std::any_of(list.items.begin(), list.items.end(),
                     [](const auto& item) { return item.get() == nullptr; });
}

// Progress, completion and payment shared by quest and achievement entries, as
// domain::normalizeQuestProgress and normalizeAchievementProgress set them.
template <class Entry>
void fillProgress(Entry& out, const Entry& in, std::int64_t progress, std::int64_t target) {
  out.progress = std::min(progress, target);
  out.target = target;
  out.completed = in.completed || out.progress.toInt() >= target;
  if (in.rewardedAt && !in.rewardedAt->is_null()) out.rewardedAt = in.rewardedAt;
}

records::QuestProgressEntry freshQuest(const domain::QuestDefinition& quest, std::string period) {
  records::QuestProgressEntry entry;
  entry.questId = quest.id;
  entry.cadence = quest.cadence;
  entry.progress = 0;
  entry.target = quest.objective.target;
  entry.completed = false;
  entry.periodId = std::move(period);
  return entry;
}

// domain::normalizeQuestProgress on the typed list (none stored: none kept): one entry per quest,
// in table order, each made here with every member set. A list holding odd items is completed by
// the normaliser itself, on its JSON.
records::QuestProgressList normalizedQuests(const records::QuestProgressList* stored,
                                            std::int64_t nowMs) {
  if (stored && holdsOddItems(*stored)) {
    return *records::QuestProgressList::decode(
        domain::normalizeQuestProgress(stored->toJson(), nowMs));
  }
  const auto& definitions = domain::questDefinitions();
  records::QuestProgressList out;
  out.items.reserve(definitions.size());
  for (const domain::QuestDefinition& quest : definitions) {
    std::string period = domain::periodIdForQuest(quest.cadence, nowMs);
    const records::QuestProgressEntry* in =
        stored ? stored->findIf([&](const records::QuestProgressEntry& e) {
          return e.questId == quest.id;
        })
               : nullptr;
    if (!in || in->periodId != period) {
      out.append(freshQuest(quest, std::move(period)));
      continue;
    }
    records::QuestProgressEntry& entry = out.append({});
    entry.questId = quest.id;
    entry.cadence = quest.cadence;
    fillProgress(entry, *in, wholeOf(in->progress), quest.objective.target);
    entry.periodId = std::move(period);
    entry.uniqueKeys = domain::uniqueStrings(in->uniqueKeys);
  }
  return out;
}

records::AchievementProgressEntry freshAchievement(const domain::AchievementDefinition& achievement) {
  records::AchievementProgressEntry entry;
  entry.achievementId = achievement.id;
  entry.progress = 0;
  entry.target = achievement.objective.target;
  entry.completed = false;
  return entry;
}

// domain::normalizeAchievementProgress on the typed list, as normalizedQuests.
records::AchievementProgressList normalizedAchievements(
    const records::AchievementProgressList* stored) {
  if (stored && holdsOddItems(*stored)) {
    return *records::AchievementProgressList::decode(
        domain::normalizeAchievementProgress(stored->toJson()));
  }
  const auto& definitions = domain::achievementDefinitions();
  records::AchievementProgressList out;
  out.items.reserve(definitions.size());
  for (const domain::AchievementDefinition& achievement : definitions) {
    const records::AchievementProgressEntry* in =
        stored ? stored->findIf([&](const records::AchievementProgressEntry& e) {
          return e.achievementId == achievement.id;
        })
               : nullptr;
    if (!in) {
      out.append(freshAchievement(achievement));
      continue;
    }
    records::AchievementProgressEntry& entry = out.append({});
    entry.achievementId = achievement.id;
    std::vector<std::string> keys = domain::uniqueStrings(in->uniqueKeys);
    const std::int64_t progress = achievement.objective.type == "win_with_distinct_factions"
                                      ? static_cast<std::int64_t>(keys.size())
                                      : wholeOf(in->progress);
    fillProgress(entry, *in, progress, achievement.objective.target);
    entry.uniqueKeys = std::move(keys);
  }
  return out;
}

// Sets `rewardedAt` of an entry that had none: it is written after the other members, where
// setting it on the entry as a JSON object has always put it.
template <class Entry>
void setRewardedAt(Entry& entry, const std::string& nowIso) {
  if (!entry.rewardedAt) {
    std::vector<std::uint16_t> order;
    std::uint16_t i = 0;
    boost::mp11::mp_for_each<boost::describe::describe_members<Entry, boost::describe::mod_public>>(
        [&](auto d) {
          if (std::string_view(d.name) != "rewardedAt") order.push_back(i);
          ++i;
        });
    entry.layout.order = std::move(order);
  }
  entry.rewardedAt = json::value(nowIso);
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
// without the closing brace, and the key; after the first, led by the close of the one before
// and a comma. Made once: the tables never change.
template <typename Definition>
std::vector<std::string> openingsOf(const std::vector<Definition>& definitions) {
  std::vector<std::string> out;
  for (const Definition& definition : definitions) {
    std::string text = out.empty() ? std::string() : std::string("},");
    text += jsonText(definition.toJson());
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

// The text of each entry of a normalised list (every item an entry made here).
template <class L>
RecordTextCache::Text entryTexts(const L& list, std::int64_t tag) {
  RecordTextCache::Text out;
  out.tag = tag;
  out.ends.reserve(list.items.size());
  for (const auto& entry : list.entries()) {
    records::appendJsonText(out.text, entry);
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
    out += openings[i];
    out += entries.part(i);
  }
  if (!openings.empty()) out.push_back('}');
  w.endArray();
}

// Moves one entry by one match's result; returns the reward to pay when the entry was completed
// by it (0 otherwise).
template <typename Entry, typename Definition>
int advanceEntry(Entry& entry, const Definition& definition, const domain::ObjectiveResult& result,
                 const std::string& nowIso) {
  if (result.increment <= 0 && !result.uniqueKeys) return 0;
  const std::int64_t target = definition.objective.target;
  std::int64_t progress = entry.progress.toInt();
  if (result.uniqueKeys) entry.uniqueKeys = *result.uniqueKeys;
  if (definition.objective.type == "win_with_distinct_factions") {
    progress = static_cast<std::int64_t>(entry.uniqueKeys.size());
  } else {
    progress =
        domain::saturatingWhole(std::floor(static_cast<double>(progress) + result.increment));
  }
  progress = std::min(progress, target);
  entry.progress = progress;
  if (progress < target) return 0;
  entry.completed = true;
  setRewardedAt(entry, nowIso);
  return definition.rewardCurrency;
}

}  // namespace

ProgressionStore::ProgressionStore(UndoLog* const* undo, const Clock& clock)
    : clock_(clock),
      userQuestProgress_(undo),
      userAchievementProgress_(undo),
      userDailyRewards_(undo) {}

void ProgressionStore::createRecords(std::string_view userId) {
  records::QuestProgressList quests;
  for (const auto& quest : domain::questDefinitions()) {
    quests.append(freshQuest(quest, domain::periodIdForQuest(quest.cadence, clock_())));
  }
  Table<records::QuestProgressList>(userQuestProgress_).put(userId, std::move(quests));
  records::AchievementProgressList achievements;
  for (const auto& achievement : domain::achievementDefinitions()) {
    achievements.append(freshAchievement(achievement));
  }
  Table<records::AchievementProgressList>(userAchievementProgress_)
      .put(userId, std::move(achievements));
  userDailyRewards_.put(userId, domain::defaultDailyReward());
}

records::QuestProgressList ProgressionStore::questProgressAt(std::string_view userId,
                                                             std::int64_t nowMs) {
  records::QuestProgressList list =
      normalizedQuests(Table<records::QuestProgressList>(userQuestProgress_).find(userId), nowMs);
  putIfChanged(userQuestProgress_, userId, list);
  return list;
}

records::QuestProgressList ProgressionStore::questProgress(std::string_view userId) {
  return questProgressAt(userId, clock_());
}

records::AchievementProgressList ProgressionStore::achievementProgress(std::string_view userId) {
  records::AchievementProgressList list = normalizedAchievements(
      Table<records::AchievementProgressList>(userAchievementProgress_).find(userId));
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
  // The normalised lists hold one entry per definition, in table order; their unique keys are
  // the entries' keys as the objectives read them.
  std::int64_t earned = 0;
  records::QuestProgressList quests = questProgress(userId);
  const auto& questDefs = domain::questDefinitions();
  for (std::size_t i = 0; i < questDefs.size(); ++i) {
    records::QuestProgressEntry& entry = *quests.items[i].get();
    if (entry.completed) continue;
    const auto result = domain::objectiveProgressForParticipant(
        questDefs[i].objective, participant, report, userId, entry.uniqueKeys, rotation);
    earned += advanceEntry(entry, questDefs[i], result, nowIso);
  }
  putIfChanged(userQuestProgress_, userId, quests);

  records::AchievementProgressList achievements = achievementProgress(userId);
  const auto& achievementDefs = domain::achievementDefinitions();
  for (std::size_t i = 0; i < achievementDefs.size(); ++i) {
    records::AchievementProgressEntry& entry = *achievements.items[i].get();
    if (entry.completed) continue;
    const auto result = domain::objectiveProgressForParticipant(
        achievementDefs[i].objective, participant, report, userId, entry.uniqueKeys, rotation);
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
    quests = &questTexts_.keep(userId, entryTexts(questProgressAt(userId, nowMs), questDay));
  }
  w.key("quests");
  writeEntries(w, questOpenings(), *quests);

  const RecordTextCache::Text* achievements = achievementTexts_.find(userId, 0);
  if (!achievements) {
    achievements = &achievementTexts_.keep(userId, entryTexts(achievementProgress(userId), 0));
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
