// Read-only ranked views: the ladder of a queue, player search with ratings, ranked match history
// with each player's rating change, and faction win rates with match-ups. Nothing here writes:
// users without rating entries are shown with the defaults. Also the ladder index behind the
// ladder view (ladder_index.h).
#include <algorithm>
#include <map>

#include <boost/json.hpp>

#include "domain/catalogue.h"
#include "domain/errors.h"
#include "domain/factions.h"
#include "domain/match_stats.h"
#include "domain/unicode_text.h"
#include "store/json_writer.h"
#include "store/match_fields.h"
#include "store/ranked_store.h"
#include "store/rating_numbers.h"
#include "store/records/accounts.h"
#include "store/records/matches.h"
#include "store/records/ranked.h"
#include "store/table.h"
#include "store/table.h"
#include "store/tovek_store.h"
#include "store/view_limits.h"

namespace tovek::store {

namespace json = boost::json;
using records::Match;

namespace {

// Refuses an unknown queue before a view reads anything. The index below does not throw for one;
// it just answers with nothing.
void requireQueue(std::string_view queueId) {
  if (!domain::isRankedQueueId(queueId)) throw ServiceError("Invalid ranked queue.");
}

// A completed match without a winning team does not count here, and rankedFactionStats relies on
// that when it reads winnerTeam.
bool isCompletedRankedMatch(const Match& match, std::string_view queueId) {
  return Match::textOf(match.kind) == "ranked" && Match::textOf(match.queueId) == queueId &&
         match.completed() && match.hasWinnerTeam();
}

bool tookPart(const Match& match, std::string_view userId) {
  const auto& participants = match.players();
  return std::any_of(participants.begin(), participants.end(),
                     [&](const records::MatchParticipant& p) { return p.userIdText() == userId; });
}

}  // namespace

// The index keeps the matches in the order answered, so only the matches answered are visited.
std::vector<const Match*> MatchStore::completedRankedMatches(
    std::string_view queueId, std::size_t count, const std::optional<std::string>& userId) const {
  // The pointers handed out are those find() gives, not copies of the matches.
  std::vector<const Match*> out;
  // The visitor adds a match before it compares the size with `count`, so a count of zero would
  // otherwise still return one match.
  if (count == 0) return out;
  // With a user the narrower tag of that player in that queue is visited, so other players'
  // matches are not walked through.
  const std::string tag = userId ? rankedPlayerTag(queueId, *userId) : rankedQueueTag(queueId);
  completedMatches_.visit(tag, [&](const std::string& key) {
    // Each key is looked up and tested again, and one that fails is passed over without using up a
    // place in `count`.
    const Match* match = find(key);
    if (match && isCompletedRankedMatch(*match, queueId) &&
        (!userId || tookPart(*match, *userId))) {
      out.push_back(match);
    }
    // Returning false ends the visit as soon as enough matches are collected.
    return out.size() < count;
  });
  return out;
}

// --- the ladder index -----------------------------------------------------------------------

LadderIndex::LadderIndex(const Collection& users, const Collection& ratings)
    : users_(users), ratings_(ratings) {
  // Both collections report to this one watcher, and the destructor has to take it off both again,
  // or they would keep a reference to a dead index.
  users_.watch(*this);
  ratings_.watch(*this);
}

LadderIndex::~LadderIndex() {
  users_.unwatch(*this);
  ratings_.unwatch(*this);
}

// Sorts the best place first: at equal rating 10 wins come before 9, and at equal wins 3 losses
// come before 5. It reads the names through the row pointer, so a row must be complete before its
// places are inserted and must not change while they are in a ladder.
bool LadderIndex::Better::operator()(const Place& a, const Place& b) const {
  if (a.ladderElo != b.ladderElo) return a.ladderElo > b.ladderElo;
  if (a.wins != b.wins) return a.wins > b.wins;
  if (a.losses != b.losses) return a.losses < b.losses;
  // The display-name order of the views, with the lowered names kept rather than made per
  // comparison.
  if (a.row->lowerName != b.row->lowerName) return a.row->lowerName < b.row->lowerName;
  if (a.row->name != b.row->name) return a.row->name < b.row->name;
  // The last tie-break keeps two users with equal numbers and names apart. The set treats places
  // that compare equal as one and would leave the second user out.
  return a.row->position < b.row->position;
}

// Only notes the key; the work waits for refresh(). A key means a user id in both collections, so
// a user whose name and ratings both changed is placed again once. While a full rebuild is due,
// single keys add nothing and are not collected.
void LadderIndex::keyChanged(std::string_view key) {
  if (!stale_all_) stale_.emplace(key);
}

void LadderIndex::allChanged() {
  stale_all_ = true;
  stale_.clear();
}

// Builds the user's row and enters it in both ladders, plain and adjusted, of every queue. The
// user must not have a row yet: emplace would keep the old one, and the new numbers would be lost.
void LadderIndex::place(const Collection::Entry& user) {
  Row row;
  row.userId = user.key;
  row.position = user.position;
  row.name = Table<records::User>::of(user).displayName;
  row.lowerName = domain::lowerText(row.name);
  // A list not decoded now is read from its text without building it and without keeping it
  // decoded: a rebuild passes every user's ratings.
  QueueRatingNumbers numbers;
  // There are three cases: a list still held as text, a list already decoded, and no list at all,
  // where the null pointer yields the default numbers.
  const Collection::Entry* ratings = ratings_.findEntry(user.key);
  if (ratings && !ratings->decoded()) {
    std::string& text = scratchText_;
    // appendRecordText adds to the string, so the previous user's text has to go first. Reusing
    // one buffer spares an allocation per user during a rebuild.
    text.clear();
    ratings->appendRecordText(text);
    numbers = ratingNumbersOfText(text);
  } else if (ratings) {
    numbers = ratingNumbersOfList(Table<records::RatingList>::of(*ratings));
  } else {
    numbers = ratingNumbersOfList(nullptr);
  }
  for (std::size_t q = 0; q < kQueues; ++q) {
    const RatingNumbers& n = numbers[q];
    row.standings[q] = {n.elo, n.adjustedElo, n.wins, n.losses};
  }
  // The row goes into the map before any place is made, because the places keep a pointer to the
  // stored row. The local one has been moved from by then.
  const Row& placed = rows_.emplace(user.key, std::move(row)).first->second;
  for (std::size_t q = 0; q < kQueues; ++q) {
    const Standing& s = placed.standings[q];
    ladder(q, false).insert({s.elo, s.wins, s.losses, &placed});
    ladder(q, true).insert({s.adjustedElo, s.wins, s.losses, &placed});
  }
}

// Takes a user out of every ladder. The places are found again by comparing, so this needs the row
// exactly as it was when placed, and the row itself may be erased only after the last place is
// gone. A user without a row is ignored.
void LadderIndex::unplace(std::string_view userId) {
  auto found = rows_.find(userId);
  if (found == rows_.end()) return;
  const Row& row = found->second;
  for (std::size_t q = 0; q < kQueues; ++q) {
    const Standing& s = row.standings[q];
    ladder(q, false).erase({s.elo, s.wins, s.losses, &row});
    ladder(q, true).erase({s.adjustedElo, s.wins, s.losses, &row});
  }
  rows_.erase(found);
}

// Brings rows, ladders and kept texts in line with the collections; text() and top() call it
// before they read. It either rebuilds everything or replaces only the noted users.
void LadderIndex::refresh() {
  if (stale_all_) {
    stale_all_ = false;
    stale_.clear();
    texts_.clear();
    // The ladders point into rows_, so both are emptied together before place() fills them again.
    for (Ladder& l : ladders_) l.clear();
    rows_.clear();
    rows_.reserve(users_.size());
    for (const auto& user : users_) place(user);
    return;
  }
  for (const std::string& key : stale_) {
    // A copy of the old row, since unplace() destroys the original and forgetTexts() needs to
    // compare both states. It is made only when there are texts that could be dropped.
    std::optional<Row> before;
    if (!texts_.empty()) {
      if (auto found = rows_.find(key); found != rows_.end()) before = found->second;
    }
    unplace(key);
    // A user who was removed is no longer found and simply stays unplaced. `after` is then null
    // below, which counts as a move in every queue.
    if (const Collection::Entry* user = users_.findEntry(key)) place(*user);
    if (!texts_.empty()) {
      auto after = rows_.find(key);
      forgetTexts(key, before ? &*before : nullptr, after != rows_.end() ? &after->second : nullptr);
    }
  }
  stale_.clear();
}

// Works out per queue whether the change can have altered the order, then drops the texts it
// touches. If a user gains a win in one queue, the texts of that queue go, plain and adjusted
// alike. A new avatar moves nobody, so only the texts that show this user go.
void LadderIndex::forgetTexts(std::string_view userId, const Row* before, const Row* after) {
  std::array<bool, kQueues> moved{};
  for (std::size_t q = 0; q < kQueues; ++q) {
    // Name and position break ties in every queue, so a change to either, or a row that appears or
    // disappears, marks all queues as moved.
    if (!before || !after || before->name != after->name || before->position != after->position) {
      moved[q] = true;
      continue;
    }
    const Standing& a = before->standings[q];
    const Standing& b = after->standings[q];
    moved[q] = a.elo != b.elo || a.adjustedElo != b.adjustedElo || a.wins != b.wins ||
               a.losses != b.losses;
  }
  // The binary search depends on `shown` having been sorted by keepText().
  std::erase_if(texts_, [&](const KeptText& kept) {
    return moved[kept.queue] ||
           std::binary_search(kept.shown.begin(), kept.shown.end(), userId, std::less<>());
  });
}

// Returns kQueues for an id that is not in the list. Callers must check for that before using the
// result as an index into the ladders.
std::size_t LadderIndex::queueIndex(std::string_view queueId) {
  std::size_t queue = 0;
  while (queue < kQueues && domain::rankedQueueIds[queue] != queueId) ++queue;
  return queue;
}

// The pointer refers into texts_, so it holds only until the next call that may drop or add a
// text; ladderText copies the string at once. A text matches only for the very same count: one
// kept for 100 rows does not serve a request for 50.
const std::string* LadderIndex::text(std::string_view queueId, bool adjusted, std::size_t count) {
  const std::size_t queue = queueIndex(queueId);
  if (queue == kQueues) return nullptr;
  // Refreshing first drops the texts that changes since the last query have made outdated, so
  // whatever is still found can be answered.
  refresh();
  for (const KeptText& kept : texts_) {
    if (kept.queue == queue && kept.adjusted == adjusted && kept.count == count) return &kept.text;
  }
  return nullptr;
}

void LadderIndex::keepText(std::string_view queueId, bool adjusted, std::size_t count,
                           std::vector<std::string> shown, std::string text) {
  const std::size_t queue = queueIndex(queueId);
  if (queue == kQueues) return;
  // top() left nothing stale: a change since then may have moved what the text shows.
  if (stale_all_ || !stale_.empty()) return;
  // Replaces a text kept for the same queue, view and count, so that there is at most one for each
  // combination.
  std::erase_if(texts_, [&](const KeptText& kept) {
    return kept.queue == queue && kept.adjusted == adjusted && kept.count == count;
  });
  // New texts go to the back, so the front one has been kept longest. With 32 held, the 33rd
  // pushes it out, however often it was asked for.
  if (texts_.size() >= kKeptTexts) texts_.erase(texts_.begin());
  // `shown` arrives in ladder order and is sorted by id here for the binary search in
  // forgetTexts().
  std::sort(shown.begin(), shown.end());
  texts_.push_back({queue, adjusted, count, std::move(shown), std::move(text)});
}

// Walks the ladder from its best place and stops at `count`, or earlier when there are fewer
// users. The ids are copied, so the result stays usable after the index changes.
std::vector<std::string> LadderIndex::top(std::string_view queueId, bool adjusted,
                                          std::size_t count) {
  std::vector<std::string> out;
  const std::size_t queue = queueIndex(queueId);
  if (queue == kQueues) return out;
  refresh();
  for (const Place& p : ladder(queue, adjusted)) {
    if (out.size() >= count) break;
    out.push_back(p.row->userId);
  }
  return out;
}

// --- views ----------------------------------------------------------------------------------

json::array RankedStore::ladder(std::string_view queueId, bool adjusted,
                                const std::optional<std::string>& limit) const {
  // Parses the text that ladderText gives, so both forms answer with the same rows and share the
  // kept text.
  return json::parse(ladderText(queueId, adjusted, limit)).as_array();
}

std::string RankedStore::ladderText(std::string_view queueId, bool adjusted,
                                    const std::optional<std::string>& limit) const {
  // Answers from the kept text when there is one. Otherwise it asks the index for the order,
  // writes one object per user and leaves the result with the index for the next request.
  requireQueue(queueId);
  // The text is kept under the resulting count rather than the raw limit, so different limit texts
  // that lead to the same count share one entry.
  const std::size_t count = views::limitCount(limit, 100, 1, 250);
  LadderIndex& index = ladder_;
  if (const std::string* kept = index.text(queueId, adjusted, count)) return *kept;
  // The index keeps every user in ladder order (ladder_index.h), so only the listed rows are made.
  std::vector<std::string> top = index.top(queueId, adjusted, count);
  std::string out;
  // Room for about 256 characters a row plus the two brackets, to avoid repeated growth. It is an
  // estimate, and longer rows still fit.
  out.reserve(top.size() * 256 + 2);
  JsonWriter w(out);
  w.beginArray();
  for (std::size_t i = 0; i < top.size(); ++i) {
    const std::string& userId = top[i];
    const records::User* user = ConstTable<records::User>(users_).find(userId);
    const records::RatingEntry entry = rating(userId, queueId);
    w.beginObject();
    w.key("userId");
    w.string(userId);
    w.key("displayName");
    // A user who is not found still gets a row, with an empty name, so the ranks below stay in
    // step with the list.
    w.string(user ? std::string_view(user->displayName) : std::string_view());
    if (user && user->avatarUrl) {
      w.key("avatarUrl");
      w.string(*user->avatarUrl);
    }
    // A normalised entry: its texts set and its numbers whole.
    w.key("queueId");
    w.string(entry.queueId);
    w.key("seasonId");
    w.string(entry.seasonId);
    w.key("visibleTier");
    w.string(entry.visibleTier);
    w.key("elo");
    w.number(entry.elo.toInt());
    w.key("adjustedElo");
    w.number(entry.adjustedElo.toInt());
    w.key("ladderElo");
    // Repeats whichever rating this view is ordered by, so a reader need not know which view was
    // asked for.
    w.number((adjusted ? entry.adjustedElo : entry.elo).toInt());
    w.key("wins");
    w.number(entry.wins.toInt());
    w.key("losses");
    w.number(entry.losses.toInt());
    w.key("gamesPlayed");
    w.number(entry.gamesPlayed.toInt());
    w.key("rank");
    // The rank is the place in the list, so two users with equal numbers still get different
    // ranks, such as 4 and 5.
    w.number(static_cast<std::int64_t>(i + 1));
    w.endObject();
  }
  w.endArray();
  // `top` is given away only now that the loop is done with it, while `out` is copied because it
  // is also the answer.
  index.keepText(queueId, adjusted, count, std::move(top), out);
  return out;
}

json::array TovekStore::rankedPlayerSearch(std::string_view query, std::string_view queueId,
                                           const std::optional<std::string>& limit) const {
  requireQueue(queueId);
  const std::size_t count = views::limitCount(limit, 12, 1, 25);
  const std::string needle = domain::lowerText(domain::trimText(query));
  json::array out;
  // The length is taken after trimming, so a single letter between spaces finds nothing and gets
  // an empty array, not an error.
  if (domain::utf16Length(needle) < 2 || count == 0) return out;
  std::vector<std::string> found;
  // Ids are gathered first and the search stops at `count`, so profiles and ratings are built only
  // for the users answered.
  accounts_.findByText(needle, false, [&](const std::string& userId) {
    found.push_back(userId);
    return found.size() < count;
  });
  for (const std::string& userId : found) {
    json::object e = publicUser(userId);
    const json::object rating = ranked_.ratingView(userId, queueId);
    for (const char* name : {"queueId", "seasonId", "visibleTier", "elo", "adjustedElo", "wins",
                             "losses", "gamesPlayed"}) {
      // at() throws for a missing name, so ratingView must supply all eight of these fields.
      e[name] = rating.at(name);
    }
    out.emplace_back(std::move(e));
  }
  return out;
}

json::array TovekStore::rankedMatchHistory(std::string_view queueId,
                                           const std::optional<std::string>& limit,
                                           const std::optional<std::string>& userId) const {
  requireQueue(queueId);
  const std::size_t count = views::limitCount(limit, 25, 1, 100);
  json::array out;
  for (const Match* match : matches_.completedRankedMatches(queueId, count, userId)) {
    const json::object* report = match->reportObject();
    // Null when the match holds no object of snapshots; the per-match ratings below then come out
    // as null.
    const json::object* snapshots = match->ratingSnapshots.if_object();
    json::array people;
    for (const auto& p : match->players()) {
      json::object person = records::toJsonObject(p);
      const std::string id(p.userIdText());
      // Participants without an account get null as their current rating rather than the default
      // numbers, which would look like a real standing.
      if (accounts_.contains(id)) {
        const json::object rating = ranked_.ratingView(id, queueId);
        person["currentElo"] = rating.at("elo");
        person["currentAdjustedElo"] = rating.at("adjustedElo");
      } else {
        person["currentElo"] = nullptr;
        person["currentAdjustedElo"] = nullptr;
      }
      const json::object* snap = snapshots ? fields::object(*snapshots, id) : nullptr;
      for (const char* name : {"matchStartElo", "matchEndElo", "eloDelta", "matchStartAdjustedElo",
                               "matchEndAdjustedElo", "adjustedEloDelta"}) {
        // A value that was not recorded becomes null, so each person carries the same six keys
        // whatever the snapshot holds.
        const json::value* v = snap ? snap->if_contains(name) : nullptr;
        person[name] = v ? *v : json::value(nullptr);
      }
      people.emplace_back(std::move(person));
    }
    // Likewise for the report: without one, or without the field, the answer still has the key,
    // with null.
    auto fromReport = [&](const char* name) {
      const json::value* v = report ? report->if_contains(name) : nullptr;
      return v ? *v : json::value(nullptr);
    };
    out.emplace_back(json::object{{"id", match->storedText(match->id, "id")},
                                  {"queueId", queueId},
                                  {"mapId", match->mapId},
                                  {"status", "completed"},
                                  {"winnerTeam", match->winnerTeam},
                                  {"createdAt", Match::textOf(match->createdAt)},
                                  {"completedAt", match->completedOrCreated()},
                                  {"durationSeconds", fromReport("durationSeconds")},
                                  {"finalScore", fromReport("finalScore")},
                                  {"participants", std::move(people)}});
  }
  return out;
}

// Counts results per faction and per pair of factions over the matches considered, then sorts both
// tallies into lists.
json::object MatchStore::rankedFactionStats(std::string_view queueId,
                                            const std::optional<std::string>& limit) const {
  requireQueue(queueId);
  const std::size_t count = views::limitCount(limit, 500, 1, 2000);
  const auto considered = completedRankedMatches(queueId, count, std::nullopt);

  struct Tally {
    std::int64_t games = 0, wins = 0, losses = 0;
    void add(bool won) {
      ++games;
      ++(won ? wins : losses);
    }
  };
  std::map<std::string, Tally> factions;
  std::map<std::pair<std::string, std::string>, Tally> matchups;
  for (const Match* match : considered) {
    // to_number accepts integer and floating-point values alike, so a winner stored as 1 or as 1.0
    // compares equal to team 1.
    const double winner = match->winnerTeam.to_number<double>();
    const auto& participants = match->players();
    // Counts players, not matches. When two X players beat a Y and a Z, X gets 2 games and 2 wins,
    // and Y and Z one loss each. Every player is also paired with each opponent: X against Y gets
    // 2 wins, and Y against X gets 2 losses.
    for (const auto& p : participants) {
      const auto team = domain::readNumber(&p.team);
      const bool won = team == winner;
      const std::string faction(Match::textOf(p.factionId));
      factions[faction].add(won);
      for (const auto& o : participants) {
        // Passes over team-mates, and with them the player himself.
        if (domain::readNumber(&o.team) == team) continue;
        matchups[{faction, std::string(Match::textOf(o.factionId))}].add(won);
      }
    }
  }

  struct FactionRow {
    std::string id, name;
    Tally t;
    double rate;
  };
  std::vector<FactionRow> rows;
  for (const auto& [id, t] : factions) {
    rows.push_back({id, domain::factionName(id), t, domain::winRate(t.wins, t.games)});
  }
  // Most games first, then the better win rate, then the name. The rows come from a map ordered by
  // id, and the stable sort leaves complete ties in that order.
  std::stable_sort(rows.begin(), rows.end(), [](const FactionRow& a, const FactionRow& b) {
    if (a.t.games != b.t.games) return a.t.games > b.t.games;
    if (a.rate != b.rate) return a.rate > b.rate;
    return views::compareNames(a.name, b.name) < 0;
  });
  json::array factionList;
  for (const auto& r : rows) {
    factionList.emplace_back(json::object{{"factionId", r.id},
                                          {"factionName", r.name},
                                          {"games", r.t.games},
                                          {"wins", r.t.wins},
                                          {"losses", r.t.losses},
                                          {"winRate", r.rate}});
  }
  struct MatchupRow {
    std::string id, opponent, name, opponentName;
    Tally t;
  };
  std::vector<MatchupRow> pairs;
  for (const auto& [key, t] : matchups) {
    pairs.push_back({key.first, key.second, domain::factionName(key.first),
                     domain::factionName(key.second), t});
  }
  // Sorts by the names shown, not by the ids; pairs whose names compare equal keep the id order of
  // the map.
  std::stable_sort(pairs.begin(), pairs.end(), [](const MatchupRow& a, const MatchupRow& b) {
    if (int c = views::compareNames(a.name, b.name)) return c < 0;
    return views::compareNames(a.opponentName, b.opponentName) < 0;
  });
  json::array matchupList;
  for (const auto& m : pairs) {
    matchupList.emplace_back(json::object{{"factionId", m.id},
                                          {"opponentFactionId", m.opponent},
                                          {"games", m.t.games},
                                          {"wins", m.t.wins},
                                          {"losses", m.t.losses},
                                          {"factionName", m.name},
                                          {"opponentFactionName", m.opponentName},
                                          {"winRate", domain::winRate(m.t.wins, m.t.games)}});
  }
  // matchesCount counts each match once, while `games` counts players: a single two-against-two
  // match gives 1 here and 4 games over all factions.
  return {{"queueId", queueId},
          {"matchesCount", static_cast<std::int64_t>(considered.size())},
          {"factions", std::move(factionList)},
          {"matchups", std::move(matchupList)}};
}

}  // namespace tovek::store
