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
  // The public "Evening scrims" lobby hosted by the first demo player is added with lobbies.
}

}  // namespace tovek::store
