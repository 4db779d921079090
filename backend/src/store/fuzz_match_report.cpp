// libFuzzer target: match reports as a game host posts them, checked and applied by the store on
// a reserved ranked duel. The input is the report's JSON; the strings "$MATCH", "$A" and "$B"
// stand for the match id and the two players' ids, so a seed can be a report that is accepted.
// Checked: a refusal is a ServiceError and leaves nothing changed; nothing else is ever thrown;
// an accepted report leaves a stored state that parses and restores. Reports holding a
// non-finite number are skipped: the front refuses those before any handler sees them.
#include <boost/json.hpp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "domain/errors.h"
#include "http/json_limits.h"
#include "persistence/store_keeper.h"
#include "store/account_records.h"
#include "store/tovek_store.h"

namespace {

namespace json = boost::json;
using namespace tovek;

void substitute(json::value& v, const std::string& match, const std::string& a,
                const std::string& b) {
  if (v.is_string()) {
    if (v.as_string() == "$MATCH") v = match;
    else if (v.as_string() == "$A") v = a;
    else if (v.as_string() == "$B") v = b;
  } else if (v.is_array()) {
    for (auto& e : v.as_array()) substitute(e, match, a, b);
  } else if (v.is_object()) {
    for (auto& member : v.as_object()) substitute(member.value(), match, a, b);
  }
}

std::string player(store::TovekStore& s, const std::string& name) {
  store::NewUser user;
  user.email = name + "@example.org";
  user.emailVerified = true;
  user.authProviders = {"email"};
  user.displayName = name;
  return s.createUser(user);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  boost::system::error_code ec;
  json::value report =
      json::parse(std::string_view(reinterpret_cast<const char*>(data), size), ec);
  if (ec || http::holdsNonFiniteNumber(report)) return 0;

  std::int64_t now = 1'800'000'000'000;
  persistence::StoreKeeper keeper(
      nullptr, [](std::function<void()> fn) { fn(); },
      store::StoreOptions{false, [&now] { return now; }, std::string("fuzzing-launch-key")});
  std::string a, b, match, token;
  keeper.submit(
      false,
      [&](store::TovekStore& s) {
        a = player(s, "A");
        b = player(s, "B");
        json::array participants{
            json::object{{"userId", a}, {"team", 0}, {"factionId", "tidescale"}},
            json::object{{"userId", b}, {"team", 1}, {"factionId", "tidescale"}}};
        json::object launch = s.reserveMatch(json::object{{"kind", "ranked"},
                                                          {"queueId", "ranked_1v1_solo"},
                                                          {"mapId", "ranked-tovek"},
                                                          {"participants", participants}});
        match = launch.at("match").at("id").as_string();
        token = launch.at("launchTokens").at(0).at("token").as_string();
      },
      [](std::optional<ServiceError> failure) {
        if (failure) {
          std::fprintf(stderr, "setup failed: %s\n", failure->what());
          std::abort();
        }
      });
  substitute(report, match, a, b);
  now += 60'000;

  const std::string before = keeper.snapshotText();
  keeper.submit(
      true,
      [&](store::TovekStore& s) {
        try {
          s.submitMatchReport(match, token, report);
        } catch (const ServiceError&) {
          throw;
        } catch (const std::exception& e) {
          std::fprintf(stderr, "not a service error: %s\n", e.what());
          std::abort();
        }
      },
      [&](std::optional<ServiceError> failure) {
        if (failure &&
            (std::string_view(failure->what()).empty() || keeper.snapshotText() != before))
          std::abort();
        if (failure) return;
        // What was stored must be what a later start can load.
        boost::system::error_code parsed;
        json::value stored = json::parse(keeper.snapshotText(), parsed);
        if (parsed) std::abort();
        store::StoreOptions options;
        options.seed = false;
        store::TovekStore restored(std::move(options));
        restored.restore(stored);
      });
  return 0;
}
