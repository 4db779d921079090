// The views that find their records through the store's indexes (user and player search, ranked
// history and faction statistics, single-player history and ladder, chat, a host's open Hero
// Survival rooms) must answer what a pass over the whole collection answers: after random
// changes, in the middle of a unit of work and after it is rolled back, and after restore().
// Records are drawn from small pools of names, times and ids so that ties, odd records (no
// participants, `id` differing from the key, text where numbers belong) and removals come often.
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/json.hpp>
#include <map>
#include <optional>
#include <random>
#include <set>

#include "domain/accounts.h"
#include "domain/lobby_rules.h"
#include "domain/unicode_text.h"
#include "play_test_support.h"
#include "store/collection.h"
#include "store/undo_log.h"
#include "store/match_fields.h"
#include "store/records/matches.h"
#include "store/records/social.h"
#include "store/table.h"
#include "support/stored_records.h"

using namespace tovek;
using namespace tovek::testing;
namespace json = boost::json;
namespace fields = store::fields;
using store::Collection;
using store::UndoLog;
using Limit = std::optional<std::string>;

namespace {

constexpr const char* kDuel = "ranked_1v1_solo";
constexpr const char* kTeams = "ranked_3v3_solo";
// The 09:00 time is listed twice, so two draws in five give it and ties are frequent. The last
// entry is text that is no timestamp.
const char* const kTimes[] = {"2027-01-15T08:00:00.000Z", "2027-01-15T09:00:00.000Z",
                              "2027-01-15T09:00:00.000Z", "2027-01-16T07:30:00.000Z", "soon"};

// Turns a ServiceError into its message as a JSON string, so a refused request is compared like
// any other answer. Other exceptions pass through and fail the test.
template <class F>
json::value answerOf(F&& f) {
  try {
    return f();
  } catch (const ServiceError& e) {
    return json::value(e.what());
  }
}

std::string text(const json::value& record, std::string_view name) {
  return record.is_object() ? fields::text(record.get_object(), name) : std::string();
}

// Every row gives one entry, an empty one when the row is no object, so a missing or surplus row
// still shows up as a difference in length.
std::vector<std::string> column(const json::value& answer, std::string_view name) {
  std::vector<std::string> out;
  if (!answer.is_array()) return {json::serialize(answer)};  // a failure's message
  for (const auto& row : answer.as_array()) out.push_back(text(row, name));
  return out;
}

// A match (kept typed) as its JSON.
json::value matchOf(const Collection::Entry& e) {
  return store::Table<store::records::Match>::of(e).toJson();
}

// Entries in the order the views use: newest completion first, store order among equal times.
std::vector<const Collection::Entry*> newestFirst(std::vector<const Collection::Entry*> list) {
  // The comparison has to stay strict: equal times then count as equivalent, and the stable sort
  // leaves them in the order the collection gave.
  std::stable_sort(list.begin(), list.end(), [](const auto* a, const auto* b) {
    return fields::completedOrCreated(matchOf(*a).get_object()) >
           fields::completedOrCreated(matchOf(*b).get_object());
  });
  return list;
}

// Holds a store under random change together with a second, simple way to compute its answers.
// change() alters the records, the ByPass methods recompute a view by walking a whole collection,
// and check() compares the two. The passes read only the stored records, so an index that missed a
// change shows up as a difference.
class ViewIndexes : public PlayStoreTest, public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"Amy", "bo", "Cy"}) people_.push_back(makePlayer(store_, name));
    // Amy becomes a friend of both others. The pairs that checkAgainstRebuilt later opens a direct
    // thread for are all among these friendships.
    for (int other : {1, 2}) {
      const json::object request = store_.createFriendRequest(people_[0], people_[other]);
      store_.acceptFriendRequest(std::string(request.at("id").as_string()), people_[other]);
    }
    // Both threads belong to Amy; the letter at index 3 chooses the other member, so dm_a is with
    // bo and dm_b with Cy. They are written straight into the collection to give them fixed ids
    // that messages can name.
    for (const char* dm : {"dm_a", "dm_b"}) {
      storedRecords(store_, "chatThreads")
          .put(dm, json::object{{"id", dm},
                                {"type", "dm"},
                                {"title", ""},
                                {"memberIds", json::array{json::string(people_[0]),
                                                          json::string(people_[dm[3] == 'a' ? 1 : 2])}},
                                {"createdAt", kTimes[0]},
                                {"updatedAt", kTimes[0]}});
    }
  }

  // Gives 0 to n - 1, so n must be above zero. Each call advances the one shared generator; an
  // extra draw anywhere changes all records made after it.
  int pick(int n) { return static_cast<int>(random_() % static_cast<unsigned>(n)); }
  template <class T, std::size_t N>
  const T& oneOf(const T (&items)[N]) {
    return items[pick(static_cast<int>(N))];
  }
  // One draw in six names a user for whom the fixture creates no account, so records also refer to
  // somebody unknown.
  std::string someone() { return pick(6) == 0 ? std::string("ghost") : people_[pick(3)]; }

  // --- random records -------------------------------------------------------------------------

  json::value user(const std::string& key) {
    // Only a raw key can come out as null. A player's key gets an object whatever the draw,
    // because the other checks rely on the three players.
    if (pick(8) == 0 && key.starts_with("raw")) return nullptr;  // no object
    // The names differ in case, share beginnings, hold a non-ASCII capital or are empty, which
    // tests the lower-casing and the substring search together.
    const char* names[] = {"Amy", "amy lee", "AMY", "Bo", "Émile", "", "zed"};
    json::object u{{"id", key}, {"displayName", oneOf(names)}};
    if (pick(3) != 0) u["email"] = oneOf({"amy@example.org", "BO@Example.ORG", "emile@ex.fr"});
    // A number is no text to search: the pass finds such a user by name for no query but the empty
    // one, which lists everybody.
    if (pick(10) == 0) u["displayName"] = 42;
    return u;
  }

  // Values repeated in a pool are weights: half of the matches are single-player and two thirds
  // are completed, so enough of them pass the filters of the views.
  json::value match(const std::string& key) {
    // One match in five draws its id apart from its key, possibly the key of another record. A
    // match stored under m3 with id m7 must then be found by both, as singlePlayerByPass accepts
    // either.
    json::object m{{"id", pick(5) == 0 ? "m" + std::to_string(pick(10)) : key},
                   {"kind", oneOf({"ranked", "singleplayer", "singleplayer", "custom"})},
                   {"status", oneOf({"completed", "completed", "running"})},
                   {"queueId", oneOf({kDuel, kTeams})},
                   {"createdAt", oneOf(kTimes)},
                   {"mapId", oneOf({"forest-basin", "hero-survival"})}};
    // A third of the matches have no completion time and some of the rest an empty one, so the
    // order by completedOrCreated is tried with both.
    if (pick(3) != 0) m["completedAt"] = pick(5) == 0 ? "" : oneOf(kTimes);
    // Only the numbers 0 and 1 are winners the ranked views count. The 2, the text "1" and null
    // make completed matches that must be left out.
    const json::value winners[] = {0, 1, 1, 2, json::value("1"), nullptr};
    m["winnerTeam"] = oneOf(winners);
    if (pick(2) == 0) m["singlePlayerMode"] = oneOf({"campaign", "hero_survival", ""});
    // A fifth of the matches lack the report; the single-player history skips those even when they
    // are completed.
    if (pick(5) != 0) m["report"] = json::object{{"finalScore", json::object{{"team0", pick(4)}}}};
    json::array participants;
    // One match in seven has no participants, the others one to three. An empty list matters most
    // for single-player matches, where the history answers with a failure.
    for (int i = pick(7) == 0 ? 0 : 1 + pick(3); i > 0; --i) {
      json::object p{{"team", pick(2)}, {"factionId", oneOf({"tidescale", "undead", "ironclad"})}};
      if (pick(8) != 0) p["userId"] = someone();
      participants.emplace_back(std::move(p));
    }
    m["participants"] = std::move(participants);
    return m;
  }

  json::value message(const std::string& key) {
    // The text is no record at all, and change() expects a typed collection to refuse it. The
    // thread dm_x below is not among those SetUp plants, so some messages belong to no thread that
    // check() asks for.
    if (pick(12) == 0) return "not a message";
    return json::object{{"id", key},
                        {"threadId", oneOf({"thread_global", "dm_a", "dm_b", "dm_x"})},
                        {"senderId", people_[0]},
                        {"body", "hi"},
                        {"createdAt", oneOf(kTimes)}};
  }

  // The two members are drawn separately, so one person can appear twice. A thread of type lobby
  // must stay out of the direct threads even when it lists a player.
  json::value thread(const std::string& key) {
    return json::object{{"id", key},
                        {"type", oneOf({"dm", "dm", "lobby"})},
                        {"memberIds", json::array{json::string(someone()), json::string(someone())}},
                        {"updatedAt", oneOf(kTimes)}};
  }

  json::value lobby(const std::string& key) {
    json::object l{{"id", key},
                   {"name", "Room"},
                   {"mode", oneOf({"hero_survival", "tovek"})},
                   {"status", oneOf({"forming", "completed", "launched"})}};
    // The host may be absent and is not added to the members, which are drawn on their own.
    // Hosting a room and sitting in it are thus tested separately.
    if (pick(6) != 0) l["hostUserId"] = someone();
    json::array members;
    for (int i = pick(3); i > 0; --i) members.emplace_back(json::object{{"userId", someone()}});
    l["members"] = std::move(members);
    return l;
  }

  // One random change: a new or replaced record, an edit, a removal, now and then a clear.
  void change() {
    struct Kind {
      Collection* c;
      const char* prefix;
      json::value (ViewIndexes::*make)(const std::string&);
    };
    Collection* const matches = &storedRecords(store_, "matches");
    Collection& users = storedRecords(store_, "users");
    // Matches stand here twice and so get two of six draws, since more views depend on them than
    // on the other records.
    const Kind kinds[] = {{&users, "raw", &ViewIndexes::user},
                          {matches, "m", &ViewIndexes::match},
                          {matches, "m", &ViewIndexes::match},
                          {&storedRecords(store_, "chatMessages"), "msg", &ViewIndexes::message},
                          {&storedRecords(store_, "chatThreads"), "t", &ViewIndexes::thread},
                          {&storedRecords(store_, "lobbies"), "l", &ViewIndexes::lobby}};
    const Kind& k = oneOf(kinds);
    // Ten keys for each prefix keep the collections small, so a put often replaces a record and an
    // erase often hits one.
    std::string key = k.prefix + std::to_string(pick(10));
    if (k.c == &users && pick(3) == 0) key = people_[pick(3)];  // renamed, readdressed
    // Of the twenty values, 0 to 11 put a record, 12 to 15 edit one, 16 to 18 erase one, and 19
    // clears the collection in one case out of four.
    const int what = pick(20);
    if (what < 12) {
      json::value made = (this->*k.make)(key);
      if (k.c->typed() && !made.is_object()) {
        EXPECT_THROW(k.c->put(key, std::move(made)), std::logic_error);  // holds records only
      } else {
        k.c->put(key, std::move(made));
      }
    } else if (what < 16) {
      // A typed collection's record is changed as JSON and put back in its place.
      json::value scratch;
      const Collection::Entry* typed = k.c->typed() ? k.c->findEntry(key) : nullptr;
      json::value copy = typed ? typed->readRecord(scratch) : json::value();
      // Three cases: a typed record that exists is changed through its copy, a missing typed
      // record gives null and nothing happens, and an untyped collection hands out the record
      // itself through edit().
      json::value* r = typed ? &copy : k.c->typed() ? nullptr : k.c->edit(key);
      if (r && r->is_object()) {
        // Only the members listed below move from the fresh record to the old one. A match gets a
        // new status and creation time but keeps its queue and participants, so a record can
        // change its place in one index and not in another.
        const json::value fresh = (this->*k.make)(key);
        if (fresh.is_object()) {
          for (const char* member : {"displayName", "status", "createdAt", "members", "threadId"}) {
            if (const auto* v = fresh.get_object().if_contains(member)) r->get_object()[member] = *v;
          }
        }
        if (typed) k.c->put(key, std::move(copy));
      }
    } else if (what < 19) {
      if (key.starts_with("usr")) return;  // the players stay
      k.c->erase(key);
    } else if (k.c != &storedRecords(store_, "users") && k.c != &storedRecords(store_, "chatThreads") && pick(4) == 0) {
      k.c->clear();
    }
  }

  // --- the plain passes ------------------------------------------------------------------------

  std::vector<std::string> searchByPass(const std::string& query, const std::optional<std::string>& caller,
                                        bool addresses, std::size_t count) {
    const std::string needle = domain::lowerText(query);
    std::vector<std::string> out;
    for (const auto& e : storedRecords(store_, "users")) {
      // The result is cut in collection order, so the limit decides which users are found as well
      // as how many. A count of 0 gives an empty list at once.
      if (out.size() >= count) break;
      const json::value record = store::Table<store::records::User>::of(e).toJson();
      if (caller && e.key == *caller) continue;
      auto has = [&](const char* member) {
        const auto* v = record.get_object().if_contains(member);
        return v && v->is_string() && domain::lowerText(v->get_string()).find(needle) != std::string::npos;
      };
      // An address matches only as a whole, normalised.
      auto isAddress = [&] {
        const auto* v = record.get_object().if_contains("email");
        const auto wanted = domain::normalizeEmail(query);
        return wanted && v && v->is_string() && domain::normalizeEmail(v->get_string()) == wanted;
      };
      if (needle.empty() || has("displayName") || (addresses && isAddress())) out.push_back(e.key);
    }
    return out;
  }

  std::vector<const Collection::Entry*> rankedByPass(const std::string& queue) {
    std::vector<const Collection::Entry*> list;
    for (const auto& e : storedRecords(store_, "matches")) {
      const json::value record = matchOf(e);
      const json::object* m = record.if_object();
      if (!m || fields::text(*m, "kind") != "ranked" || fields::text(*m, "queueId") != queue ||
          fields::text(*m, "status") != "completed") {
        continue;
      }
      const json::value* w = m->if_contains("winnerTeam");
      // Matches without a winner of 0 or 1 are dropped here, which lets the faction count in
      // check() read winnerTeam as a number without testing it again.
      if (fields::numberIs(w, 0) || fields::numberIs(w, 1)) list.push_back(&e);
    }
    return newestFirst(std::move(list));
  }

  static bool tookPart(const json::object& m, const std::string& userId) {
    for (const json::object* p : fields::participants(m)) {
      if (fields::text(*p, "userId") == userId) return true;
    }
    return false;
  }

  // "matchId:playerUserId" of each history entry, or the failure.
  std::vector<std::string> singlePlayerByPass(const Limit& mode, std::size_t count, const Limit& userId,
                                              const Limit& matchId) {
    std::vector<const Collection::Entry*> list;
    for (const auto& e : storedRecords(store_, "matches")) {
      const json::value record = matchOf(e);
      const json::object* m = record.if_object();
      if (!m || fields::text(*m, "kind") != "singleplayer" || fields::text(*m, "status") != "completed" ||
          !fields::object(*m, "report")) {
        continue;
      }
      if (matchId && fields::text(*m, "id") != *matchId && e.key != *matchId) continue;
      if (mode && fields::text(*m, "singlePlayerMode") != *mode) continue;
      // The failure comes before the user filter and the limit. One selected match without
      // participants makes the whole answer this message, even for a limit of 0 or another player;
      // a match already dropped by mode or id does not.
      if (fields::participants(*m).empty()) {
        return {json::serialize(json::value("Single-player match is missing player participant."))};
      }
      list.push_back(&e);
    }
    std::vector<std::string> out;
    for (const Collection::Entry* e : newestFirst(std::move(list))) {
      const json::value record = matchOf(*e);
      const json::object& m = record.get_object();
      const auto ps = fields::participants(m);
      std::vector<std::string> players;
      // A Hero Survival match gives one row for each participant on team 0, any other match
      // exactly one. With teams 1, 0, 0 the first kind lists the second and third participants,
      // the other kind just the second.
      if (store::TovekStore::isHeroSurvivalMatch(m)) {
        for (const json::object* p : ps) {
          if (fields::number(*p, "team") == 0.0) players.push_back(fields::text(*p, "userId"));
        }
      } else {
        // The first participant stands in when nobody is on team 0, so a match of this kind is
        // never without a player.
        const json::object* player = ps.front();
        for (const json::object* p : ps) {
          if (fields::number(*p, "team") == 0.0) {
            player = p;
            break;
          }
        }
        players.push_back(fields::text(*player, "userId"));
      }
      for (const std::string& p : players) {
        // The user is compared with the chosen player, not with all participants: a campaign match
        // is not listed for someone who merely took part in it.
        if (!userId || p == *userId) out.push_back(fields::text(m, "id") + ":" + p);
      }
    }
    // The limit counts rows and not matches, so a limit of 2 can end in the middle of a Hero
    // Survival match with three players on team 0.
    if (out.size() > count) out.resize(count);
    return out;
  }

  json::array messagesByPass(const std::string& threadId, std::size_t count) {
    std::vector<std::pair<std::int64_t, json::value>> list;
    for (const auto& e : storedRecords(store_, "chatMessages")) {
      const json::value record = store::Table<store::records::ChatMessage>::of(e).toJson();
      if (text(record, "threadId") == threadId) {
        // A time that cannot be parsed counts as 0, which puts the message before all those with a
        // real date.
        list.emplace_back(store::parseTimestamp(text(record, "createdAt")).value_or(0), record);
      }
    }
    std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    json::array out;
    // Keeps the newest messages, still oldest first: of five with a count of 2, those at index 3
    // and 4. The size is compared before subtracting because the unsigned difference would wrap.
    for (std::size_t i = list.size() > count ? list.size() - count : 0; i < list.size(); ++i) {
      out.push_back(list[i].second);
    }
    return out;
  }

  // --- comparisons -----------------------------------------------------------------------------

  void check(const char* when) {
    SCOPED_TRACE(when);
    for (const char* q : {"", "am", "AMY", "y l", "@ex", "émi", "zz", "bo@example.org",
                          " AMY@Example.org ", "emile@ex"}) {
      // Each query runs without a caller and as Amy, who must not find herself although several
      // queries match her name.
      for (const auto& caller : {Limit(), Limit(people_[0])}) {
        EXPECT_EQ(column(store_.searchUsers(q, caller), "id"), searchByPass(q, caller, true, 12))
            << "user search " << q;
      }
    }
    // Each limit stands beside the number of results it should allow: none given means 12, and
    // text that is no number means 0.
    for (const auto& [q, limit, count] : {std::tuple<const char*, Limit, std::size_t>{" Am ", {}, 12},
                                          {"amy", "1", 1}, {"bo", "x", 0}, {"o", {}, 0}}) {
      // The query is trimmed before its length is tested, so " Am " is searched as "Am" while "o"
      // is too short and finds nothing. Player search passes false below: addresses do not count
      // here.
      const std::string trimmed = domain::trimText(q);
      EXPECT_EQ(column(store_.rankedPlayerSearch(q, kDuel, limit), "id"),
                trimmed.size() < 2 ? std::vector<std::string>{} : searchByPass(trimmed, {}, false, count))
          << "player search " << q;
    }

    for (const char* queue : {kDuel, kTeams}) {
      const auto ranked = rankedByPass(queue);
      for (const auto& [limit, count] : {std::pair<Limit, std::size_t>{{}, 25}, {"2", 2}, {"abc", 0}}) {
        // An empty user id is still a filter, unlike no id at all, and must not bring back
        // everybody's matches.
        for (const Limit& userId : {Limit(), Limit(people_[1]), Limit("")}) {
          std::vector<std::string> expected;
          for (const Collection::Entry* e : ranked) {
            // The user filter comes before the count. A limit of 2 means the two newest matches of
            // that player, not the player's share of the two newest matches in the queue.
            if (expected.size() < count && (!userId || tookPart(matchOf(*e).get_object(), *userId))) {
              expected.push_back(text(matchOf(*e), "id"));
            }
          }
          EXPECT_EQ(column(store_.rankedMatchHistory(queue, limit, userId), "id"), expected)
              << "ranked history " << queue << " " << limit.value_or("-") << " " << userId.value_or("-");
        }
        // Faction statistics: the same matches, counted per faction.
        std::map<std::string, std::pair<std::int64_t, std::int64_t>> expected, answered;
        std::size_t considered = 0;
        for (const Collection::Entry* e : ranked) {
          // The limit counts matches, including those without participants, which add to
          // matchesCount but to no faction.
          if (considered == count) break;
          ++considered;
          const json::value record = matchOf(*e);
          const json::object& m = record.get_object();
          for (const json::object* p : fields::participants(m)) {
            // Games are counted for each participant. If undead plays on both teams of one match,
            // it gets two games and one win.
            auto& [games, wins] = expected[fields::text(*p, "factionId")];
            ++games;
            wins += fields::number(*p, "team") == m.at("winnerTeam").to_number<double>() ? 1 : 0;
          }
        }
        const json::object stats = store_.matches().rankedFactionStats(queue, limit);
        for (const auto& f : stats.at("factions").as_array()) {
          answered[text(f, "factionId")] = {f.at("games").as_int64(), f.at("wins").as_int64()};
        }
        EXPECT_EQ(stats.at("matchesCount").as_int64(), static_cast<std::int64_t>(considered));
        EXPECT_EQ(answered, expected) << "faction statistics " << queue << " " << limit.value_or("-");
      }
    }

    for (const Limit& mode : {Limit(), Limit("campaign"), Limit("hero_survival")}) {
      for (const auto& [limit, count] : {std::pair<Limit, std::size_t>{{}, 25}, {"2", 2}, {"x", 0}}) {
        for (const Limit& userId : {Limit(), Limit(people_[2]), Limit("")}) {
          // The value -1 asks without a match id; 0 to 9 cover all the keys change() can use,
          // including those with no match at the moment.
          for (int m = -1; m < 10; ++m) {
            const Limit matchId = m < 0 ? Limit() : Limit("m" + std::to_string(m));
            std::vector<std::string> answered;
            const json::value history = answerOf([&] {
              return json::value(store_.matches().singlePlayerMatchHistory(mode, limit, userId, matchId));
            });
            if (history.is_array()) {
              for (const auto& e : history.as_array()) {
                answered.push_back(text(e, "id") + ":" + text(e, "playerUserId"));
              }
            } else {
              // Serialised the same way as the failure in singlePlayerByPass, so an expected
              // refusal compares equal and an unexpected one shows its message.
              answered.push_back(json::serialize(history));
            }
            EXPECT_EQ(answered, singlePlayerByPass(mode, count, userId, matchId))
                << "single-player history " << mode.value_or("-") << " " << limit.value_or("-") << " "
                << userId.value_or("-") << " " << matchId.value_or("-");
          }
        }
      }
    }

    for (const char* threadId : {"thread_global", "dm_a", "dm_b"}) {
      // Here an unreadable limit falls back to 100 messages, unlike the searches above, where it
      // gives none.
      for (const auto& [limit, count] : {std::pair<const char*, std::size_t>{"2", 2}, {"x", 100}}) {
        EXPECT_EQ(json::value(store_.chatMessagesForUser(threadId, people_[0], limit)),
                  json::value(messagesByPass(threadId, count)))
            << "messages " << threadId << " " << limit;
      }
    }
    for (const std::string& userId : people_) {
      // The global thread is expected for everyone. A lobby adds its thread for each member
      // whatever its status, and for the host only when listed as a member.
      std::set<std::string> expected{"thread_global"}, answered;
      for (const auto& e : storedRecords(store_, "lobbies")) {
        for (const auto& m : store::Table<store::records::Lobby>::of(e).members) {
          if (m.userId == userId) expected.insert("thread_lobby_" + e.key);
        }
      }
      for (const auto& e : storedRecords(store_, "chatThreads")) {
        const auto& thread = store::Table<store::records::ChatThread>::of(e);
        const auto& members = thread.memberIds;
        if (thread.type == "dm" && std::find(members.begin(), members.end(), userId) != members.end()) {
          expected.insert(e.key);
        }
      }
      const json::array threads = store_.chatThreadsForUser(userId);
      for (const auto& t : threads) answered.insert(text(t, "id"));
      EXPECT_EQ(answered, expected) << "threads of " << userId;
      for (const auto& t : threads) {
        // With equal times the newest message is the one later in the collection, because the pass
        // sorts stably and takes the last.
        const json::array newest = messagesByPass(text(t, "id"), 1);
        const auto* last = t.as_object().if_contains("lastMessage");
        EXPECT_EQ(last ? *last : json::value(nullptr), newest.empty() ? json::value(nullptr) : newest[0])
            << "newest message of " << text(t, "id");
      }
    }
  }

  // What a store built from nothing but the records answers, for the views whose selection the
  // plain passes above do not restate (the ladder, the thread lists).
  void checkAgainstRebuilt(const char* when) {
    SCOPED_TRACE(when);
    // The new store gets the same clock and launch secret, so a difference in the answers points
    // to the state kept beside the records.
    store::TovekStore rebuilt(store::StoreOptions{false, [this] { return now_; }, kTestLaunchSecret});
    rebuilt.restore(store_.snapshot());
    for (const Limit& mode : {Limit(), Limit("campaign"), Limit("hero_survival")}) {
      auto ladder = [&](store::TovekStore& s) {
        // A failure is compared too, through answerOf, since odd matches may make the ladder
        // refuse to answer.
        return answerOf([&] { return json::value(s.singlePlayerLadder(mode, "250")); });
      };
      EXPECT_EQ(ladder(store_), ladder(rebuilt)) << "ladder " << mode.value_or("-");
    }
    for (const std::string& userId : people_) {
      EXPECT_EQ(store_.chatThreadsForUser(userId), rebuilt.chatThreadsForUser(userId));
      // Amy is paired with bo and the others with Amy, pairs that dm_a and dm_b already join.
      // Random threads may join the same two again, so both stores have to answer with the same
      // thread.
      const std::string other = people_[0] == userId ? people_[1] : people_[0];
      EXPECT_EQ(store_.createDmThread(userId, other), rebuilt.createDmThread(userId, other));
    }
  }

  // A new Hero Survival room closes exactly the host's rooms a pass finds open; undone after.
  void checkHeroRooms(const char* when) {
    SCOPED_TRACE(when);
    const std::string host = people_[pick(3)];
    std::map<std::string, std::string> before, expected;
    for (const auto& e : storedRecords(store_, "lobbies")) {
      const auto& l = store::Table<store::records::Lobby>::of(e);
      const std::string status = l.status;
      before[e.key] = expected[e.key] = status;
      // Every status but completed counts as open, so a launched room of this host is expected to
      // be closed as well as a forming one.
      if (domain::isHeroSurvivalLobby(l) && l.hostUserId == host && status != "completed") {
        expected[e.key] = "completed";
      }
    }
    UndoLog undo;
    store_.beginUnit(undo);
    const std::string made = text(store_.createLobbyUnchecked(host, {{"name", "Run"},
                                                                     {"size", 1},
                                                                     {"privacy", "public"},
                                                                     {"mapId", "any"},
                                                                     {"mode", "hero_survival"}}),
                                  "id");
    store_.endUnit();
    std::map<std::string, std::string> after;
    for (const auto& e : storedRecords(store_, "lobbies")) {
      // The room just made is left out, since expected holds only the rooms from before.
      if (e.key != made) after[e.key] = store::Table<store::records::Lobby>::of(e).status;
    }
    // The statuses were copied into after beforehand, so the rollback can come before the
    // comparison and later rounds start from the old rooms.
    undo.rollback();
    EXPECT_EQ(after, expected);
    std::map<std::string, std::string> undone;
    for (const auto& e : storedRecords(store_, "lobbies")) undone[e.key] = store::Table<store::records::Lobby>::of(e).status;
    // Comparing whole maps also shows a new room that survived the rollback, as it would be a key
    // that before does not have.
    EXPECT_EQ(undone, before);
  }

  // The fixed seed repeats the same sequence of records and changes, so a failing round can be run
  // again.
  std::mt19937 random_{20};
  std::vector<std::string> people_;
};

TEST_F(ViewIndexes, AnswerAsAPassOverTheRecordsThroughChangesUndoAndRestore) {
  check("built");
  for (int round = 0; round < 120; ++round) {
    // Rounds 9, 19 and so on to 119 make six changes in a unit and undo them; the others make two
    // lasting changes.
    if (round % 10 == 9) {
      // Changes undone, with the views consulted (and the indexes brought up to date) halfway.
      UndoLog undo;
      store_.beginUnit(undo);
      for (int i = 0; i < 6; ++i) change();
      // Reading the views here makes them take in the uncommitted records, so the next check can
      // tell whether the rollback also reached the indexes.
      check("inside a unit");
      store_.endUnit();
      undo.rollback();
      check("unit rolled back");
    } else {
      change();
      change();
      check("changed");
    }
    if (round % 15 == 14) {
      // The store is loaded from its own snapshot, which keeps the records but replaces the
      // collections' contents; the answers must still agree with the passes.
      store_.restore(store_.snapshot());
      check("restored");
    }
    checkHeroRooms("changed");
    // Building a second store costs more, so it happens every sixth round. Round 119 goes through
    // the undo, the restore and this comparison in turn.
    if (round % 6 == 5) checkAgainstRebuilt("changed");
  }
}

}  // namespace
