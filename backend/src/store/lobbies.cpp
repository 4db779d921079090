// Custom lobbies: creation, seating, member settings, start and each member's launch.
#include <cstdint>
#include <cstring>

#include <boost/json.hpp>

#include "domain/catalogue.h"
#include "domain/errors.h"
#include "domain/lobby_rules.h"
#include "domain/unicode_text.h"
#include "store/records/lobbies.h"
#include "store/table.h"
#include "store/tovek_store.h"
#include "store/records/accounts.h"

namespace tovek::store {

namespace json = boost::json;
using records::Lobby;
using records::LobbyLaunch;
using records::LobbyMember;

namespace {

// Absence and a wrong type both give nullopt, which callers can tell apart from an empty text. The
// view points into `o`, so it must not outlive that object or a change to the member.
std::optional<std::string_view> textOf(const json::object& o, std::string_view name) {
  const json::value* v = o.if_contains(name);
  if (!v || !v->is_string()) return std::nullopt;
  return std::string_view(v->get_string());
}

// Truthiness as JavaScript has it: missing, null, false, "", 0 and NaN are false, and the rest is
// true. The text "false" and an empty array therefore both count as true.
bool truthy(const json::value* v) {
  if (!v || v->is_null()) return false;
  if (v->is_bool()) return v->get_bool();
  if (v->is_string()) return !v->get_string().empty();
  if (v->is_number()) {
    const double d = v->to_number<double>();
    // `d == d` fails for NaN alone, which makes NaN false like zero.
    return d != 0 && d == d;
  }
  return true;
}

constexpr std::size_t kLobbyNameMaxLength = 64;

struct LobbyInput {
  int size = 0;
  bool heroSurvival = false;
};

// The body checks of lobby creation, in their order.
LobbyInput checkLobbyInput(const json::object& input) {
  // The length is counted in UTF-16 units, not in the bytes the string holds, so a two-byte letter
  // such as "é" counts as one and is too short as a name on its own.
  const json::value* name = input.if_contains("name");
  if (!name || !name->is_string() || domain::utf16Length(name->get_string()) < 2) {
    throw ServiceError("name must contain at least 2 characters.");
  }
  // Every launcher polls the whole lobby list: a name is a title, not a document.
  if (domain::utf16Length(name->get_string()) > kLobbyNameMaxLength) {
    throw ServiceError("name must be at most 64 characters.");
  }
  // Comparing with the three exact values also refuses fractions such as 2.5, so the cast to int
  // at the end loses nothing.
  auto size = domain::numberFromJson(input.if_contains("size"));
  if (!size || !(*size == 1 || *size == 2 || *size == 3)) {
    throw ServiceError("size must be 1, 2, or 3.");
  }
  // Required for Hero Survival too, although createLobbyUnchecked then stores its own map id for
  // those lobbies.
  const json::value* mapId = input.if_contains("mapId");
  if (!mapId || !mapId->is_string() || mapId->get_string().empty()) {
    throw ServiceError("mapId is required.");
  }
  auto privacy = textOf(input, "privacy");
  if (!privacy || !(*privacy == "private" || *privacy == "friends" || *privacy == "public")) {
    throw ServiceError("privacy is invalid.");
  }
  // A missing, non-text or unknown `mode` is no error: it compares unequal to the Hero Survival
  // constant and the lobby becomes an ordinary one.
  return {static_cast<int>(*size), textOf(input, "mode") == domain::kLobbyModeHeroSurvival};
}

// Whether `text` needs no escape in a JSON string (no control character, quote, backslash, DEL
// or byte above ASCII); eight bytes at a time.
bool plainText(std::string_view text) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  constexpr std::uint64_t kHigh = 0x8080808080808080ull;
  // Nonzero when some byte of `v` is zero. A zero byte minus 1 gives 0xff, whose high bit survives
  // `& ~v`, while 0x01 gives 0x00 and no flag. A borrow can flag a byte wrongly, but only above a
  // byte that really is zero, so the yes or no for the whole word stays right.
  auto hasZero = [](std::uint64_t v) { return (v - kOnes) & ~v & kHigh; };
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t x;
    // memcpy reads the word without needing `text` to be aligned. Byte order does not matter,
    // since the same tests run on each of the eight bytes.
    std::memcpy(&x, text.data() + i, 8);
    // XOR with a repeated character turns that character's bytes into zero for hasZero: a quote is
    // 0x22, and 0x22 ^ 0x22 is 0. Subtracting 0x20 from each byte sets the high bit of those below
    // 0x20, so 0x1f is flagged and a space is not. `& ~x` keeps bytes above ASCII out of that
    // test, as the first term already covers them.
    const std::uint64_t bad = (x & kHigh) | ((x - kOnes * 0x20) & ~x & kHigh) |
                              hasZero(x ^ (kOnes * '"')) | hasZero(x ^ (kOnes * '\\')) |
                              hasZero(x ^ (kOnes * 0x7f));
    if (bad) return false;
  }
  // The last zero to seven bytes, under the same rule as the word loop. The two must stay in step,
  // or the answer would depend on where in the text a character stands.
  for (; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == '"' || c == '\\' || c >= 0x7f) return false;
  }
  return true;
}

// Appends `text` as a JSON string: plain text (the usual case) as it is, in one piece.
void appendText(std::string& out, std::string_view text) {
  // Text above ASCII takes this path as well, even where it may need no escape.
  if (!plainText(text)) {
    records::appendJsonString(out, text);
    return;
  }
  // Grows once for the text and its two quotes. With 5 characters in `out` and "abc" to add, `at`
  // is 5, the size becomes 10, the quotes land at 5 and 9 and the text at 6 to 8. `p` is taken
  // after the resize because that may move the buffer, and for the same reason `text` must not be
  // a view into `out`.
  const std::size_t at = out.size();
  out.resize(at + text.size() + 2);
  char* p = out.data() + at;
  *p = '"';
  std::memcpy(p + 1, text.data(), text.size());
  p[text.size() + 1] = '"';
}

// Writes one answer object member by member, in the order the calls name them: a member is left
// out when it is unset, or when the stored record lacked it and it still holds nothing; the
// members the record keeps without knowing them follow at the end.
template <class R>
class ViewWriter {
 public:
  // Opens the object that finish() closes, so `out` holds valid JSON only once finish() has run.
  // Both arguments are kept by reference and must outlive the writer.
  ViewWriter(std::string& out, const R& record) : out_(out), record_(record) { out_ += '{'; }

  template <class T>
  void member(std::string_view name, const T& value) {
    // Has to come first: past this point an optional text holds a value, which the `*value`
    // further down relies on.
    if (!records::detail::present(value)) return;
    if (records::detail::isEmptyValue(value) && !records::hasStored(record_, name)) return;
    key(name);
    if constexpr (std::is_same_v<T, json::value>) {
      // The common kinds without a serializer of their own.
      if (value.is_string()) {
        appendText(out_, value.get_string());
      } else if (value.is_int64()) {
        records::appendJsonInt(out_, value.get_int64());
      } else {
        // Doubles, unsigned integers, booleans, null, arrays and objects end up here.
        out_ += json::serialize(value);
      }
    } else if constexpr (std::is_same_v<T, std::string>) {
      appendText(out_, value);
    } else if constexpr (std::is_same_v<T, std::optional<std::string>>) {
      appendText(out_, *value);
    } else {
      records::detail::write(out_, value);
    }
  }
  // A member written by `write(out)`, under the same rule.
  template <class T, class F>
  void member(std::string_view name, const T& value, F&& write) {
    // Has no test for an unset value, so it suits members that always exist, such as a vector. An
    // empty one that the record had stored is still passed to `write`.
    if (records::detail::isEmptyValue(value) && !records::hasStored(record_, name)) return;
    key(name);
    write(out_);
  }
  void finish() {
    if (!record_.layout.unknown.empty()) unknownMembers();
    out_ += '}';
  }

 private:
  void unknownMembers() {
    for (const auto& kv : record_.layout.unknown) {
      if (knownAndSet(kv.key())) continue;  // set since: written as the member it is
      key(kv.key(), false);
      out_ += json::serialize(kv.value());
    }
  }

  // `name`: a member name of R (plain text) or a kept member's name (escaped as needed).
  void key(std::string_view name, bool plain = true) {
    const bool first = first_;
    first_ = false;
    // The comma and the opening quote go out in one append, and the length picks the form: 1 for
    // `"` before the first member, 2 for `,"` before later ones. Nothing is escaped on this path,
    // so a name that comes from stored data must be passed with `plain` false.
    if (plain) {
      out_.append(first ? "\"" : ",\"", first ? 1 : 2);
      out_.append(name);
      out_.append("\":", 2);
    } else {
      if (!first) out_ += ',';
      records::appendJsonString(out_, name);
      out_ += ':';
    }
  }
  // Looks `name` up in the compile-time member list of R and asks the record for its present
  // value. Without this test a kept member whose namesake was set later would appear twice in the
  // object. A name that R does not have answers false.
  bool knownAndSet(std::string_view name) const {
    bool set = false;
    boost::mp11::mp_for_each<records::detail::Members<R>>([&](auto d) {
      if (name == d.name) set = records::detail::present(record_.*d.pointer);
    });
    return set;
  }

  std::string& out_;
  const R& record_;
  bool first_ = true;
};

// The order of the calls is the order of the members in the answer, so moving a line changes the
// text that clients receive.
void appendMemberView(std::string& out, const LobbyMember& m) {
  ViewWriter<LobbyMember> w(out, m);
  w.member("userId", m.userId);
  w.member("displayName", m.displayName);
  w.member("team", m.team);
  w.member("slot", m.slot);
  w.member("factionId", m.factionId);
  w.member("heroTovekStarter", m.heroTovekStarter);
  w.member("ready", m.ready);
  w.member("isHost", m.isHost);
  w.finish();
}

// The stored member `name` of `m` was there when it was read (or the member was made here).
bool storedMember(const LobbyMember& m, const char* name) {
  return records::hasStored(m, name);
}

}  // namespace

// Writes straight into `out` without building a JSON tree first, so a caller that needs just the
// text avoids lobbyView's parse.
void appendLobbyView(std::string& out, const Lobby& lobby) {
  ViewWriter<Lobby> w(out, lobby);
  w.member("id", lobby.id);
  w.member("mode", lobby.mode);
  w.member("heroSurvivalMode", lobby.heroSurvivalMode);
  w.member("maxPlayers", lobby.maxPlayers);
  w.member("hostUserId", lobby.hostUserId);
  w.member("name", lobby.name);
  w.member("size", lobby.size);
  w.member("mapId", lobby.mapId);
  w.member("privacy", lobby.privacy);
  w.member("status", lobby.status);
  w.member("createdAt", lobby.createdAt);
  // Each lobby member gets a writer of its own, so its unset and unknown members follow the same
  // rules as those of the lobby.
  w.member("members", lobby.members, [&](std::string& text) {
    text += '[';
    for (std::size_t i = 0; i < lobby.members.size(); ++i) {
      if (i) text += ',';
      appendMemberView(text, lobby.members[i]);
    }
    text += ']';
  });
  w.member("closedAt", lobby.closedAt);
  w.member("updatedAt", lobby.updatedAt);
  w.finish();
}

// Parses the text of appendLobbyView rather than picking members a second time, so both forms have
// the same members in the same order. The result is independent of the record and stays valid when
// the lobby changes.
json::object lobbyView(const Lobby& lobby) {
  std::string text;
  appendLobbyView(text, lobby);
  return json::parse(text).as_object();
}

json::object lobbyLaunchView(const LobbyLaunch& launch) {
  json::array tokens(launch.launchTokens.begin(), launch.launchTokens.end());
  return json::object{{"match", launch.match}, {"launchTokens", std::move(tokens)}};
}

// Takes the first candidate that is present and parses. A text that does not parse falls through
// to the next name instead of ending the search.
std::int64_t lobbyTimestamp(const Lobby& lobby) {
  for (std::string_view member : {"updatedAt", "createdAt", "endedAt", "startedAt", "reportedAt",
                                  "completedAt", "expiresAt"}) {
    std::optional<std::string_view> text;
    // `updatedAt` is optional and shows by itself whether it is set. `createdAt` is a plain
    // string, so the layout's missing bits are asked instead, and the literal 10 has to keep
    // matching that member's place in the record. The other names are found just among the members
    // kept as unknown.
    if (member == "updatedAt" && lobby.updatedAt) {
      text = *lobby.updatedAt;
    } else if (member == "createdAt" && !((lobby.layout.missing >> 10) & 1u)) {
      text = lobby.createdAt;
    } else if (const json::value* kept = lobby.layout.unknown.if_contains(member);
               kept && kept->is_string()) {
      text = std::string_view(kept->get_string());
    }
    if (!text) continue;
    if (auto t = parseTimestamp(*text)) return *t;
  }
  // With no usable time a lobby counts as the oldest: completedBefore then returns it first for
  // any cutoff above 0.
  return 0;
}

// The body is checked before access, so a malformed request gets its own message rather than an
// access refusal. Hero Survival lobbies need no quickplay access.
json::object TovekStore::createLobby(std::string_view hostUserId, const json::object& input) {
  const LobbyInput checked = checkLobbyInput(input);
  if (!checked.heroSurvival) requireQuickplayAccess(hostUserId, checked.size);
  return createLobbyUnchecked(hostUserId, input);
}

// Skips the quickplay access check and nothing else: the body checks run here again, so the method
// also holds when called on its own.
json::object TovekStore::createLobbyUnchecked(std::string_view hostUserId, const json::object& input) {
  const LobbyInput checked = checkLobbyInput(input);
  // Looked up before the older rooms are closed, so an unknown user changes nothing.
  const records::User* host = accounts_.find(hostUserId);
  if (!host) throw ServiceError(ErrorCode::NotFound, "Unknown user.");

  // One open Hero Survival lobby per host: the older ones close and their launches go.
  if (checked.heroSurvival) lobbies_.closeHeroRoomsOf(hostUserId);

  Lobby lobby;
  lobby.id = id("lobby");
  if (checked.heroSurvival) {
    // The mode is settled first because the player limit is normalized against it.
    const std::string mode = domain::normalizeHeroSurvivalMode(input.if_contains("heroSurvivalMode"),
                                                               input.if_contains("maxPlayers"));
    lobby.mode = domain::kLobbyModeHeroSurvival;
    lobby.heroSurvivalMode = mode;
    lobby.maxPlayers =
        domain::normalizeHeroSurvivalMaxPlayers(input.if_contains("maxPlayers"), checked.size, mode);
  } else {
    lobby.mode = domain::kLobbyModeTovek;
  }
  lobby.hostUserId = hostUserId;
  // at() and get_string() rely on checkLobbyInput having proved that these members exist and are
  // texts.
  lobby.name = input.at("name").get_string();
  // Keeps the JSON value as sent, not the checked int, so later code reads it through
  // domain::lobbySize.
  lobby.size = input.at("size");
  lobby.mapId = checked.heroSurvival ? std::string("hero-survival")
                                     : std::string(input.at("mapId").get_string());
  lobby.privacy = input.at("privacy").get_string();
  lobby.status = "forming";
  lobby.createdAt = now();
  LobbyMember member;
  member.userId = hostUserId;
  member.displayName = json::value(host->displayName);
  member.team = 0;
  member.slot = 0;
  member.factionId = firstAccessibleFactionId(hostUserId);
  member.heroTovekStarter = "wand";
  member.ready = true;
  member.isHost = true;
  lobby.members.push_back(std::move(member));
  // The view is made from the record that put() answers, since `lobby` has been moved from.
  return lobbyView(lobbies_.put(std::move(lobby)));
}

// Each refusal comes before edit(), so a failed join leaves the lobby as it was.
json::object TovekStore::joinLobby(std::string_view lobbyId, std::string_view userId) {
  const Lobby& stored = lobbies_.require(lobbyId);
  const records::User* user = accounts_.find(userId);
  if (!user) throw ServiceError(ErrorCode::NotFound, "Unknown user.");
  if (!domain::isHeroSurvivalLobby(stored)) requireQuickplayAccess(userId, domain::lobbySize(stored));
  if (stored.status != "forming") throw ServiceError("Lobby is closed.");
  // Joining again answers the lobby unchanged. It stands before the capacity test so that a seated
  // member is not told that the lobby is full.
  if (stored.hasMember(userId)) return lobbyView(stored);
  requireLobbyJoinAllowed(stored, userId);
  if (static_cast<long long>(stored.members.size()) >= domain::lobbyCapacity(stored)) {
    throw ServiceError("Lobby is full.");
  }
  // Seat and faction are worked out before edit(), because no other store operation may run while
  // the edited lobby is being changed.
  const domain::LobbySeat seat = domain::nextSeat(stored);
  const std::string factionId = firstAccessibleFactionId(userId);

  Lobby& lobby = *lobbies_.edit(lobbyId);
  LobbyMember member;
  member.userId = userId;
  member.displayName = json::value(user->displayName);
  member.team = seat.team;
  member.slot = seat.slot;
  member.factionId = factionId;
  member.heroTovekStarter = "wand";
  member.ready = true;
  member.isHost = false;
  lobby.members.push_back(std::move(member));
  return lobbyView(lobby);
}

// An absent or null `factionId` or `heroTovekStarter` leaves the member's value alone. Everything
// is checked before edit(), so a patch with one bad member applies none of the others.
json::object TovekStore::updateLobbyMember(std::string_view lobbyId, std::string_view userId,
                                           const json::object& patch) {
  const json::value* starter = patch.if_contains("heroTovekStarter");
  if (starter && !starter->is_null() &&
      !(starter->is_string() && domain::isHeroTovekStarter(starter->get_string()))) {
    throw ServiceError("Invalid Hero Tovek starter.");
  }
  const Lobby& stored = lobbies_.require(lobbyId);
  if (stored.status != "forming") throw ServiceError("Lobby is closed.");
  if (!stored.hasMember(userId)) throw ServiceError("User is not in lobby.");
  const json::value* faction = patch.if_contains("factionId");
  if (faction && !faction->is_null()) {
    // Refuses anything but the text of a faction the user may play.
    requireFactionAccess(userId, faction->is_string() ? std::string_view(faction->get_string())
                                                      : std::string_view());
  }
  // Unlike the other two, a null here is not skipped: truthy() reads it as false, so `"ready":
  // null` makes the member not ready.
  const json::value* ready = patch.if_contains("ready");

  Lobby& lobby = *lobbies_.edit(lobbyId);
  for (LobbyMember& member : lobby.members) {
    if (member.userId != userId) continue;
    if (faction && !faction->is_null()) member.factionId = faction->get_string();
    if (starter && !starter->is_null()) {
      member.heroTovekStarter = domain::normalizeHeroTovekStarter(starter->get_string());
    }
    if (ready) member.ready = truthy(ready);
    break;
  }
  return lobbyView(lobby);
}

json::object TovekStore::startLobby(std::string_view lobbyId, std::optional<std::string> hostAddress,
                                    std::string_view requesterUserId) {
  const std::string address = hostAddress && !hostAddress->empty() ? *hostAddress : "127.0.0.1";
  const Lobby& stored = lobbies_.require(lobbyId);
  if (stored.hostUserId != requesterUserId) {
    throw ServiceError("Only the lobby host can start this lobby.");
  }
  // Stands before the launch lookup, so a completed lobby is refused even if a launch is still
  // stored for it.
  if (stored.status == "completed") throw ServiceError("Lobby is completed.");
  // Starting again answers the stored launch instead of reserving a second match.
  if (const LobbyLaunch* launch = lobbies_.findLaunch(lobbyId)) return lobbyLaunchView(*launch);

  const std::vector<std::string> reasons = domain::validateLobbyStart(stored);
  if (!reasons.empty()) {
    std::string message;
    for (const std::string& reason : reasons) {
      if (!message.empty()) message += ' ';
      message += reason;
    }
    throw ServiceError(message);
  }
  const bool heroSurvival = domain::isHeroSurvivalLobby(stored);
  json::array participants;
  for (const LobbyMember& member : stored.members) {
    // Access is checked again for each member at the start. One refusal stops the whole start
    // before a match is reserved.
    if (!heroSurvival) requireQuickplayAccess(member.userId, domain::lobbySize(stored));
    // A member record that lacked a name or a team goes into the match with "" or team 0.
    participants.emplace_back(json::object{
        {"userId", member.userId},
        {"displayName", storedMember(member, "displayName") ? member.displayName : json::value("")},
        {"team", storedMember(member, "team") ? member.team.toJson() : json::value(0)},
        {"factionId", member.factionId},
        {"heroTovekStarter",
         domain::normalizeHeroTovekStarter(std::string_view(member.heroTovekStarter))}});
  }

  json::object input{{"kind", heroSurvival ? "singleplayer" : "custom"}};
  if (heroSurvival) input["singlePlayerMode"] = "hero_survival";
  input["lobbyId"] = lobbyId;
  input["mapId"] = stored.mapId;
  input["serverEndpoint"] = domain::normalizeServerEndpoint(address);
  input["participants"] = std::move(participants);
  // The reservation checks its own preconditions before anything is stored.
  json::object launch = reserveMatch(input);
  // Reached only when the reservation did not throw, so a failed start leaves the lobby forming
  // and without a launch. The stored launch is what a repeated start and launchForUser read.
  lobbies_.edit(lobbyId)->status = "launched";
  lobbies_.putLaunch(lobbyId, *LobbyLaunch::decode(launch));
  return launch;
}

}  // namespace tovek::store
