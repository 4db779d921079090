// Match records, launch descriptors and launch tokens, and single-player reservations.
#include <boost/json.hpp>

#include "domain/catalogue.h"
#include "domain/errors.h"
#include "domain/factions.h"
#include "domain/launch_token.h"
#include "domain/lobby_rules.h"
#include "store/account_records.h"
#include "store/records/matches.h"
#include "store/table.h"
#include "store/tovek_store.h"
#include "store/records/accounts.h"

namespace tovek::store {

namespace json = boost::json;

namespace {

constexpr const char* kDefaultServerEndpoint = "127.0.0.1:7777";
constexpr const char* kNoLaunchTokenSecret =
    "Match launches are not configured on this server (no launch token secret).";

std::optional<std::string_view> textOf(const json::object& o, std::string_view name) {
  const json::value* v = o.if_contains(name);
  if (!v || !v->is_string()) return std::nullopt;
  return std::string_view(v->get_string());
}

const json::array& participantsOf(const json::object& match) {
  static const json::array kNone;
  const json::value* v = match.if_contains("participants");
  return v && v->is_array() ? v->get_array() : kNone;
}

// A team number as the game reads it in its comma-separated list.
std::string numberText(const json::value* v) {
  if (!v) return "";
  if (v->is_int64()) return std::to_string(v->get_int64());
  if (v->is_uint64()) return std::to_string(v->get_uint64());
  if (v->is_double()) {
    const double d = v->get_double();
    if (d == static_cast<double>(static_cast<long long>(d))) {
      return std::to_string(static_cast<long long>(d));
    }
    return json::serialize(*v);
  }
  if (v->is_string()) return std::string(v->get_string());
  return "";
}

std::string_view starterOf(const json::object& participant) {
  return domain::normalizeHeroTovekStarter(textOf(participant, "heroTovekStarter"));
}

template <typename F>
std::string joined(const json::array& participants, F&& item) {
  std::string out;
  bool first = true;
  for (const json::value& p : participants) {
    static const json::object kEmpty;
    const json::object& o = p.is_object() ? p.get_object() : kEmpty;
    if (!first) out += ',';
    first = false;
    out += item(o);
  }
  return out;
}

}  // namespace

json::object TovekStore::reserveMatch(const json::object& input) {
  if (!launch_token_secret_) throw ServiceError(kNoLaunchTokenSecret);
  const std::string matchId = id("match");
  json::object match{{"id", matchId},
                     {"status", "reserved"},
                     {"serverEndpoint", kDefaultServerEndpoint},
                     {"createdAt", now()}};
  for (const auto& member : input) match[member.key()] = member.value();

  json::array launchTokens;
  for (const json::value& p : participantsOf(match)) {
    const json::object* participant = p.if_object();
    auto userId = participant ? textOf(*participant, "userId") : std::nullopt;
    launchTokens.emplace_back(createLaunchToken(match, userId.value_or("")));
  }
  Table<records::Match>(matches).put(matchId, *records::Match::decode(match));
  return json::object{{"match", std::move(match)}, {"launchTokens", std::move(launchTokens)}};
}

json::object TovekStore::createLaunchToken(const json::object& match, std::string_view userId) const {
  if (!launch_token_secret_) throw ServiceError(kNoLaunchTokenSecret);
  const json::array& participants = participantsOf(match);
  const json::object* participant = nullptr;
  std::size_t position = 0;
  for (std::size_t i = 0; i < participants.size(); ++i) {
    const json::object* p = participants[i].if_object();
    if (p && textOf(*p, "userId") == userId) {
      participant = p;
      position = i;
      break;
    }
  }
  if (!participant) throw ServiceError("User is not in match.");

  const std::string matchId(textOf(match, "id").value_or(""));
  const std::string expiresAt = formatTimestamp(nowMillis() + kLaunchTokenLifetimeMs);
  const std::string token = domain::signLaunchToken(
      {matchId, std::string(userId), expiresAt}, *launch_token_secret_);

  const std::string matchFactions = joined(participants, [](const json::object& p) {
    return std::to_string(domain::factionIndex(textOf(p, "factionId").value_or("")));
  });
  const std::string matchTeams =
      joined(participants, [](const json::object& p) { return numberText(p.if_contains("team")); });
  const std::string matchStarters = joined(
      participants, [](const json::object& p) { return std::string(starterOf(p)); });

  auto copy = [](const json::object& from, std::string_view name) {
    const json::value* v = from.if_contains(name);
    return v ? *v : json::value(nullptr);
  };
  const json::value* gameVersion = release_.if_contains("gameVersion");
  json::object descriptor{
      {"token", token},
      {"expiresAt", expiresAt},
      {"matchId", matchId},
      {"userId", userId},
      {"displayName", copy(*participant, "displayName")},
      {"role", position == 0 ? "host" : "client"},
      {"team", copy(*participant, "team")},
      {"factionId", copy(*participant, "factionId")},
      {"matchFactions", matchFactions},
      {"matchTeams", matchTeams},
      {"heroTovekStarter", starterOf(*participant)},
      {"matchHeroTovekStarters", matchStarters},
      {"serverEndpoint", copy(match, "serverEndpoint")},
      {"gameVersion", gameVersion ? *gameVersion : json::value("")},
      {"kind", copy(match, "kind")},
      {"mapId", copy(match, "mapId")},
  };
  if (const json::value* mode = match.if_contains("singlePlayerMode"); mode && !mode->is_null()) {
    descriptor["singlePlayerMode"] = *mode;
  }
  return descriptor;
}

std::optional<json::object> TovekStore::readLaunchToken(std::string_view token) const {
  if (!launch_token_secret_) return std::nullopt;
  auto claims = domain::readLaunchToken(token, *launch_token_secret_);
  if (!claims) return std::nullopt;
  return json::object{{"matchId", claims->matchId}, {"userId", claims->userId}, {"exp", claims->exp}};
}

json::object TovekStore::reserveSinglePlayerMatch(std::string_view userId, const json::object& input) {
  const records::User* user = accounts_.find(userId);
  if (!user) throw ServiceError(ErrorCode::NotFound, "Unknown user.");
  if (!launch_token_secret_) throw ServiceError(kNoLaunchTokenSecret);

  const json::value* modeValue = input.if_contains("mode");
  const std::string mode(domain::normalizeSinglePlayerMode(
      modeValue && modeValue->is_string() ? std::optional<std::string_view>(modeValue->get_string())
                                          : std::nullopt));
  std::string playerFaction = domain::factionIdFromInput(input.if_contains("playerFactionId"))
                                  .value_or(std::string());
  if (playerFaction.empty()) playerFaction = firstAccessibleFactionId(userId);
  const std::string enemyFaction =
      domain::factionIdFromInput(input.if_contains("enemyFactionId")).value_or("undead");
  // The Bootcamp lesson is played with its own fixed faction (the game overrides the choice), and it
  // is the first thing a newcomer is sent to, before owning anything: it needs no access.
  if (mode != "tutorial") requireFactionAccess(userId, playerFaction);
  else if (!domain::isFactionId(playerFaction)) throw ServiceError("Invalid faction.");

  json::array participants{
      json::object{{"userId", userId},
                   {"displayName", user->displayName},
                   {"team", 0},
                   {"factionId", playerFaction}},
      json::object{{"userId", "singleplayer-ai-" + std::string(userId)},
                   {"displayName", "AI " + domain::factionName(enemyFaction)},
                   {"team", 1},
                   {"factionId", enemyFaction}},
  };
  return reserveMatch(json::object{{"kind", "singleplayer"},
                                   {"singlePlayerMode", mode},
                                   {"mapId", domain::singlePlayerMapId(mode)},
                                   {"serverEndpoint", kDefaultServerEndpoint},
                                   {"participants", std::move(participants)}});
}

}  // namespace tovek::store
