#include "domain/lobby_rules.h"

#include <algorithm>
#include <boost/json.hpp>
#include <charconv>
#include <cmath>
#include <set>

#include "domain/errors.h"
#include "domain/whole_numbers.h"

namespace tovek::domain {

namespace json = boost::json;

namespace {

std::string_view textOf(const json::object& o, std::string_view name) {
  const json::value* v = o.if_contains(name);
  return v && v->is_string() ? std::string_view(v->get_string()) : std::string_view();
}

const json::array& membersOf(const json::object& lobby) {
  static const json::array kNone;
  const json::value* v = lobby.if_contains("members");
  return v && v->is_array() ? v->get_array() : kNone;
}

std::optional<int> memberTeam(const json::value& member) {
  const auto* m = member.if_object();
  if (!m) return std::nullopt;
  auto n = numberFromJson(m->if_contains("team"));
  if (!n || !std::isfinite(*n)) return std::nullopt;
  return clampedInt(*n, -1000000, 1000000);
}

std::optional<int> memberSlot(const json::value& member) {
  const auto* m = member.if_object();
  if (!m) return std::nullopt;
  auto n = numberFromJson(m->if_contains("slot"));
  if (!n || !std::isfinite(*n)) return std::nullopt;
  return clampedInt(*n, -1000000, 1000000);
}

int countTeam(const json::array& members, int team) {
  return static_cast<int>(std::count_if(members.begin(), members.end(),
                                        [&](const json::value& m) { return memberTeam(m) == team; }));
}

bool truthy(const json::value* v) {
  if (!v) return false;
  if (v->is_bool()) return v->get_bool();
  if (v->is_null()) return false;
  if (v->is_string()) return !v->get_string().empty();
  if (v->is_number()) {
    double d = v->to_number<double>();
    return d != 0 && !std::isnan(d);
  }
  return true;
}

}  // namespace

std::optional<double> numberFromJson(const json::value* value) {
  if (!value) return std::nullopt;
  if (value->is_number()) return value->to_number<double>();
  if (!value->is_string()) return std::nullopt;
  std::string_view text = value->get_string();
  auto b = text.find_first_not_of(" \t\n\r\f\v");
  if (b == std::string_view::npos) return std::nullopt;
  auto e = text.find_last_not_of(" \t\n\r\f\v");
  text = text.substr(b, e - b + 1);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  double out = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
  return out;
}

long long roundHalfUp(double value) { return saturatingWhole(std::floor(value + 0.5)); }

bool isHeroSurvivalLobby(const json::object& lobby) {
  return textOf(lobby, "mode") == kLobbyModeHeroSurvival;
}

int lobbySize(const json::object& lobby) {
  auto n = numberFromJson(lobby.if_contains("size"));
  if (!n || !std::isfinite(*n)) return 0;
  return clampedInt(*n, 0, 1000000);
}

std::string normalizeHeroSurvivalMode(const json::value* mode, const json::value* maxPlayers) {
  const std::string_view value =
      mode && mode->is_string() ? std::string_view(mode->get_string()) : std::string_view();
  if (value == "ffa" && numberFromJson(maxPlayers) == 2.0) return "duel";
  for (std::string_view known : {"ffa", "teams", "duel", "adventure", "squad"}) {
    if (value == known) return std::string(known);
  }
  return "adventure";
}

int normalizeHeroSurvivalMaxPlayers(const json::value* value, int size, std::string_view mode) {
  if (mode == "teams") return std::max(2, std::min(6, 2 * size));
  if (mode == "duel") return 2;
  const int minimum = (mode == "adventure" || mode == "squad") ? 1 : 2;
  auto n = numberFromJson(value);
  if (n && std::isfinite(*n)) {
    return static_cast<int>(std::max<long long>(minimum, std::min<long long>(6, roundHalfUp(*n))));
  }
  return std::max(minimum, std::min(6, 2 * size));
}

int lobbyCapacity(const json::object& lobby) {
  const int size = lobbySize(lobby);
  if (!isHeroSurvivalLobby(lobby)) return 2 * size;
  const std::string_view mode = textOf(lobby, "heroSurvivalMode");
  const int minimum = (mode == "adventure" || mode == "squad") ? 1 : 2;
  auto maxPlayers = numberFromJson(lobby.if_contains("maxPlayers"));
  const long long limit =
      maxPlayers && std::isfinite(*maxPlayers) ? roundHalfUp(*maxPlayers) : 2LL * size;
  return static_cast<int>(std::max<long long>(minimum, std::min<long long>(6, limit)));
}

LobbySeat nextLobbySlot(const json::object& lobby) {
  const int size = lobbySize(lobby);
  const json::array& members = membersOf(lobby);
  int order[2] = {0, 1};
  if (countTeam(members, 1) < countTeam(members, 0)) std::swap(order[0], order[1]);
  for (int team : order) {
    std::set<int> taken;
    for (const auto& m : members) {
      if (memberTeam(m) != team) continue;
      if (auto slot = memberSlot(m); slot && *slot >= 0 && *slot < size) taken.insert(*slot);
    }
    if (static_cast<int>(taken.size()) >= size) continue;
    for (int slot = 0; slot < size; ++slot) {
      if (!taken.count(slot)) return {team, slot};
    }
  }
  throw ServiceError("Lobby is full.");
}

LobbySeat nextHeroSurvivalSlot(const json::object& lobby) {
  const std::string_view mode = textOf(lobby, "heroSurvivalMode");
  const json::array& members = membersOf(lobby);
  if (mode == "teams") return nextLobbySlot(lobby);
  if (mode == "ffa" || mode == "duel") {
    const int capacity = lobbyCapacity(lobby);
    for (int team = 0; team < capacity; ++team) {
      if (countTeam(members, team) == 0) return {team, 0};
    }
    throw ServiceError("Lobby is full.");
  }
  return {0, static_cast<int>(members.size())};
}

LobbySeat nextSeat(const json::object& lobby) {
  return isHeroSurvivalLobby(lobby) ? nextHeroSurvivalSlot(lobby) : nextLobbySlot(lobby);
}

std::vector<std::string> validateLobbyStart(const json::object& lobby) {
  std::vector<std::string> reasons;
  const json::array& members = membersOf(lobby);
  const int size = lobbySize(lobby);
  const int teamA = countTeam(members, 0);
  const int teamB = countTeam(members, 1);
  const std::string sizeText = std::to_string(size);
  if (isHeroSurvivalLobby(lobby)) {
    const std::string_view mode = textOf(lobby, "heroSurvivalMode");
    if (teamA == 0) reasons.emplace_back("Hero Survival requires at least one hero.");
    if (mode == "duel" && members.size() != 2) {
      reasons.emplace_back("Hero Survival Duel requires exactly two heroes.");
    }
    if (mode == "teams") {
      const std::string label = "Hero Survival " + sizeText + "v" + sizeText + " requires " +
                                sizeText + " players on Team ";
      if (teamA != size) reasons.push_back(label + "A.");
      if (teamB != size) reasons.push_back(label + "B.");
    }
    if (mode == "ffa" && members.size() < 3) {
      reasons.emplace_back(
          "Hero Survival FFA requires at least three heroes. Use Duel for two players.");
    }
  } else if (teamA != size || teamB != size) {
    reasons.push_back("Lobby requires " + sizeText + " players on each team.");
  }
  const auto lacks = [&](auto&& test) {
    return std::any_of(members.begin(), members.end(), [&](const json::value& m) {
      const auto* o = m.if_object();
      return !o || test(*o);
    });
  };
  if (lacks([](const json::object& m) { return !truthy(m.if_contains("factionId")); })) {
    reasons.emplace_back("Every player must select a faction.");
  }
  if (lacks([](const json::object& m) { return !truthy(m.if_contains("ready")); })) {
    reasons.emplace_back("Every player must be ready.");
  }
  return reasons;
}

std::string normalizeServerEndpoint(std::string_view address) {
  const auto colon = address.rfind(':');
  if (colon != std::string_view::npos && colon + 1 < address.size() &&
      std::all_of(address.begin() + static_cast<std::ptrdiff_t>(colon) + 1, address.end(),
                  [](char c) { return c >= '0' && c <= '9'; })) {
    return std::string(address);
  }
  return std::string(address) + ":7777";
}

}  // namespace tovek::domain
