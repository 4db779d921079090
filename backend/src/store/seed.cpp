// Demo data for the store that runs without a database.
#include <boost/json.hpp>

#include "store/account_records.h"
#include "store/tovek_store.h"

namespace tovek::store {

namespace json = boost::json;

void TovekStore::seed() {
  // Six verified demo players at a reserved example domain. They have no password, so nobody can
  // sign in as them. They are made like any new player, with every per-feature default record.
  static constexpr std::string_view kNames[] = {"Aldric", "Brenna", "Corvin",
                                                "Dagny",  "Elowen", "Fenwick"};
  for (std::string_view name : kNames) {
    std::string email(name);
    for (auto& c : email) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    email += "@demo.example.com";
    NewUser user;
    user.email = email;
    user.emailVerified = true;
    user.authProviders = {"email"};
    user.displayName = std::string(name);
    createUser(user);
  }
  // A public team lobby hosted by the first demo player, so the lobby list is not empty. Made
  // without the quickplay check: demo players have played no games.
  std::optional<std::string> host;
  accounts_.forEachUser([&](const std::string& key, const records::User&) {
    host = key;
    return false;
  });
  if (host) {
    createLobbyUnchecked(*host, json::object{{"name", "Evening scrims"},
                                             {"size", 3},
                                             {"mapId", "forest-basin"},
                                             {"privacy", "public"}});
  }
}

}  // namespace tovek::store
