/*
 * Works out seats, capacity and start conditions from a lobby record without changing it. Numbers
 * in the record or in a request may be missing, textual or out of range, so they are first reduced
 * to bounded integers or to none, and the rules build on those. nextSeat chooses the seating rule
 * by lobby mode, and validateLobbyStart judges the resulting team counts. A seat is only returned,
 * so the caller has to add the member before asking for the next one.
 */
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

using store::records::LobbyMember;

// A member's team or slot as a whole number; none when the stored member has none.
std::optional<int> seatNumber(const LobbyMember& member, const store::records::Number& n,
                              const char* name) {
  // Asked first so that a member stored without the field yields none, not whatever number the
  // decoded struct holds.
  if (!store::records::hasStored(member, name)) return std::nullopt;
  const double d = n.toDouble();
  if (!std::isfinite(d)) return std::nullopt;
  return clampedInt(d, -1000000, 1000000);
}

std::optional<int> memberTeam(const LobbyMember& m) { return seatNumber(m, m.team, "team"); }
std::optional<int> memberSlot(const LobbyMember& m) { return seatNumber(m, m.slot, "slot"); }

// A member without a readable team is counted for no team, because an empty optional never equals
// an int.
int countTeam(const std::vector<LobbyMember>& members, int team) {
  return static_cast<int>(std::count_if(members.begin(), members.end(),
                                        [&](const LobbyMember& m) { return memberTeam(m) == team; }));
}

// The view points into the lobby's own string, so it must not outlive the lobby or a change of its
// mode. A missing mode reads as empty text, which matches no named mode.
std::string_view heroSurvivalModeOf(const Lobby& lobby) {
  return lobby.heroSurvivalMode ? std::string_view(*lobby.heroSurvivalMode) : std::string_view();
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
  // std::from_chars does not accept a leading plus sign, so "+5" would otherwise be unreadable.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  double out = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  // The pointer test refuses trailing text such as "12abc", and the error test refuses values out
  // of range such as "1e999". Text like "inf" or "nan" does parse, which is why callers test
  // std::isfinite before using the number.
  if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
  return out;
}

long long roundHalfUp(double value) { return saturatingWhole(std::floor(value + 0.5)); }

bool isHeroSurvivalLobby(const Lobby& lobby) { return lobby.mode == kLobbyModeHeroSurvival; }

int lobbySize(const Lobby& lobby) {
  auto n = numberFromJson(&lobby.size);
  // With size 0, nextLobbySlot finds no room on either team and throws.
  if (!n || !std::isfinite(*n)) return 0;
  return clampedInt(*n, 0, 1000000);
}

std::string normalizeHeroSurvivalMode(const json::value* mode, const json::value* maxPlayers) {
  const std::string_view value =
      mode && mode->is_string() ? std::string_view(mode->get_string()) : std::string_view();
  // Has to come before the loop, which would return "ffa" unchanged. The limit may be text, so "2"
  // counts as well as 2; a missing or unreadable limit never equals 2.0.
  if (value == "ffa" && numberFromJson(maxPlayers) == 2.0) return "duel";
  for (std::string_view known : {"ffa", "teams", "duel", "adventure", "squad"}) {
    if (value == known) return std::string(known);
  }
  return "adventure";
}

int normalizeHeroSurvivalMaxPlayers(const json::value* value, int size, std::string_view mode) {
  // The requested value is ignored for teams: sizes 1, 2 and 3 give 2, 4 and 6, and larger sizes
  // stay at 6.
  if (mode == "teams") return std::max(2, std::min(6, 2 * size));
  if (mode == "duel") return 2;
  const int minimum = (mode == "adventure" || mode == "squad") ? 1 : 2;
  auto n = numberFromJson(value);
  if (n && std::isfinite(*n)) {
    // Clamped as long long before the cast, so a huge request cannot overflow int. In ffa, 2.5
    // becomes 3, 0 becomes 2 and 9 becomes 6.
    return static_cast<int>(std::max<long long>(minimum, std::min<long long>(6, roundHalfUp(*n))));
  }
  return std::max(minimum, std::min(6, 2 * size));
}

int lobbyCapacity(const Lobby& lobby) {
  const int size = lobbySize(lobby);
  if (!isHeroSurvivalLobby(lobby)) return 2 * size;
  const std::string_view mode = heroSurvivalModeOf(lobby);
  const int minimum = (mode == "adventure" || mode == "squad") ? 1 : 2;
  std::optional<double> maxPlayers;
  if (lobby.maxPlayers) maxPlayers = lobby.maxPlayers->toDouble();
  // A stored limit that is missing or not finite falls back to two full teams: size 2 gives 4. The
  // clamp below is applied again on reading, so a stored value outside the range still yields a
  // usable capacity.
  const long long limit =
      maxPlayers && std::isfinite(*maxPlayers) ? roundHalfUp(*maxPlayers) : 2LL * size;
  return static_cast<int>(std::max<long long>(minimum, std::min<long long>(6, limit)));
}

LobbySeat nextLobbySlot(const Lobby& lobby) {
  const int size = lobbySize(lobby);
  const std::vector<LobbyMember>& members = lobby.members;
  int order[2] = {0, 1};
  // Swaps only when team 1 is strictly smaller, which keeps team 0 first on a tie. With two
  // members on team 0 and one on team 1, team 1 is tried first.
  if (countTeam(members, 1) < countTeam(members, 0)) std::swap(order[0], order[1]);
  for (int team : order) {
    std::set<int> taken;
    for (const auto& m : members) {
      if (memberTeam(m) != team) continue;
      // Slots outside 0..size-1 are left out and repeated ones count once, so fewer than `size`
      // entries guarantees that the search below finds a gap. With size 3 and slots 0 and 2 taken,
      // it returns 1.
      if (auto slot = memberSlot(m); slot && *slot >= 0 && *slot < size) taken.insert(*slot);
    }
    if (static_cast<int>(taken.size()) >= size) continue;
    for (int slot = 0; slot < size; ++slot) {
      if (!taken.count(slot)) return {team, slot};
    }
  }
  throw ServiceError("Lobby is full.");
}

LobbySeat nextHeroSurvivalSlot(const Lobby& lobby) {
  const std::string_view mode = heroSurvivalModeOf(lobby);
  const std::vector<LobbyMember>& members = lobby.members;
  if (mode == "teams") return nextLobbySlot(lobby);
  // Each hero is a team of its own here, always in slot 0. The lowest unoccupied team number is
  // reused: with teams 0 and 2 present, the next joiner gets team 1.
  if (mode == "ffa" || mode == "duel") {
    const int capacity = lobbyCapacity(lobby);
    for (int team = 0; team < capacity; ++team) {
      if (countTeam(members, team) == 0) return {team, 0};
    }
    throw ServiceError("Lobby is full.");
  }
  // Other modes put everybody on team 0, with the current member count as the slot, so the first
  // joiner gets slot 0. No capacity is compared in this branch.
  return {0, static_cast<int>(members.size())};
}

LobbySeat nextSeat(const Lobby& lobby) {
  return isHeroSurvivalLobby(lobby) ? nextHeroSurvivalSlot(lobby) : nextLobbySlot(lobby);
}

// Reasons are collected without stopping at the first, so one call can report a short team, a
// missing faction and an unready player together.
std::vector<std::string> validateLobbyStart(const Lobby& lobby) {
  std::vector<std::string> reasons;
  const std::vector<LobbyMember>& members = lobby.members;
  const int size = lobbySize(lobby);
  const int teamA = countTeam(members, 0);
  const int teamB = countTeam(members, 1);
  const std::string sizeText = std::to_string(size);
  if (isHeroSurvivalLobby(lobby)) {
    const std::string_view mode = heroSurvivalModeOf(lobby);
    if (teamA == 0) reasons.emplace_back("Hero Survival requires at least one hero.");
    if (mode == "duel" && members.size() != 2) {
      reasons.emplace_back("Hero Survival Duel requires exactly two heroes.");
    }
    if (mode == "teams") {
      const std::string label = "Hero Survival " + sizeText + "v" + sizeText + " requires " +
                                sizeText + " players on Team ";
      // With size 2 and one member on team 0, this adds "Hero Survival 2v2 requires 2 players on
      // Team A."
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
  // True when at least one member meets the test, so each reason appears once however many members
  // cause it, and an empty lobby adds neither.
  const auto lacks = [&](auto&& test) { return std::any_of(members.begin(), members.end(), test); };
  if (lacks([](const LobbyMember& m) { return m.factionId.empty(); })) {
    reasons.emplace_back("Every player must select a faction.");
  }
  if (lacks([](const LobbyMember& m) { return !m.ready; })) {
    reasons.emplace_back("Every player must be ready.");
  }
  return reasons;
}

std::vector<std::string> validateLobbyStart(const json::object& lobby) {
  const auto decoded = Lobby::decode(json::value(lobby));
  return validateLobbyStart(*decoded);
}

std::string normalizeServerEndpoint(std::string_view address) {
  const auto colon = address.rfind(':');
  // The length test is needed because std::all_of is true for an empty range, which would let a
  // bare trailing colon count as a port. "game-host:9000" stays as it is, and "game-host" becomes
  // "game-host:7777".
  if (colon != std::string_view::npos && colon + 1 < address.size() &&
      std::all_of(address.begin() + static_cast<std::ptrdiff_t>(colon) + 1, address.end(),
                  [](char c) { return c >= '0' && c <= '9'; })) {
    return std::string(address);
  }
  return std::string(address) + ":7777";
}

}  // namespace tovek::domain
