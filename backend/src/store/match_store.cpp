// The match records and their lookups, launch descriptors and launch tokens, and the events of
// game servers.
#include "store/match_store.h"

#include <boost/json.hpp>

#include "domain/catalogue.h"
#include "domain/errors.h"
#include "domain/factions.h"
#include "domain/launch_token.h"
#include "store/account_records.h"
#include "store/match_fields.h"
#include "store/table.h"
#include "store/tovek_store.h"

namespace tovek::store {

namespace json = boost::json;
using records::Match;

namespace {

constexpr std::size_t kRecentMatches = 10;
constexpr const char* kNoLaunchTokenSecret =
    "Match launches are not configured on this server (no launch token secret).";

// Participants without a `userId` add no tag, so they cannot be found through matchesByUser_.
void tagMatchParticipants(const records::TypedRecord& record, std::vector<std::string>& tags) {
  for (const auto& p : static_cast<const Match&>(record).players()) {
    if (p.userId) tags.push_back(*p.userId);
  }
}

bool isParticipant(const Match& match, std::string_view userId) {
  return match.participant(userId) != nullptr;
}

std::optional<std::string_view> textOf(const json::object& o, std::string_view name) {
  const json::value* v = o.if_contains(name);
  if (!v || !v->is_string()) return std::nullopt;
  return std::string_view(v->get_string());
}

// Answers a reference in each case: a missing or wrongly typed list reads as one shared empty
// array, so callers can loop without a check.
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
    // A whole number stored as a double is written like an integer: 2.0 gives "2", where the JSON
    // serializer would use its exponent form, 2E0. A fraction does go to the serializer.
    if (d == static_cast<double>(static_cast<long long>(d))) {
      return std::to_string(static_cast<long long>(d));
    }
    return json::serialize(*v);
  }
  if (v->is_string()) return std::string(v->get_string());
  return "";
}

// A missing or non-text starter goes to the normalizer as nullopt, so the choice of a default
// stays in one place.
std::string_view starterOf(const json::object& participant) {
  return domain::normalizeHeroTovekStarter(textOf(participant, "heroTovekStarter"));
}

// Writes one item per array element, even for an element that is not an object, which `item` sees
// as an empty object. Positions therefore match the participant list: teams 0, missing and 1 give
// "0,,1".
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

const json::object& asObject(const json::value& v) {
  static const json::object kEmpty;
  return v.is_object() ? v.get_object() : kEmpty;
}

bool isTeamNumber(const json::value* v) { return v && Match::isTeamNumber(*v); }

}  // namespace

// Completed matches as the ranked and single-player views read them; the views check every
// record again, so the tags only need to cover what they look for.
void MatchStore::tagCompletedMatch(const records::TypedRecord& record,
                                   std::vector<std::string>& tags, std::string& sortText) {
  // Returning before a tag is added keeps the match out of this lookup. Tags and sort text follow
  // from the record alone, so a match comes in when an update completes it.
  const auto& match = static_cast<const Match&>(record);
  if (!match.completed()) return;
  const std::string_view kind = Match::textOf(match.kind);
  const auto& participants = match.players();
  if (kind == "ranked") {
    // A ranked match without a winning team gets no tags, even when it is completed.
    if (!match.hasWinnerTeam()) return;
    const std::string_view queueId = Match::textOf(match.queueId);
    tags.push_back(rankedQueueTag(queueId));
    // The player tag includes the queue, so one player's matches in two queues are listed
    // separately.
    for (const auto& p : participants) tags.push_back(rankedPlayerTag(queueId, p.userIdText()));
  } else if (kind == "singleplayer" && match.reportObject()) {
    tags.emplace_back(kSinglePlayer);
    tags.push_back(singlePlayerModeTag(Match::textOf(match.singlePlayerMode)));
    tags.push_back(singlePlayerIdTag(Match::textOf(match.id)));
    for (const auto& p : participants) tags.push_back(singlePlayerUserTag(p.userIdText()));
    // Gives single-player matches without participants a tag of their own, as no user tag would
    // lead to them.
    if (participants.empty()) tags.emplace_back(kSinglePlayerWithoutPlayers);
  } else {
    return;
  }
  sortText = match.completedOrCreated();
}

// The two lookups and the text cache refer to `matches_`, so it has to be declared before them in
// the class.
MatchStore::MatchStore(UndoLog* const* undo, const std::function<std::int64_t()>& clock)
    : clock_(clock),
      matches_(undo),
      matchesByUser_(matches_, tagMatchParticipants),
      completedMatches_(matches_, tagCompletedMatch, SortedTagIndex::Direction::Descending),
      matchTexts_({&matches_}, kMatchTexts) {}

void MatchStore::indexesToWarm(std::vector<TagIndex*>& tagIndexes,
                               std::vector<std::function<void()>>& others) const {
  tagIndexes.push_back(&matchesByUser_);
  others.emplace_back([this] { completedMatches_.warm(); });
}

// --- records ----------------------------------------------------------------------------------

const Match& MatchStore::put(std::string_view matchId, Match match) {
  return Table<Match>(matches_).put(matchId, std::move(match));
}

// Answers pointers to the stored records, not copies, in the order of the index's keys.
std::vector<const Match*> MatchStore::matchesOf(std::string_view userId) const {
  std::vector<const Match*> out;
  for (const auto& key : matchesByUser_.keys(userId)) {
    if (const Match* match = find(key)) out.push_back(match);
  }
  return out;
}

// Reads the one record directly instead of searching the user's key list, which grows with each
// match played.
bool MatchStore::includes(std::string_view matchId, std::string_view userId) const {
  // The index names a match under each `userId` of its participants: the record says the same.
  const Match* match = find(matchId);
  return match && isParticipant(*match, userId);
}

bool MatchStore::inRunningMatch(std::string_view userId) const {
  bool running = false;
  // Walks from the latest key backwards and stops at the first running match. `running` is set
  // anew at each visit, so when the walk ends early it holds true, and otherwise the result of the
  // last match looked at.
  matchesByUser_.visitBackwards(userId, [&](const std::string& key) {
    const Match* match = find(key);
    running = match && Match::textOf(match->status) == "running" && isParticipant(*match, userId);
    return !running;
  });
  return running;
}

void MatchStore::appendAllText(std::string& out) const {
  out += '[';
  bool first = true;
  for (const auto& e : matches_) {
    if (!first) out += ',';
    first = false;
    e.appendRecordText(out);
  }
  out += ']';
}

json::array MatchStore::storedMatchesOf(std::string_view userId) const {
  json::array list;
  for (const auto& key : matchesByUser_.keys(userId)) {
    if (const Match* match = find(key)) list.push_back(match->toJson());
  }
  return list;
}

// The keys are collected before the loop, so a put() that updates the index does not disturb it.
// `change` gets a copy, and nothing is written when it answers false.
void MatchStore::rewriteMatchesOf(std::string_view userId,
                                  const std::function<bool(json::value&)>& change) {
  for (const auto& key : matchesByUser_.keys(userId)) {
    const Match* match = find(key);
    if (!match) continue;
    json::value copy = match->toJson();
    if (change(copy)) matches_.put(key, std::move(copy));  // read back into its struct
  }
}

// --- recent matches ---------------------------------------------------------------------------

json::array MatchStore::recentMatchesForUser(std::string_view userId) const {
  const std::vector<std::string> mine = matchesByUser_.keys(userId);
  json::array out;
  // The limit counts matches added to the answer, not keys looked at, so a skipped key does not
  // shorten the list.
  for (auto it = mine.rbegin(); it != mine.rend() && out.size() < kRecentMatches; ++it) {
    const Match* match = find(*it);
    if (match && isParticipant(*match, userId)) out.push_back(records::matchView(*match));
  }
  return out;
}

// Picks matches as recentMatchesForUser does, but appends their text and builds no JSON values.
// The result is the number of matches written.
std::size_t MatchStore::appendRecentMatchesText(std::string& out, std::string_view userId) const {
  out.push_back('[');
  std::size_t count = 0;
  matchesByUser_.visitBackwards(userId, [&](const std::string& key) {
    const Collection::Entry* entry = matches_.findEntry(key);
    // Answering true goes on to the next key, so an entry that is skipped uses up none of the
    // limit.
    if (!entry) return true;
    if (!isParticipant(Table<Match>::of(*entry), userId)) return true;
    // `count` goes up here, before the text is added: the first match sees 0 and gets no comma,
    // the later ones get one.
    if (count++ > 0) out.push_back(',');
    // A record's text is built once and reused until the cache no longer has it, which spares
    // repeated requests the serialization.
    if (const RecordTextCache::Text* kept = matchTexts_.find(key, 0)) {
      out += kept->text;
    } else {
      RecordTextCache::Text made;
      entry->appendRecordText(made.text);
      // `made` is moved into the cache, so the text is appended from the entry that keep()
      // answers.
      out += matchTexts_.keep(key, std::move(made)).text;
    }
    // After the tenth match `count` is 10 and the walk ends, however many older matches there are.
    return count < kRecentMatches;
  });
  out.push_back(']');
  return count;
}

// --- launches and launch tokens ---------------------------------------------------------------

void MatchStore::setLaunchTokenSecret(const std::optional<std::string>& secret) {
  // Cleared first, so setting an absent or empty secret turns launches off instead of leaving the
  // previous secret in use.
  launch_token_secret_.reset();
  if (secret && !secret->empty()) launch_token_secret_ = *secret;
}

void MatchStore::requireLaunchTokenSecret() const {
  if (!launch_token_secret_) throw ServiceError(kNoLaunchTokenSecret);
}

json::object MatchStore::reserveMatch(const json::object& input, const json::value& gameVersion) {
  // Checked up front so that a server without a secret refuses even a match with no participants,
  // for which the token loop below would never run.
  requireLaunchTokenSecret();
  const std::string matchId = TovekStore::id("match");
  json::object match{{"id", matchId},
                     {"status", "reserved"},
                     {"serverEndpoint", kDefaultServerEndpoint},
                     {"createdAt", formatTimestamp(nowMillis())}};
  // Members of the input replace the defaults above: a given `serverEndpoint` takes the place of
  // the default one. It runs before the tokens are made because they read the participants and the
  // endpoint from `match`.
  for (const auto& member : input) match[member.key()] = member.value();

  json::array launchTokens;
  // Tokens are made before the match is stored, so a failure leaves no reserved match behind. A
  // participant without a text `userId` is looked up as "" and normally ends in "User is not in
  // match."
  for (const json::value& p : participantsOf(match)) {
    const json::object* participant = p.if_object();
    auto userId = participant ? textOf(*participant, "userId") : std::nullopt;
    launchTokens.emplace_back(createLaunchToken(match, userId.value_or(""), gameVersion));
  }
  // Decoded while `match` is still whole, as the next line moves it into the answer.
  put(matchId, *Match::decode(match));
  return json::object{{"match", std::move(match)}, {"launchTokens", std::move(launchTokens)}};
}

// Signs a token for one participant and describes the launch around it. It reads the match as JSON
// rather than from the store, which lets reserveMatch call it before the match is stored.
json::object MatchStore::createLaunchToken(const json::object& match, std::string_view userId,
                                           const json::value& gameVersion) const {
  requireLaunchTokenSecret();
  const json::array& participants = participantsOf(match);
  const json::object* participant = nullptr;
  std::size_t position = 0;
  // The position is kept along with the participant because it decides the role. If a user is
  // listed twice, the first entry counts.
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
  // The same text is signed into the token and shown in the descriptor, so the client sees the
  // expiry that the server will check.
  const std::string expiresAt = formatTimestamp(nowMillis() + kLaunchTokenLifetimeMs);
  const std::string token = domain::signLaunchToken(
      {matchId, std::string(userId), expiresAt}, *launch_token_secret_);

  // The three lists cover all participants in the same order, so entry i of each belongs to the
  // same player. Leaving a participant out of one would shift everyone after it.
  const std::string matchFactions = joined(participants, [](const json::object& p) {
    return std::to_string(domain::factionIndex(textOf(p, "factionId").value_or("")));
  });
  const std::string matchTeams =
      joined(participants, [](const json::object& p) { return numberText(p.if_contains("team")); });
  const std::string matchStarters = joined(
      participants, [](const json::object& p) { return std::string(starterOf(p)); });

  // A member the source lacks becomes null, so the descriptor has the same members for each launch
  // apart from `singlePlayerMode`.
  auto copy = [](const json::object& from, std::string_view name) {
    const json::value* v = from.if_contains(name);
    return v ? *v : json::value(nullptr);
  };
  // The first participant is the host and the others are clients. requireHostToken applies the
  // same rule when it accepts events, so the order of participants must not change after the
  // launch.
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
      {"gameVersion", gameVersion},
      {"kind", copy(match, "kind")},
      {"mapId", copy(match, "mapId")},
  };
  // Left out rather than set to null when the match has no such mode.
  if (const json::value* mode = match.if_contains("singlePlayerMode"); mode && !mode->is_null()) {
    descriptor["singlePlayerMode"] = *mode;
  }
  return descriptor;
}

// A server without a secret answers as for a token it cannot read. The expiry is handed on as
// `exp`, and requireHostToken compares it with the clock.
std::optional<json::object> MatchStore::readLaunchToken(std::string_view token) const {
  if (!launch_token_secret_) return std::nullopt;
  auto claims = domain::readLaunchToken(token, *launch_token_secret_);
  if (!claims) return std::nullopt;
  return json::object{{"matchId", claims->matchId}, {"userId", claims->userId}, {"exp", claims->exp}};
}

void MatchStore::requireHostToken(const Match& match, std::string_view matchId,
                                  std::string_view bearerToken) const {
  const auto& participants = match.players();
  // A match without participants gives an empty host, which the test below refuses.
  const std::string host(participants.empty() ? std::string_view() : participants[0].userIdText());
  const auto claims = readLaunchToken(bearerToken);
  // `!claims` comes first because the later terms dereference it. The test for an empty host keeps
  // a token with an empty user id from matching a participant who has none.
  if (!claims || fields::text(*claims, "matchId") != matchId || host.empty() ||
      fields::text(*claims, "userId") != host) {
    throw ServiceError("Missing or invalid game server report token.");
  }
  const auto expires = parseTimestamp(fields::text(*claims, "exp"));
  // An expiry that cannot be parsed counts as expired, and so does one equal to the current time.
  if (!expires || *expires <= nowMillis()) {
    throw ServiceError("Game server report token expired.");
  }
}

json::object MatchStore::applyMatchEvents(std::string_view matchId, std::string_view bearerToken,
                                          const json::value& bodyValue) {
  const Match* stored = find(matchId);
  if (!stored) throw ServiceError(ErrorCode::NotFound, "Unknown match.");
  // Runs before the body is read, so a caller without the host's token learns nothing about
  // whether the body was acceptable.
  requireHostToken(*stored, matchId, bearerToken);
  // A body that is not an object reads as an empty one: no change is made and the match is
  // answered as it stands.
  const json::object& body = asObject(bodyValue);
  // Works on a copy, so the stored match changes in one step through put(), which also brings the
  // lookups up to date.
  Match match = *stored;
  const std::string status = fields::text(body, "status");
  bool changed = false;
  if (!status.empty()) {
    match.status = status;
    changed = true;
  }
  // A winner that is not a team number is ignored without an error, while a status in the same
  // body still applies.
  if (const json::value* winner = body.if_contains("winnerTeam"); isTeamNumber(winner)) {
    match.winnerTeam = *winner;
    changed = true;
  }
  // Writes only when something was taken over, so an event without usable members leaves the
  // stored record alone.
  if (changed) return records::matchView(put(matchId, std::move(match)));
  return records::matchView(match);
}

}  // namespace tovek::store
