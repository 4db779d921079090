// A store on a fixed clock with a launch token secret, and helpers to make players and give them
// the quickplay unlocks (finished matches of the kinds the unlock rules count).
#pragma once

#include <cstdint>
#include <string>

#include <boost/json.hpp>

#include "domain/errors.h"
#include "store/account_records.h"
#include "store/records/accounts.h"
#include "store/records/matches.h"
#include "store/table.h"
#include "store/tovek_store.h"
#include "support/stored_records.h"

namespace tovek::testing {

inline constexpr std::int64_t kPlayStart = 1'800'000'000'000;  // 2027-01-15T08:00:00Z
inline constexpr const char* kTestLaunchSecret = "test-launch-secret";

// The message of what `f` throws, or "(no failure)".
template <class F>
std::string failureOf(F&& f) {
  try {
    f();
  } catch (const ServiceError& e) {
    return e.what();
  }
  return "(no failure)";
}

// The user record as stored, and write access to it.
inline boost::json::object userRecord(const store::TovekStore& store, std::string_view userId) {
  return store.accounts().find(userId)->toJson().as_object();
}
inline store::records::User& editUser(store::TovekStore& store, std::string_view userId) {
  return store.accounts().edit(userId);
}
// Sets a member of the user record as stored (one the record does not name, say).
inline void setUserMember(store::TovekStore& store, const std::string& userId,
                          std::string_view name, boost::json::value value) {
  boost::json::object user = userRecord(store, userId);
  user[name] = std::move(value);
  storedRecords(store, "users").put(userId, std::move(user));
}

inline std::string makePlayer(store::TovekStore& store, const std::string& name) {
  store::NewUser user;
  user.email = name + "@example.org";
  user.emailVerified = true;
  user.authProviders = {"email"};
  user.displayName = name;
  return store.createUser(user);
}

// Gives `userId` both quickplay unlocks: a won campaign through stage 3 (1v1 quickplay) and two
// finished 1v1 custom games (team quickplay).
inline void unlockQuickplay(store::TovekStore& store, const std::string& userId) {
  namespace json = boost::json;
  const std::string at = store.now();
  auto put = [&](json::object match) {
    const std::string id = store::TovekStore::id("match");
    match["id"] = id;
    match["createdAt"] = at;
    match["completedAt"] = at;
    match["status"] = "completed";
    tovek::testing::storedRecords(store, "matches").put(id, std::move(match));
  };
  put({{"kind", "singleplayer"},
       {"singlePlayerMode", "campaign"},
       {"mapId", "singleplayer-campaign"},
       {"participants", json::array{json::object{{"userId", userId}, {"team", 0}, {"factionId", "tidescale"}},
                                    json::object{{"userId", "singleplayer-ai-" + userId},
                                                 {"team", 1},
                                                 {"factionId", "undead"}}}},
       {"report", json::object{{"winnerTeam", 0}, {"finalScore", json::object{{"team0", 3}}}}}});
  for (int i = 0; i < 2; ++i) {
    put({{"kind", "custom"},
         {"mapId", "forest-basin"},
         {"participants", json::array{json::object{{"userId", userId}, {"team", 0}, {"factionId", "tidescale"}},
                                      json::object{{"userId", "sparring-partner"},
                                                   {"team", 1},
                                                   {"factionId", "undead"}}}},
         {"winnerTeam", 0}});
  }
}

class PlayStoreTest {
 public:
  PlayStoreTest() : store_(store::StoreOptions{false, [this] { return now_; }, kTestLaunchSecret}) {}

 protected:
  std::int64_t now_ = kPlayStart;
  store::TovekStore store_;
};

}  // namespace tovek::testing
