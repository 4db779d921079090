// Players who may queue for ranked play, with chosen ratings, on the play test store.
#pragma once

#include <string>

#include <boost/json.hpp>

#include "play_test_support.h"
#include "support/stored_records.h"

namespace tovek::testing {

// Three won 1v1 and three won 3v3 custom games: the practice the ranked unlocks ask for.
inline void unlockRanked(store::TovekStore& store, const std::string& userId) {
  namespace json = boost::json;
  const std::string at = store.now();
  for (int size : {1, 3}) {
    for (int i = 0; i < 3; ++i) {
      json::array participants;
      for (int slot = 0; slot < 2 * size; ++slot) {
        participants.emplace_back(json::object{
            {"userId", slot == 0 ? userId : "practice-partner-" + std::to_string(slot)},
            {"team", slot < size ? 0 : 1},
            {"factionId", "tidescale"}});
      }
      const std::string id = store::TovekStore::id("match");
      tovek::testing::storedRecords(store, "matches")
          .put(id, json::object{{"id", id},
                                {"kind", "custom"},
                                {"mapId", "forest-basin"},
                                {"status", "completed"},
                                {"createdAt", at},
                                {"completedAt", at},
                                {"winnerTeam", 0},
                                {"participants", std::move(participants)}});
    }
  }
}

// Sets the user's `elo` and `adjustedElo` in one queue.
inline void setRating(store::TovekStore& store, const std::string& userId, const std::string& queueId,
                      std::int64_t elo) {
  boost::json::array ratings = store.ranked().ratingsForUser(userId);
  for (auto& entry : ratings) {
    auto& e = entry.as_object();
    if (e.at("queueId").as_string() == queueId) {
      e["elo"] = elo;
      e["adjustedElo"] = elo;
      e["mmr"] = elo;
    }
  }
  store.ranked().putRatings(userId, ratings);
}

inline std::string makeRankedPlayer(store::TovekStore& store, const std::string& name,
                                    std::int64_t elo = 1000,
                                    const std::string& queueId = "ranked_1v1_solo") {
  const std::string id = makePlayer(store, name);
  unlockRanked(store, id);
  setRating(store, id, queueId, elo);
  return id;
}

}  // namespace tovek::testing
