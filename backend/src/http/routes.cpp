/*
 * Holds the table of API routes and finds the row for a method and path. The table is built once,
 * and matchRoute splits its patterns once into segments that point back into it, so later requests
 * only split their own path and compare. The path helpers here strip the "/api" prefix, tell which
 * GETs count as writes and hide secrets from logged paths; matching and the write test expect a
 * path without prefix or query.
 */
#include "http/routes.h"

#include <boost/json.hpp>
#include <boost/url/pct_string_view.hpp>

#include "domain/errors.h"
#include "http/economy_routes.h"
#include "http/account_routes.h"
#include "http/account_control_routes.h"
#include "http/play_routes.h"
#include "http/ranked_routes.h"
#include "http/social_routes.h"
#include "store/records/matches.h"

namespace tovek::http {

namespace json = boost::json;
using S = SessionRule;

namespace {

// --- handlers of the service foundation -----------------------------------------------------

RouteResult health(RouteContext&) { return json::value{{"ok", true}}; }

// Every match as stored.
RouteResult listMatches(RouteContext& ctx) {
  JsonText out;
  ctx.store.matches().appendAllText(out.text);
  return out;
}

// An unknown id answers JSON null instead of throwing.
RouteResult getMatch(RouteContext& ctx) {
  const auto* match = ctx.store.matches().find(ctx.params[0]);
  return match ? json::value(store::records::matchView(*match)) : json::value(nullptr);
}

RouteResult latestRelease(RouteContext& ctx) {
  auto platform = ctx.query("platform");
  // The view points into the local platform string, which lives until the call returns.
  return ctx.store.latestRelease(platform ? std::optional<std::string_view>(*platform)
                                          : std::nullopt);
}

RouteResult launcherUpdate(RouteContext& ctx) {
  // Path parameters arrive raw, so the version is decoded here: "1.2.0%2B5" becomes "1.2.0+5". A
  // broken escape such as "%zz" is refused before decoding.
  auto encoded = boost::urls::make_pct_string_view(ctx.params[1]);
  if (!encoded) throw ServiceError("URI malformed");
  std::string current = encoded->decode();
  if (auto update = ctx.store.launcherUpdate(ctx.params[0], current)) return json::value(*update);
  // No update is a 204 with an empty body, not JSON null.
  return RawAnswer{204, {}, {}};
}

// Split once: pattern segments, with "{name}" marking a parameter.
struct CompiledRoute {
  // Points into the static table, which is why that table must not be changed or rebuilt after the
  // first match.
  const Route* route;
  std::vector<std::string_view> segments;
  // Runs parallel to segments, with one flag per segment.
  std::vector<bool> is_param;
};

// "/lobbies/42/join" gives lobbies, 42, join. Empty segments are kept: "/lobbies/" gives lobbies
// and an empty one, so it does not match "/lobbies", and "/" gives a single empty one. A path
// without a leading slash gives no segments at all and so fits no pattern in the table.
std::vector<std::string_view> splitPath(std::string_view path) {
  std::vector<std::string_view> out;
  if (path.empty() || path.front() != '/') return out;
  std::size_t start = 1;
  for (;;) {
    auto slash = path.find('/', start);
    // When no slash is left, npos serves as the length and takes the rest of the path.
    out.push_back(path.substr(start, slash == std::string_view::npos ? slash : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return out;
}

}  // namespace

// The first fitting row wins, so a fixed path must stand before a pattern with a parameter that
// would also take it under the same method. The session rule must suit the handler: one that calls
// requireUser() throws when there is no caller. A new GET that changes the store must be added to
// isMutatingGet() as well, since the table does not carry that fact. The span stays valid for the
// life of the process.
std::span<const Route> routeTable() {
  // Tried in this order; a path whose method does not match falls through to later rows.
  static const std::vector<Route> table = {
      {"GET", "/health", S::None, health},
      {"GET", "/factions", S::Optional, economy::factions},
      // Private and friends-only lobbies are listed to those who may see them.
      {"GET", "/lobbies", S::Optional, account_control::listLobbies},
      {"GET", "/matches", S::None, listMatches},
      {"POST", "/auth/email/register", S::Optional, registerEmailRoute},
      {"POST", "/auth/email/confirm", S::Optional, confirmEmailRoute},
      {"POST", "/auth/email/login", S::None, loginEmailRoute},
      {"POST", "/auth/steam/start", S::Optional, startSteamAuthRoute},
      {"GET", "/auth/steam/callback", S::None, steamCallbackRoute},
      {"GET", "/auth/steam/poll/{attemptId}", S::None, pollSteamAuthRoute},
      {"POST", "/auth/logout", S::Optional, logoutRoute},
      {"POST", "/auth/refresh", S::Required, refreshSessionRoute},
      {"GET", "/me/profile", S::Required, getProfileRoute},
      {"PATCH", "/me/profile", S::Required, patchProfileRoute},
      {"PATCH", "/me/onboarding", S::Required, patchOnboardingRoute},
      {"GET", "/me/progression", S::Required, economy::progression},
      {"POST", "/me/daily-reward/claim", S::Required, economy::claimDailyReward},
      {"GET", "/store/crowns/packs", S::None, economy::crownPacks},
      {"POST", "/store/crowns/checkout", S::Optional, economy::crownCheckout},
      {"POST", "/stripe/webhook", S::None, economy::stripeWebhook},
      {"POST", "/store/factions/{factionId}/buy", S::Required, economy::buyFaction},
      {"POST", "/store/factions/{factionId}/cash", S::Required, economy::buyFactionWithCash},
      {"GET", "/users/search", S::Required, searchUsersRoute},
      {"POST", "/auth/password/forgot", S::None, account_control::forgotPassword},
      {"POST", "/auth/password/reset", S::None, account_control::resetPassword},
      {"POST", "/auth/logout-everywhere", S::Required, account_control::logoutEverywhere},
      {"POST", "/me/password", S::Required, account_control::changePassword},
      {"POST", "/me/email", S::Required, account_control::startEmailChange},
      {"POST", "/me/email/confirm", S::Required, account_control::confirmEmailChange},
      {"POST", "/me/account/delete", S::Required, account_control::deleteAccount},
      {"GET", "/me/export", S::Required, account_control::exportData},
      {"GET", "/blocks", S::Required, account_control::listBlocks},
      {"POST", "/blocks", S::Required, account_control::block},
      {"DELETE", "/blocks/{userId}", S::Required, account_control::unblock},
      {"POST", "/reports", S::Required, account_control::report},
      {"GET", "/friends", S::Required, social::friendList},
      {"GET", "/chat/threads", S::Required, social::chatThreads},
      // Optional session: these check their body first and then ask for the caller themselves.
      {"POST", "/chat/threads/dm", S::Optional, social::startDm},
      {"GET", "/chat/threads/{threadId}/messages", S::Required, social::readMessages},
      {"POST", "/chat/threads/{threadId}/messages", S::Optional, social::sendMessage},
      {"POST", "/friends", S::Optional, social::requestFriend},
      {"PATCH", "/friends/{friendshipId}", S::Optional, social::acceptFriend},
      {"DELETE", "/friends/{friendshipId}", S::Required, social::removeFriend},
      {"GET", "/lobbies/{lobbyId}", S::None, play::getLobby},
      {"POST", "/lobbies", S::Required, play::createLobby},
      {"POST", "/lobbies/{lobbyId}/join", S::Required, play::joinLobby},
      {"PATCH", "/lobbies/{lobbyId}/members/me", S::Required, play::updateLobbyMember},
      {"POST", "/lobbies/{lobbyId}/start", S::Required, play::startLobby},
      {"GET", "/lobbies/{lobbyId}/launch", S::Required, play::lobbyLaunch},
      {"GET", "/ranked/session", S::Required, ranked::session},
      {"POST", "/ranked/queues/{queueId}/join", S::Required, ranked::joinQueue},
      {"POST", "/ranked/queue/leave", S::Required, ranked::leaveQueue},
      {"POST", "/ranked/matches/{matchId}/accept", S::Required, ranked::accept},
      {"POST", "/ranked/matches/{matchId}/faction", S::Required, ranked::selectFaction},
      {"POST", "/ranked/matches/{matchId}/launch", S::Required, ranked::launch},
      {"GET", "/ranked/matches/{matchId}/launch", S::Required, ranked::ownLaunch},
      {"GET", "/ranked/ladders/{queueId}", S::None, ranked::ladder},
      {"GET", "/ranked/factions/stats", S::None, ranked::factionStats},
      {"GET", "/ranked/matches/history", S::None, ranked::matchHistory},
      {"GET", "/ranked/players/search", S::None, ranked::playerSearch},
      {"POST", "/single-player/matches", S::Required, play::reserveSinglePlayer},
      {"GET", "/single-player/ladders", S::None, ranked::singlePlayerLadder},
      {"GET", "/single-player/matches/history", S::None, ranked::singlePlayerHistory},
      {"GET", "/matches/{matchId}", S::None, getMatch},
      {"GET", "/releases/latest", S::None, latestRelease},
      {"GET", "/updates/launcher/{target}/{current_version}", S::None, launcherUpdate},
      // Authorised by the match host's launch token, checked by the handler.
      {"POST", "/game-server/matches/{matchId}/report", S::None, ranked::matchReport},
      {"POST", "/game-server/matches/{matchId}/events", S::None, ranked::matchEvents},
  };
  return table;
}

std::optional<RouteMatch> matchRoute(std::string_view method, std::string_view path) {
  // Built on the first call; the language makes this initialisation happen once even when several
  // threads arrive together.
  static const std::vector<CompiledRoute> compiled = [] {
    std::vector<CompiledRoute> out;
    for (const auto& route : routeTable()) {
      CompiledRoute c{&route, splitPath(route.pattern), {}};
      for (auto seg : c.segments) c.is_param.push_back(seg.starts_with('{'));
      out.push_back(std::move(c));
    }
    return out;
  }();
  auto segments = splitPath(path);
  for (const auto& c : compiled) {
    // A row without a handler is passed over as if it were not in the table.
    if (!c.route->handler || c.route->method != method) continue;
    if (c.segments.size() != segments.size()) continue;
    bool ok = true;
    for (std::size_t i = 0; ok && i < segments.size(); ++i) {
      // A parameter takes any segment except an empty one, so "/lobbies//join" does not match.
      ok = c.is_param[i] ? !segments[i].empty() : segments[i] == c.segments[i];
    }
    if (!ok) continue;
    // Parameters are copied only once the whole row fits, in pattern order:
    // "/updates/launcher/win/1.2" gives win and 1.2. They are copies, so the result does not
    // depend on the caller's path.
    RouteMatch m{c.route, {}};
    for (std::size_t i = 0; i < segments.size(); ++i) {
      if (c.is_param[i]) m.params.emplace_back(segments[i]);
    }
    return m;
  }
  return std::nullopt;
}

// Looks at the path alone, so it is meaningful only for a GET. These patterns repeat rows of the
// table by hand and must follow them when a path changes.
bool isMutatingGet(std::string_view path) {
  if (path == "/auth/steam/callback" || path == "/ranked/session") return true;
  auto segments = splitPath(path);
  // The exact count matters: a path with a further segment is not this route, and an empty attempt
  // id is not one either.
  if (segments.size() == 4 && segments[0] == "auth" && segments[1] == "steam" &&
      segments[2] == "poll" && !segments[3].empty()) {
    return true;
  }
  // The count also keeps "/ranked/matches/history" out, as it has three segments. The launch of a
  // lobby is not listed here and so counts as a plain read.
  return segments.size() == 4 && segments[0] == "ranked" && segments[1] == "matches" &&
         !segments[2].empty() && segments[3] == "launch";
}

// Drops the query altogether and replaces everything after a secret prefix, further slashes
// included: "/api/auth/steam/poll/abc?x=1" is logged as "/api/auth/steam/poll/[hidden]". A path
// that ends right at the prefix holds nothing to hide and stays as it is.
std::string loggedPath(std::string_view target) {
  std::string_view path = target.substr(0, target.find('?'));
  // Prefixes (after "/api") whose remaining segments are secrets.
  static constexpr std::string_view kSecretTails[] = {"/auth/steam/poll/"};
  // Compared without the prefix, so the secret is hidden whether or not the request used "/api".
  const std::string_view api = apiPathname(path);
  for (std::string_view prefix : kSecretTails) {
    if (api.starts_with(prefix) && api.size() > prefix.size()) {
      // Here api is the tail of path, so the difference in size is the length of the stripped
      // prefix. For the example, 24 - 20 + 17 keeps 21 characters, "/api" and the secret's prefix.
      // The one result that is no tail, "/" for "/api", cannot start with a listed prefix.
      std::string out(path.substr(0, path.size() - api.size() + prefix.size()));
      out += "[hidden]";
      return out;
    }
  }
  return std::string(path);
}

// "/api/lobbies" becomes "/lobbies", while "/apix" and paths without the prefix come back
// unchanged. The query must be cut off beforehand, or "/api?x=1" would not be recognised. The
// result is a view into the argument, which must outlive it.
std::string_view apiPathname(std::string_view path) {
  if (path == "/api") return "/";
  // Cuts four characters and not five, so the slash that splitPath() needs in front stays.
  if (path.starts_with("/api/")) return path.substr(4);
  return path;
}

}  // namespace tovek::http
