// Demo data for the store that runs without a database.
#include <boost/json.hpp>

#include "store/tovek_store.h"

namespace tovek::store {

namespace json = boost::json;

void TovekStore::seed() {
  // Six verified demo players at a reserved example domain. They have no password, so nobody can
  // sign in as them; their per-feature records are created on first use like everyone else's.
  static constexpr std::string_view kNames[] = {"Aldric", "Brenna", "Corvin",
                                                "Dagny",  "Elowen", "Fenwick"};
  for (std::string_view name : kNames) {
    std::string id = TovekStore::id("usr");
    std::string email(name);
    for (auto& c : email) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    email += "@demo.example.com";
    users.put(id, json::object{{"id", id},
                               {"email", email},
                               {"emailVerified", true},
                               {"steamId", nullptr},
                               {"authProviders", json::array{"email"}},
                               {"displayName", name},
                               {"createdAt", now()},
                               {"passwordHash", nullptr},
                               {"passwordSetAt", nullptr}});
  }
  // A public team lobby hosted by the first demo player, so the lobby list is not empty. Made
  // without the quickplay check: demo players have played no games.
  if (!users.empty()) {
    createLobbyUnchecked(users.begin()->key, json::object{{"name", "Evening scrims"},
                                                          {"size", 3},
                                                          {"mapId", "forest-basin"},
                                                          {"privacy", "public"}});
  }
}

}  // namespace tovek::store
