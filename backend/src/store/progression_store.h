// ProgressionStore: each user's quest progress, achievement progress and daily reward state, and
// the text of those parts of the progression kept per user. The records are normalised on every
// read (quest periods follow the UTC day, and so does whether the daily reward can be claimed)
// and written back only when that changed them; a user made before a record existed gets it on
// first use. Operations take a user the caller has checked: whether an account exists is not the
// progression's to know.
//
// Threading: not safe for concurrent use; one thread at a time, like the store.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "store/collection.h"
#include "store/record_text_cache.h"
#include "store/records/economy.h"
#include "store/records/progression.h"
#include "store/undo_log.h"

namespace tovek::store {

class JsonWriter;
class TovekStore;
// Milliseconds since the Unix epoch (the alias tovek_store.h declares).
using Clock = std::function<std::int64_t()>;

class ProgressionStore {
 public:
  // `undo`: the store's slot for the active undo log; `clock`: the store's clock. Both outlive
  // this.
  ProgressionStore(UndoLog* const* undo, const Clock& clock);
  ProgressionStore(const ProgressionStore&) = delete;
  ProgressionStore& operator=(const ProgressionStore&) = delete;

  // A new user's records: every quest and achievement at its start, the daily reward unclaimed.
  void createRecords(std::string_view userId);
  // One entry per quest / achievement, in table order, normalised (every item an entry with
  // every member set) and written back when that changed them.
  records::QuestProgressList questProgress(std::string_view userId);
  records::AchievementProgressList achievementProgress(std::string_view userId);
  // The daily reward state with every member set; written back when completing it changed it.
  records::DailyReward dailyReward(std::string_view userId);
  // The state that claiming today's reward leaves after `state` (one that can be claimed); its
  // rewardCurrency is what the claim pays.
  records::DailyReward claimedDailyReward(const records::DailyReward& state) const;
  void putDailyReward(std::string_view userId, records::DailyReward state);
  // Moves the user's quests and achievements not yet completed by one accepted match report and
  // answers the crowns earned by those it completes. `participant`: the user's participant
  // record as the objectives read it (null: none); `rotation`: today's free factions; `nowIso`:
  // when completed entries were rewarded.
  std::int64_t advanceByReport(std::string_view userId, const boost::json::object* participant,
                               const boost::json::object& report,
                               const std::vector<std::string>& rotation, const std::string& nowIso);

  // The progression's members "quests", "achievements" and "dailyReward" (each a kept text while
  // its records and the UTC day are unchanged), written into an open object.
  void writeProgress(JsonWriter& out, std::string_view userId);
  // The user's records as stored (null for one missing), as the members "questProgress",
  // "achievementProgress" and "dailyReward" of `out`.
  void exportRecords(std::string_view userId, boost::json::object& out) const;

  // --- restore (see StoredCollections) ------------------------------------------------------
  static boost::json::value restoreQuestProgress(TovekStore&, std::string_view, boost::json::value);
  static boost::json::value restoreAchievementProgress(TovekStore&, std::string_view,
                                                       boost::json::value);
  static boost::json::value restoreDailyReward(TovekStore&, std::string_view, boost::json::value);

 private:
  friend struct StoredCollections;

  // Texts of at most this many users each (a few kB a user).
  static constexpr std::size_t kViewTexts = 1024;

  // questProgress with the quest periods of the time `nowMs`.
  records::QuestProgressList questProgressAt(std::string_view userId, std::int64_t nowMs);

  const Clock& clock_;
  Collection userQuestProgress_;
  Collection userAchievementProgress_;
  Collection userDailyRewards_;
  // The normalised entries, one text per entry (quests tagged with the UTC day their periods
  // belong to), and the daily reward (tagged with the day).
  RecordTextCache questTexts_{{&userQuestProgress_}, kViewTexts};
  RecordTextCache achievementTexts_{{&userAchievementProgress_}, kViewTexts};
  RecordTextCache dailyRewardTexts_{{&userDailyRewards_}, kViewTexts};
};

}  // namespace tovek::store
