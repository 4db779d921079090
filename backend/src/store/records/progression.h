// Records of a player's progress through the game: the onboarding flags and the progress of
// quests and achievements.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <boost/describe/class.hpp>
#include <boost/json/value.hpp>

#include "store/records/record.h"

namespace tovek::store::records {

// A flag as the onboarding record holds it: written as true or false, read as any value is
// (truthy), as the record has always been read.
using Flag = std::optional<boost::json::value>;

// The onboarding flags of one user, stored under the user id; made with both flags false when a
// user is created (or first read without one).
struct Onboarding : Record<Onboarding> {
  Flag tutorialCompleted;
  Flag tutorialDismissed;
};
BOOST_DESCRIBE_STRUCT(Onboarding, (), (tutorialCompleted, tutorialDismissed))

// A user's progress in one quest of the current period, as domain::freshQuestEntry makes it and
// domain::normalizeQuestProgress completes it. `rewardedAt` comes when completing it paid the
// reward (the normaliser keeps any value there but null); `uniqueKeys` are the distinct values
// counted by objectives that count them.
struct QuestProgressEntry : RecordPart {
  std::string questId;
  std::string cadence;  // "daily", "weekly", ...
  Number progress;
  Number target;
  bool completed = false;
  std::optional<boost::json::value> rewardedAt;
  std::string periodId;  // the period of the cadence the progress counts for
  std::vector<std::string> uniqueKeys;
};
BOOST_DESCRIBE_STRUCT(QuestProgressEntry, (),
                      (questId, cadence, progress, target, completed, rewardedAt, periodId,
                       uniqueKeys))

// A user's quest progress, stored under the user id: one entry per quest, in the order of the
// quest table once normalised.
struct QuestProgressList : List<QuestProgressList, QuestProgressEntry> {};

// A user's progress in one achievement, as domain::freshAchievementEntry makes it and
// domain::normalizeAchievementProgress completes it (`rewardedAt` and `uniqueKeys` as for quests).
struct AchievementProgressEntry : RecordPart {
  std::string achievementId;
  Number progress;
  Number target;
  bool completed = false;
  std::optional<boost::json::value> rewardedAt;
  std::vector<std::string> uniqueKeys;
};
BOOST_DESCRIBE_STRUCT(AchievementProgressEntry, (),
                      (achievementId, progress, target, completed, rewardedAt, uniqueKeys))

// A user's achievement progress, stored under the user id: one entry per achievement, in the order
// of the achievement table once normalised.
struct AchievementProgressList : List<AchievementProgressList, AchievementProgressEntry> {};

}  // namespace tovek::store::records
