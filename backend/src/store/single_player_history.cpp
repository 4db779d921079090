// Single-player history (one entry per run, one per hero in Hero Survival) and the best-run
// ladder. Read-only views over completed single-player matches that have a report.
#include <algorithm>
#include <map>

#include <boost/json.hpp>

#include "domain/catalogue.h"
#include "domain/errors.h"
#include "store/match_fields.h"
#include "store/records/matches.h"
#include "store/table.h"
#include "store/tovek_store.h"
#include "store/view_limits.h"

namespace tovek::store {

namespace json = boost::json;
using records::Match;
using fields::roundHalfUp;

namespace {

// Lives at namespace scope because totalsOf returns a reference to it.
const json::object kEmpty;

// A missing value gives `low`, and so does one that rounds below it: with `low` 0, both nothing
// and -3 give 0.
std::int64_t wholeAtLeast(std::optional<double> value, std::int64_t low) {
  return std::max<std::int64_t>(low, value ? roundHalfUp(*value) : low);
}

// No mode and an empty mode both mean "no filter". An unknown one fails, so that a mistyped mode
// is not answered with an empty list.
void requireMode(const std::optional<std::string>& mode) {
  if (mode && !mode->empty() && !domain::isSinglePlayerMode(*mode)) {
    throw ServiceError("Invalid single-player mode.");
  }
}

// The result points into `report` and lasts only as long as it does. The first entry with the id
// wins; null means the report has none.
const json::object* reportEntry(const json::object& report, std::string_view userId) {
  for (const json::value& p : fields::array(report, "players")) {
    if (p.is_object() && fields::text(p.get_object(), "userId") == userId) return &p.get_object();
  }
  return nullptr;
}

// Accepts null, so a result of reportEntry can be passed straight in. Without an entry or a totals
// object the caller reads from an empty object and its own defaults apply.
const json::object& totalsOf(const json::object* player) {
  const json::object* totals = player ? fields::object(*player, "totals") : nullptr;
  return totals ? *totals : kEmpty;
}

// Decides whether a match belongs in the views. The index only narrows the candidates, so each one
// still passes through here. runsOf relies on this check for a report object it can dereference.
bool isReportedSinglePlayerMatch(const Collection::Entry& entry,
                                 const std::optional<std::string>& mode,
                                 const std::optional<std::string>& matchId) {
  const Match& match = Table<Match>::of(entry);
  if (Match::textOf(match.kind) != "singleplayer" || !match.completed() || !match.reportObject()) {
    return false;
  }
  // A match may be asked for by its `id` or by its storage key; it is left out only when neither
  // fits.
  if (matchId && Match::textOf(match.id) != *matchId && entry.key != *matchId) return false;
  if (mode && !mode->empty() && Match::textOf(match.singlePlayerMode) != *mode) return false;
  return true;
}

// Folds "absent" and "empty" into null. The pointer refers to the caller's argument.
const std::string* modeFilter(const std::optional<std::string>& mode) {
  return mode && !mode->empty() ? &*mode : nullptr;
}

// The user id and the hero flag sit beside the entry so that the callers can filter and tally
// without reading them back from the JSON.
struct Run {
  json::object entry;     // the history entry
  std::string userId;
  bool hero = false;
};

// The history entries of one match: one run, or one per hero of team 0 in Hero Survival.
std::vector<Run> runsOf(const Match& match) {
  const auto& participants = match.players();
  if (participants.empty()) throw ServiceError("Single-player match is missing player participant.");
  const json::object& report = *match.reportObject();
  const json::value* winner = report.if_contains("winnerTeam");
  // The report's winner comes first; the match's own is used when the report has none or a null.
  // Team 0 is the player's side, so `won` means that team 0 won.
  if (!winner || winner->is_null()) winner = &match.winnerTeam;
  const bool won = winner && domain::readNumber(winner) == 0.0;

  // Only a missing member gets the fallback. One that is present is copied as it stands, even a
  // null.
  auto copyOr = [&](const char* name, json::value fallback) {
    const json::value* v = report.if_contains(name);
    return v ? *v : fallback;
  };
  json::object common{{"id", match.storedText(match.id, "id")},
                      {"mapId", match.mapId},
                      {"status", "completed"}};
  auto finish = [&](json::object& e) {
    e["won"] = won;
    e["createdAt"] = Match::textOf(match.createdAt);
    e["completedAt"] = match.completedOrCreated();
    e["durationSeconds"] = copyOr("durationSeconds", nullptr);
    e["finalScore"] = copyOr("finalScore", nullptr);
    e["purchases"] = copyOr("purchases", json::array());
    e["rounds"] = copyOr("rounds", json::array());
    e["events"] = copyOr("events", json::array());
  };

  std::vector<Run> runs;
  if (TovekStore::isHeroSurvivalMatch(match)) {
    for (const auto& p : participants) {
      // Only heroes of team 0 become runs, so a match without any gives an empty list and not an
      // error.
      if (domain::readNumber(&p.team) != 0.0) continue;
      const std::string userId(p.userIdText());
      const json::object& totals = totalsOf(reportEntry(report, userId));
      // The level is at least 1: a missing level and a reported 0 both give 1.
      const std::int64_t level = std::max<std::int64_t>(
          1, roundHalfUp(fields::number(totals, "heroLevel").value_or(1)));
      // The choice depends on presence, not on value: a reported `heroKills` of 0 stays 0 even if
      // `kills` says 12.
      const auto heroKills = fields::number(totals, "heroKills");
      const std::int64_t kills =
          wholeAtLeast(heroKills ? heroKills : fields::number(totals, "kills"), 0);
      const std::int64_t bosses = wholeAtLeast(fields::number(totals, "heroBossesDefeated"), 0);
      json::object e = common;
      e["mode"] = "hero_survival";
      e["playerUserId"] = userId;
      e["playerDisplayName"] = p.displayName;
      e["playerFactionId"] = p.factionId;
      e["enemyFactionId"] = nullptr;
      // Hero runs reuse the members that the ladder ranks by: the level stands in as the round,
      // kills as gold spent and bosses as final gold. compareScores depends on this mapping.
      e["furthestRound"] = level;
      e["goldSpent"] = kills;
      e["finalGold"] = bosses;
      e["heroLevel"] = level;
      e["heroKills"] = kills;
      e["heroBossesDefeated"] = bosses;
      finish(e);
      runs.push_back({std::move(e), userId, true});
    }
    return runs;
  }

  // Without a participant on team 0 the first one counts as the player. Without one on team 1 the
  // enemy faction is null.
  const records::MatchParticipant* player = &participants.front();
  const records::MatchParticipant* enemy = nullptr;
  for (const auto& p : participants) {
    if (domain::readNumber(&p.team) == 0.0) {
      player = &p;
      break;
    }
  }
  for (const auto& p : participants) {
    if (domain::readNumber(&p.team) == 1.0) {
      enemy = &p;
      break;
    }
  }
  const std::string userId(player->userIdText());
  // Takes the larger of team 0's final score and the highest round listed, never below 0. A score
  // of 7 with rounds listed up to 9 gives 9.
  double furthest = 0;
  if (const json::object* score = fields::object(report, "finalScore")) {
    furthest = std::max(furthest,
                        static_cast<double>(roundHalfUp(fields::number(*score, "team0").value_or(0))));
  }
  for (const json::value& r : fields::array(report, "rounds")) {
    if (!r.is_object()) continue;
    furthest = std::max(furthest, static_cast<double>(
                                      roundHalfUp(fields::number(r.get_object(), "round").value_or(0))));
  }
  const json::object* entry = reportEntry(report, userId);
  std::int64_t goldSpent = 0;
  // A report entry decides the gold spent even if it has no totals, which gives 0. The purchases
  // are added up only when the player has no entry at all.
  if (entry) {
    goldSpent = wholeAtLeast(fields::number(totalsOf(entry), "goldSpent"), 0);
  } else {
    double sum = 0;
    for (const json::value& p : fields::array(report, "purchases")) {
      if (!p.is_object()) continue;
      const json::object& purchase = p.get_object();
      // A purchase counts if it names the player or comes from slot 0, and once if both hold.
      // Costs of 100 and 50 from slot 0 and 30 by another user from slot 1 give 150.
      if (fields::text(purchase, "playerUserId") == userId ||
          fields::number(purchase, "playerSlot") == 0.0) {
        sum += fields::number(purchase, "cost").value_or(0);
      }
    }
    goldSpent = wholeAtLeast(sum, 0);
  }
  std::string mode(Match::textOf(match.singlePlayerMode));
  json::object e = common;
  e["mode"] = mode.empty() ? "campaign" : mode;
  e["playerUserId"] = userId;
  e["playerDisplayName"] = player->displayName;
  e["playerFactionId"] = player->factionId;
  e["enemyFactionId"] = enemy ? enemy->factionId : json::value(nullptr);
  // Stored as a whole number because intOf reads a floating-point value as 0, which would put the
  // run at the bottom of the ladder.
  e["furthestRound"] = static_cast<std::int64_t>(furthest);
  e["goldSpent"] = goldSpent;
  e["finalGold"] = entry ? wholeAtLeast(fields::number(totalsOf(entry), "finalGold"), 0) : 0;
  finish(e);
  runs.push_back({std::move(e), userId, false});
  return runs;
}

// Reads signed 64-bit values only; any other kind, and a missing member, counts as 0. Score
// members therefore have to be written as std::int64_t.
std::int64_t intOf(const json::object& o, std::string_view name) {
  const json::value* v = o.if_contains(name);
  return v && v->is_int64() ? v->get_int64() : 0;
}

// Negative when `a` ranks above `b`.
int compareScores(const json::object& a, const json::object& b) {
  const bool hero = a.contains("heroLevel") || b.contains("heroLevel");
  auto cmp = [](std::int64_t x, std::int64_t y) { return x < y ? -1 : x > y ? 1 : 0; };
  // Swapping the arguments makes the larger value rank first.
  if (int c = cmp(intOf(b, "bestRound"), intOf(a, "bestRound"))) return c;
  // For heroes this member holds kills, so more is better. For other runs it is gold, so less is
  // better: at equal rounds, 300 spent ranks above 400.
  if (hero) {
    if (int c = cmp(intOf(b, "goldSpent"), intOf(a, "goldSpent"))) return c;
  } else {
    if (int c = cmp(intOf(a, "goldSpent"), intOf(b, "goldSpent"))) return c;
  }
  if (int c = cmp(intOf(b, "finalGold"), intOf(a, "finalGold"))) return c;
  const std::string at = fields::text(a, "completedAt"), bt = fields::text(b, "completedAt");
  // The earlier completion ranks higher; names decide only when the times are the same text.
  if (at != bt) return at < bt ? -1 : 1;
  return views::compareNames(fields::text(a, "displayName"), fields::text(b, "displayName"));
}

}  // namespace

// Fails as reading the matches would when one the views would read has no participants.
void MatchStore::requireParticipants(const std::optional<std::string>& mode,
                                     const std::optional<std::string>& matchId) const {
  // Runs ahead of the walk because that may stop early, and the failure should not depend on how
  // many entries were asked for. There is no user filter, since a match without participants has
  // no user to compare.
  completedMatches_.visit(kSinglePlayerWithoutPlayers, [&](const std::string& key) {
    const Collection::Entry* entry = matches_.findEntry(key);
    if (entry && isReportedSinglePlayerMatch(*entry, mode, matchId)) {
      throw ServiceError("Single-player match is missing player participant.");
    }
    return true;
  });
}

// The matches the views read, newest completion first (in storage order among equal times), as
// long as `more()` asks for more. Only the index's group that covers the filters is visited.
template <class More>
std::vector<const Collection::Entry*> MatchStore::reportedSinglePlayerMatches(
    const std::optional<std::string>& mode, const std::optional<std::string>& userId,
    const std::optional<std::string>& matchId, More&& more) const {
  requireParticipants(mode, matchId);
  std::vector<const Collection::Entry*> out;
  // Neither `more` nor `userId` is used on this path; the caller has to apply both to the returned
  // matches.
  if (matchId) {
    // Found by its `id` or its key: at most a few, put in the views' order here.
    for (const std::string& key : completedMatches_.keys(singlePlayerIdTag(*matchId))) {
      if (const Collection::Entry* entry = matches_.findEntry(key)) out.push_back(entry);
    }
    const Collection::Entry* byKey = matches_.findEntry(*matchId);
    // A match whose `id` equals its key is found both ways, so it is added only if it is not there
    // yet.
    if (byKey && std::find(out.begin(), out.end(), byKey) == out.end()) out.push_back(byKey);
    std::erase_if(out, [&](const Collection::Entry* e) {
      return !isReportedSinglePlayerMatch(*e, mode, matchId);
    });
    std::sort(out.begin(), out.end(), [](const Collection::Entry* a, const Collection::Entry* b) {
      const std::string_view at = Table<Match>::of(*a).completedOrCreated();
      const std::string_view bt = Table<Match>::of(*b).completedOrCreated();
      if (at != bt) return at > bt;
      return a->position < b->position;
    });
    return out;
  }
  // Picks one group, the user's before the mode's before all matches. When both filters are given,
  // the mode is left to the check inside the walk.
  const std::string tag = userId             ? singlePlayerUserTag(*userId)
                          : modeFilter(mode) ? singlePlayerModeTag(*mode)
                                             : std::string(kSinglePlayer);
  completedMatches_.visit(tag, [&](const std::string& key) {
    const Collection::Entry* entry = matches_.findEntry(key);
    if (entry && isReportedSinglePlayerMatch(*entry, mode, std::nullopt)) {
      out.push_back(entry);
      // A match is added before `more` is asked, so the one that ends the walk is part of the
      // result. Matches that fail the check return true to keep the walk going.
      return more(*entry);
    }
    return true;
  });
  return out;
}

json::array MatchStore::singlePlayerMatchHistory(const std::optional<std::string>& mode,
                                                 const std::optional<std::string>& limit,
                                                 const std::optional<std::string>& userId,
                                                 const std::optional<std::string>& matchId) const {
  requireMode(mode);
  const std::size_t count = views::limitCount(limit, 25, 1, 100);
  // The matches come newest first, so their runs come in the answer's order: the walk stops once
  // enough runs were found.
  std::vector<json::object> entries;
  // One match can add several runs, so the list may pass `count`. With 24 entries, a limit of 25
  // and a match of four heroes it reaches 28, the walk stops, and the last loop returns 25.
  auto take = [&](const Collection::Entry& entry) {
    for (Run& run : runsOf(Table<Match>::of(entry))) {
      // A Hero Survival match found for one user also holds the runs of his team mates, which are
      // dropped here.
      if (userId && run.userId != *userId) continue;
      entries.push_back(std::move(run.entry));
    }
    return entries.size() < count;
  };
  const auto found = reportedSinglePlayerMatches(mode, userId, matchId, take);
  // The lookup by match id never calls `take`, so the runs are collected here.
  if (matchId) {
    for (const Collection::Entry* entry : found) take(*entry);
  }
  json::array out;
  for (std::size_t i = 0; i < entries.size() && i < count; ++i) out.emplace_back(std::move(entries[i]));
  return out;
}

json::array TovekStore::singlePlayerLadder(const std::optional<std::string>& mode,
                                           const std::optional<std::string>& limit) const {
  // The matches do not know which ids have an account, so the lookup is lent to them as a
  // callback.
  return matches_.singlePlayerLadder(
      mode, limit, [&](std::string_view userId) { return accounts_.contains(userId); });
}

json::array MatchStore::singlePlayerLadder(
    const std::optional<std::string>& mode, const std::optional<std::string>& limit,
    const std::function<bool(std::string_view)>& isUser) const {
  requireMode(mode);
  const std::size_t count = views::limitCount(limit, 100, 1, 250);
  std::vector<std::string> order;  // users in the order their first entry appeared
  std::map<std::string, json::object> best;
  std::map<std::string, std::pair<std::int64_t, std::int64_t>> tallies;  // attempts, wins

  // Every match of the mode counts, in storage order.
  auto considered = reportedSinglePlayerMatches(mode, std::nullopt, std::nullopt,
                                                [](const Collection::Entry&) { return true; });
  // Back to storage order, because the first of two equal runs is kept and the order of first
  // appearance settles ties between users.
  std::sort(considered.begin(), considered.end(),
            [](const Collection::Entry* a, const Collection::Entry* b) {
              return a->position < b->position;
            });
  for (const Collection::Entry* match : considered) {
    for (Run& run : runsOf(Table<Match>::of(*match))) {
      const json::object& h = run.entry;
      const bool won = h.at("won").as_bool();
      json::object e{{"userId", run.userId},
                     {"displayName", h.at("playerDisplayName")},
                     {"mode", h.at("mode")},
                     {"bestRound", h.at("furthestRound")},
                     {"goldSpent", h.at("goldSpent")},
                     {"finalGold", h.at("finalGold")}};
      if (run.hero) {
        for (const char* name : {"heroLevel", "heroKills", "heroBossesDefeated"}) e[name] = h.at(name);
      }
      // These two values only hold the place; the user's totals replace them when the rows are
      // built.
      e["wins"] = won ? 1 : 0;
      e["attempts"] = 1;
      e["completedAt"] = h.at("completedAt");
      e["matchId"] = h.at("id");

      // A hero whose id is not a user still gets a row, but his runs are not tallied, so it shows
      // 0 attempts and 0 wins. Other runs are tallied without asking.
      if (!run.hero || isUser(run.userId)) {
        auto& tally = tallies[run.userId];
        tally.first += 1;
        tally.second += won ? 1 : 0;
      }
      auto found = best.find(run.userId);
      if (found == best.end()) {
        order.push_back(run.userId);
        best.emplace(run.userId, std::move(e));
      } else if (compareScores(e, found->second) < 0) {
        found->second = std::move(e);
      }
    }
  }

  std::vector<json::object> rows;
  for (const auto& userId : order) {
    json::object e = std::move(best.at(userId));
    const auto tally = tallies.count(userId) ? tallies.at(userId) : std::pair<std::int64_t, std::int64_t>{0, 0};
    e["attempts"] = tally.first;
    e["wins"] = tally.second;
    rows.push_back(std::move(e));
  }
  // The stable sort leaves rows that compare equal in the order in which their users first
  // appeared.
  std::stable_sort(rows.begin(), rows.end(), [](const json::object& a, const json::object& b) {
    return compareScores(a, b) < 0;
  });
  json::array out;
  for (std::size_t i = 0; i < rows.size() && i < count; ++i) {
    // The rank is the place in the list, so rows that compare equal still get different ranks.
    rows[i]["rank"] = static_cast<std::int64_t>(i + 1);
    out.emplace_back(std::move(rows[i]));
  }
  return out;
}

}  // namespace tovek::store
