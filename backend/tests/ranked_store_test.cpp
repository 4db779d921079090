// Ranked matchmaking on the store with a settable clock: the widening window, which tickets are
// tried as anchors, team balance, time-outs of accepting and faction picks, the shared launch, and
// when a launched ranked match lets its players queue again.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "domain/ranked_rules.h"
#include "ranked_test_support.h"
#include "store/records/ranked.h"
#include "store/table.h"
#include "support/stored_records.h"

using namespace tovek;
using namespace tovek::testing;
namespace json = boost::json;

namespace {

// Takes ranked matches from joining the queue through accepting, faction picks and launch to a
// report or expiry. Tests advance now_ by hand, and a due time-out takes effect when a later store
// call, such as rankedSession or cleanupRankedQueues, looks at the clock. A join answers either
// the caller's ticket or the ranked match it caused to form, and isRankedMatch tells the two
// apart. Results are then read back from the stored records through status and rankedMatch.
// Several tests compare serialized text, so there the order of members counts as well as their
// values.
constexpr const char* kDuel = "ranked_1v1_solo";

class Ranked : public PlayStoreTest, public ::testing::Test {
 protected:
  // The null party means the player queues alone. Tests about parties call joinRankedQueue
  // directly with a list of user ids.
  json::object join(const std::string& userId, const std::string& queue = kDuel) {
    return store_.joinRankedQueue(userId, queue, nullptr);
  }
  // Works because a ranked match carries its two teams, while a ticket holds its players under
  // userIds.
  static bool isRankedMatch(const json::object& answer) { return answer.contains("teamA"); }
  // Any kind but "ticket" is looked up as a ranked match. The id must exist, since the found
  // record is dereferenced unchecked. The status is returned by value, so it outlives the
  // temporary table.
  std::string status(const std::string& kind, const std::string& id) {
    if (kind != "ticket") return rankedMatch(id).status;
    return store::Table<store::records::Ticket>(storedRecords(store_, "tickets")).find(id)->status;
  }
  // The id must name a stored ranked match, as the result is dereferenced unchecked. Callers fetch
  // the record again after a step instead of holding on to the reference.
  const store::records::RankedMatch& rankedMatch(const std::string& id) {
    return *store_.ranked().findMatch(id);
  }
  // Two players matched in the duel queue; answers the ranked match.
  json::object duel() {
    // The order of joins matters: Alice's ticket is the older one, so she becomes the anchor and
    // team A, which later makes her the host. Her join answers a ticket; Bob's forms the match.
    alice_ = makeRankedPlayer(store_, "Alice");
    bob_ = makeRankedPlayer(store_, "Bob");
    join(alice_);
    return join(bob_);
  }
  std::string alice_, bob_;
};

TEST_F(Ranked, WindowWidensEveryThirtySecondsUpToTheCap) {
  json::object ticket{{"id", "t"}, {"queuedAt", store::formatTimestamp(kPlayStart)}};
  // The window starts at 100 and grows by 100 for each full 30 s, up to 600. At 149,999 ms four
  // steps are complete, giving 500; one millisecond later the fifth gives 600. A queue time ahead
  // of the clock counts as no wait.
  const std::pair<std::int64_t, std::int64_t> cases[] = {
      {-5'000, 100}, {0, 100}, {29'999, 100}, {30'000, 200}, {149'999, 500}, {150'000, 600},
      {600'000, 600}};
  for (auto [waited, window] : cases) {
    EXPECT_EQ(domain::rankedEloWindow(ticket, kPlayStart + waited), window) << waited;
  }
}

TEST_F(Ranked, PairOneHundredFiftyApartMatchesOnlyOnceTheWindowHasWidened) {
  // Joined 29 s apart: both stay queued; the next join into the queue (at 31 s) forms the pair
  // even though that newcomer is not in it.
  {
    // A1 and B1 are 150 apart. C1 is 1350 or more from both, so it can trigger a search without
    // being a candidate itself.
    const auto a = makeRankedPlayer(store_, "A1", 1000);
    const auto b = makeRankedPlayer(store_, "B1", 1150);
    const auto c = makeRankedPlayer(store_, "C1", 2500);
    const json::object first = join(a);
    now_ += 29'000;
    const json::object second = join(b);
    // After 29 s the older ticket's window is still 100, less than the gap of 150.
    EXPECT_FALSE(isRankedMatch(second));
    EXPECT_EQ(status("ticket", std::string(first.at("id").as_string())), "queued");
    now_ += 2'000;
    // At 31 s A1's window is 200 and covers the gap. The search starts from the oldest ticket and
    // not from the newcomer, so C1's join answers a match between two other players.
    const json::object third = join(c);
    ASSERT_TRUE(isRankedMatch(third));
    EXPECT_EQ(third.at("teamA"), json::array({json::value(a)}));
    EXPECT_EQ(third.at("teamB"), json::array({json::value(b)}));
    // C1 has to leave before the second half. By then its ticket would have waited more than 300
    // s, when the gap no longer counts, and as the oldest ticket it would take A2 as soon as A2
    // joined.
    store_.leaveRankedQueue(c);
  }
  // Joined 30 s apart: the first ticket's window is 200 and the match forms at once.
  now_ += 600'000;
  const auto a = makeRankedPlayer(store_, "A2", 1000);
  const auto b = makeRankedPlayer(store_, "B2", 1150);
  join(a);
  now_ += 30'000;
  // The older ticket's window decides: A2 has waited exactly 30 s and reaches 200, while B2, just
  // joined, would reach only 100.
  const json::object formed = join(b);
  ASSERT_TRUE(isRankedMatch(formed));
  EXPECT_EQ(formed.at("status"), "accepting");
  EXPECT_EQ(formed.at("acceptExpiresAt"), json::value(store::formatTimestamp(now_ + 45'000)));
  // The pick deadline is set at forming as if accepting took its full time: 45 s plus 120 s makes
  // 165 s. It is set anew once everyone has accepted.
  EXPECT_EQ(formed.at("factionSelectExpiresAt"), json::value(store::formatTimestamp(now_ + 165'000)));
}

TEST_F(Ranked, SevenHundredApartMatchOnlyAtAJoinAfterFiveMinutes) {
  const auto a = makeRankedPlayer(store_, "A", 1000);
  const auto b = makeRankedPlayer(store_, "B", 1700);
  const auto c = makeRankedPlayer(store_, "C", 3000);
  join(a);
  now_ += 299'000;
  // After 299 s the window has long been at its cap of 600, still short of the gap of 700, so no
  // match forms although both players are queued.
  EXPECT_FALSE(isRankedMatch(join(b)));
  now_ += 1'000;  // a has now waited 300 s: any gap; b is the nearest
  const json::object formed = join(c);
  ASSERT_TRUE(isRankedMatch(formed));
  EXPECT_EQ(formed.at("teamA"), json::array({json::value(a)}));
  EXPECT_EQ(formed.at("teamB"), json::array({json::value(b)}));
}

TEST_F(Ranked, OldestTicketThatMatchesNobodyBlocksTheQueue) {
  const auto lonely = makeRankedPlayer(store_, "Lonely", 1000);
  const auto b = makeRankedPlayer(store_, "B", 2000);
  const auto c = makeRankedPlayer(store_, "C", 2010);
  join(lonely);
  now_ += 1'000;
  join(b);
  now_ += 1'000;
  // B and C are only 10 apart, but the search starts from the oldest ticket alone. Lonely has
  // waited 2 s, so its window is 100 and the nearest player is 1000 away; the younger tickets are
  // not tried as anchors.
  const json::object last = join(c);
  EXPECT_FALSE(isRankedMatch(last));
  // Checks the table itself, so a match formed without being answered to C would also be noticed.
  EXPECT_EQ(storedRecords(store_, "rankedMatches").size(), 0u);
  EXPECT_EQ(store_.rankedSession(c).at("ticket").at("status"), "queued");
}

TEST_F(Ranked, SixTicketBalance) {
  std::vector<json::object> six;
  for (int average : {1500, 1400, 1300, 1200, 1100, 1000}) {
    six.push_back({{"id", "t" + std::to_string(average)}, {"averageElo", average}});
  }
  // The expected split can be followed by hand: going down the ratings, each ticket joins the team
  // with the lower sum, and a tie goes to team A. 1500 goes to A, 1400 and 1300 to B, 1200 to A,
  // making 2700 each; 1100 then goes to A and 1000 to B. The sums end at 3800 and 3700.
  auto [teamA, teamB] = domain::balanceSoloTeamTickets(six);
  auto averages = [](const std::vector<json::object>& team) {
    std::vector<std::int64_t> out;
    for (const auto& t : team) out.push_back(t.at("averageElo").as_int64());
    return out;
  };
  EXPECT_EQ(averages(teamA), (std::vector<std::int64_t>{1500, 1200, 1100}));
  EXPECT_EQ(averages(teamB), (std::vector<std::int64_t>{1400, 1300, 1000}));
}

TEST_F(Ranked, SoloTeamQueueFormsBalancedTeamsFromTheAnchorsNearestSix) {
  // Seven close players and one far away: the six nearest the oldest form the match, split by
  // rating.
  std::vector<std::string> ids;
  // P0, at 1000, joins first and is the anchor. P3, at 3000, is far outside its window and must be
  // passed over, though it joins before four of those who are picked or take part later.
  const std::int64_t ratings[] = {1000, 1050, 1020, 3000, 1060, 1010, 1090, 1080};
  for (std::size_t i = 0; i < std::size(ratings); ++i) {
    ids.push_back(makeRankedPlayer(store_, "P" + std::to_string(i), ratings[i], "ranked_3v3_solo"));
  }
  json::object last;
  // This bound makes P6's join, the seventh, the last one. After six joins the queue holds five
  // close players and P3, one short of a match.
  for (std::size_t i = 0; i + 1 < ids.size(); ++i) {
    last = join(ids[i], "ranked_3v3_solo");
    if (i < 6) {
      EXPECT_FALSE(isRankedMatch(last)) << i;  // fewer than six within reach
    }
    // Gives the tickets distinct queue times, so P0 is clearly the oldest. Only 600 ms pass before
    // the last join, so the window stays at 100, just enough for P6, which is 90 away.
    now_ += 100;
  }
  // The seventh join (P6, 1090) gives the anchor 1000 six candidates: 1000, 1010, 1020, 1050, 1060, 1090.
  ASSERT_TRUE(isRankedMatch(last));
  // Same split as in the balance test: 1090 goes to A, 1060 and 1050 to B, 1020 to A. Both sums
  // are then 2110, so 1010 goes to A and 1000 to B. Players are listed in the order they were
  // dealt, not in the order they joined.
  EXPECT_EQ(last.at("teamA"), json::array({json::value(ids[6]), json::value(ids[2]), json::value(ids[5])}));
  EXPECT_EQ(last.at("teamB"), json::array({json::value(ids[4]), json::value(ids[1]), json::value(ids[0])}));
}

TEST_F(Ranked, JoinRefusals) {
  const auto a = makeRankedPlayer(store_, "A");
  const auto b = makeRankedPlayer(store_, "B");
  const auto novice = makePlayer(store_, "Novice");
  // No email is set, so this user has no verified account and is refused before matchmaking, even
  // in the co-op queue.
  store::NewUser guestInput;
  guestInput.displayName = "Guest";
  const auto guest = store_.createUser(guestInput);
  json::array withoutCaller{json::value(b)};
  const std::pair<std::function<void()>, std::string> cases[] = {
      {[&] {
         json::value party = withoutCaller;
         store_.joinRankedQueue(a, kDuel, &party);
       },
       "The party must include the player who joins the queue."},
      {[&] { join(a, "ranked_9v9"); }, "Invalid ranked queue."},
      {[&] {
         json::value party = json::array{json::value(a), json::value(b)};
         store_.joinRankedQueue(a, kDuel, &party);
       },
       "This ranked queue only accepts solo players."},
      {[&] {
         // Three entries, but the same player each time. Repeated ids count once, so the party has
         // one member and not the three the queue requires.
         json::value party = json::array{json::value(a), json::value(a), json::value(a)};
         store_.joinRankedQueue(a, "ranked_3v3_team", &party);
       },
       "This ranked queue requires exactly 3 players."},
      {[&] { join(guest, "hero_survival_coop"); },
       "User must verify an email or Steam account before matchmaking."},
      {[&] { join(novice); }, "Win 3 quickplay 1v1 matches."},
  };
  // None of these refusals may leave a ticket behind: the plain join(a) after the loop is not
  // wrapped in failureOf, so an existing ticket would make the test fail there.
  for (const auto& [call, message] : cases) EXPECT_EQ(failureOf(call), message);
  join(a);
  EXPECT_EQ(failureOf([&] { join(a); }), "User already has an active ranked queue ticket.");
}

TEST_F(Ranked, AcceptTimeoutRequeuesOnlyTheAcceptersWithAFreshWait) {
  const json::object found = duel();
  const std::string id(found.at("id").as_string());
  store_.acceptRankedMatch(id, alice_);
  // Accepting twice is allowed and changes nothing; the id must not be listed a second time.
  const json::object again = store_.acceptRankedMatch(id, alice_);
  EXPECT_EQ(again.at("acceptedUserIds"), json::array({json::value(alice_)}));  // once only
  EXPECT_EQ(failureOf([&] { store_.acceptRankedMatch(id, "usr_someone"); }),
            "User is not in ranked match.");

  // One millisecond before the 45 s deadline the match still waits. The next step lands exactly on
  // it, which already counts as expired.
  now_ += 44'999;
  EXPECT_EQ(store_.rankedSession(bob_).at("match").at("status"), "accepting");
  now_ += 1;
  EXPECT_TRUE(store_.rankedSession(bob_).is_null());  // housekeeping ran: bob is out
  EXPECT_EQ(status("rmatch", id), "canceled");
  EXPECT_EQ(rankedMatch(id).cancelReason, "accept_timeout");
  // Alice accepted, so she gets a queued ticket again. Its queuedAt is the moment of the time-out
  // and not her first join, so her window starts over at 100.
  const json::value session = store_.rankedSession(alice_);
  const json::object& ticket = session.at("ticket").as_object();
  EXPECT_EQ(ticket.at("status"), "queued");
  EXPECT_EQ(ticket.at("queuedAt"), json::value(store::formatTimestamp(now_)));
  EXPECT_EQ(ticket.at("userIds"), json::array({json::value(alice_)}));
  // The canceled match takes no more accepts, even from a player who had accepted in time.
  EXPECT_EQ(failureOf([&] { store_.acceptRankedMatch(id, alice_); }), "Ranked match is not accepting.");
}

TEST_F(Ranked, FactionTimeoutFillsMissingPicks) {
  const std::string id(duel().at("id").as_string());
  store_.acceptRankedMatch(id, alice_);
  now_ += 10'000;
  // The last accept starts the pick phase and replaces the deadline set at forming: it is now 130
  // s after forming, 10 s spent accepting plus 120 s, instead of 165 s.
  const json::object picking = store_.acceptRankedMatch(id, bob_);
  EXPECT_EQ(picking.at("status"), "faction_select");
  EXPECT_EQ(picking.at("factionSelectExpiresAt"), json::value(store::formatTimestamp(now_ + 120'000)));
  // Takes the last accessible faction, while the fill-in for a missing pick is the first. With
  // more than one to choose from, a kept pick can be told from a filled one.
  const std::string chosen = store_.accessibleFactionIdsForUser(alice_).back();
  json::value faction(chosen);
  store_.selectRankedFaction(id, alice_, &faction);
  json::value bogus("no-such-faction");
  EXPECT_EQ(failureOf([&] { store_.selectRankedFaction(id, alice_, &bogus); }), "Invalid faction.");
  EXPECT_EQ(failureOf([&] { store_.selectRankedFaction(id, alice_, nullptr); }), "factionId is required.");
  // Bob has not picked yet, so the match can't be launched even though everyone has accepted.
  EXPECT_EQ(failureOf([&] { store_.launchRankedMatch(id, alice_); }), "Ranked match is not launch ready.");

  now_ += 120'000;
  const json::object ready = store_.rankedSession(alice_).at("match").as_object();
  EXPECT_EQ(ready.at("status"), "launch_ready");
  // Alice's pick outlives both the refused selections above and the time-out; the fill-in touches
  // only players without a pick.
  EXPECT_EQ(ready.at("factionSelections").at(alice_), json::value(chosen));
  EXPECT_EQ(ready.at("factionSelections").at(bob_), json::value(store_.firstAccessibleFactionId(bob_)));
}

TEST_F(Ranked, LaunchIsSharedAndAnsweredAgain) {
  const std::string id(duel().at("id").as_string());
  EXPECT_EQ(failureOf([&] { store_.rankedLaunchForUser(id, alice_); }), "Ranked match has not launched yet.");
  // Alice accepts and picks before Bob has accepted, so her pick is taken while the match is still
  // accepting and must still count when it becomes ready.
  for (const auto& user : {alice_, bob_}) {
    store_.acceptRankedMatch(id, user);
    json::value faction(store_.firstAccessibleFactionId(user));
    store_.selectRankedFaction(id, user, &faction);
  }
  // Bob launches first, yet Alice remains the host below: the roles follow the teams, not the
  // caller. The second call must answer the stored launch, as a new reservation would differ in
  // its match id and tokens.
  const json::object first = store_.launchRankedMatch(id, bob_);
  const json::object second = store_.launchRankedMatch(id, alice_);
  EXPECT_EQ(first, second);
  const json::object& match = first.at("match").as_object();
  EXPECT_EQ(match.at("kind"), "ranked");
  EXPECT_EQ(match.at("mapId"), "ranked-tovek");
  EXPECT_EQ(match.at("serverEndpoint"), "127.0.0.1:7777");
  EXPECT_EQ(match.at("participants").at(0).at("userId"), json::value(alice_));  // host: team A
  EXPECT_EQ(match.at("participants").at(1).at("team"), 1);
  EXPECT_EQ(rankedMatch(id).matchId, std::string(match.at("id").as_string()));
  EXPECT_EQ(store_.matches().size(), 12u + 1u);  // practice games of both players + this one

  // A single player is answered just their own token. Bob, in team B, is the second participant,
  // hence index 1; Alice's session below carries index 0.
  const json::object own = store_.rankedLaunchForUser(id, bob_);
  EXPECT_EQ(own.at("launchToken"), first.at("launchTokens").at(1));
  const json::value session = store_.rankedSession(alice_);
  EXPECT_EQ(session.at("launch").at("launchToken"), first.at("launchTokens").at(0));
}

TEST_F(Ranked, EveryAnswerIsTheRankedMatchAsStored) {
  // Forming, accepting, picking factions, launching and the session answer the record as it is
  // then stored, member for member in the same order; so does the view of a canceled match.
  // Launching again answers the stored launch as the first launch did.
  const json::object formed = duel();
  const std::string id(formed.at("id").as_string());
  // Reads the record again on each call, so an answer is compared with what is stored at that
  // moment and not with an earlier copy.
  auto stored = [&] { return rankedMatch(id).text(); };
  // Compares serialized text on purpose: equality of Boost.JSON objects ignores member order and
  // would miss a reordered answer.
  auto same = [&](const json::value& answer) { EXPECT_EQ(json::serialize(answer), stored()); };
  same(formed);
  for (const auto& user : {alice_, bob_}) {
    same(store_.acceptRankedMatch(id, user));
    same(store_.rankedSession(user).at("match"));
  }
  for (const auto& user : {alice_, bob_}) {
    json::value faction(store_.firstAccessibleFactionId(user));
    same(store_.selectRankedFaction(id, user, &faction));
  }
  const json::object launch = store_.launchRankedMatch(id, alice_);
  same(store_.rankedSession(bob_).at("match"));
  const auto& storedLaunch = *store_.ranked().findLaunch(id);
  // The stored launch must have the exact text of the first answer, since the later call by the
  // other player is served from it.
  EXPECT_EQ(json::serialize(launch), storedLaunch.text());
  EXPECT_EQ(json::serialize(store_.launchRankedMatch(id, bob_)), storedLaunch.text());
  EXPECT_NE(stored().find(R"("factionSelectExpiresAt":)"), std::string::npos);
  // The first and last position agree, so launching has not written the member twice into the
  // record's text.
  EXPECT_EQ(stored().rfind(R"("matchId":)"), stored().find(R"("matchId":)"));

  const auto carol = makeRankedPlayer(store_, "Carol");
  const auto dave = makeRankedPlayer(store_, "Dave");
  join(carol);
  const std::string timedOut(join(dave).at("id").as_string());
  now_ += 45'000;
  // Runs the housekeeping directly, without a call on behalf of either player. At exactly 45 s
  // with no accept, the match is canceled.
  store_.cleanupRankedQueues();
  EXPECT_EQ(rankedMatch(timedOut).status, "canceled");
  EXPECT_EQ(json::serialize(store::records::rankedMatchView(rankedMatch(timedOut))),
            rankedMatch(timedOut).text());
}

TEST_F(Ranked, RestoredRankedMatchesKeepTheirStoredText) {
  // A record completed by the restore normaliser and one holding a member this code does not
  // know are written back as they were restored; changing one keeps its order.
  const std::string old = R"({"id":"rmatch_old","queueId":"ranked_1v1_solo","teamA":["usr_a"],)"
                          R"("teamB":["usr_b"],"status":"canceled","note":{"x":[1,2.5E0]}})";
  // Holds every member the restore would otherwise fill in, and one more. Its deadlines lie well
  // after now_, so housekeeping does not cancel it during the test.
  const std::string full =
      R"({"id":"rmatch_full","status":"accepting","queueId":"ranked_1v1_solo","teamA":["usr_c"],)"
      R"("teamB":["usr_d"],"acceptedUserIds":[],"factionSelections":{},)"
      R"("createdAt":"2030-01-01T00:00:00.000Z","acceptExpiresAt":"2030-01-01T00:00:45.000Z",)"
      R"("factionSelectExpiresAt":"2030-01-01T00:02:45.000Z","extra":true})";
  // A table is restored from a list of pairs, each made of a key and its record; the snapshot
  // below has the same shape.
  store_.restore(json::object{{"rankedMatches", json::array{json::array{"rmatch_old", json::parse(old)},
                                                             json::array{"rmatch_full", json::parse(full)}}}});
  const std::string at = store::formatTimestamp(now_);
  // Missing members are added at the end and the existing ones stay untouched, so the expected
  // text is the old one without its closing brace plus the additions. Times count from the
  // restore: 45 s to accept, 165 s to pick. The note survives as text because Boost.JSON writes
  // the number 2.5 as 2.5E0.
  EXPECT_EQ(rankedMatch("rmatch_old").text(),
            old.substr(0, old.size() - 1) + R"(,"createdAt":")" + at +
                R"(","acceptExpiresAt":")" + store::formatTimestamp(now_ + 45'000) +
                R"(","factionSelectExpiresAt":")" + store::formatTimestamp(now_ + 165'000) +
                R"(","factionSelections":{},"acceptedUserIds":[]})");
  EXPECT_EQ(rankedMatch("rmatch_full").text(), full);
  // The first index picks the second restored match, the second index the record half of its pair.
  EXPECT_EQ(json::serialize(store_.snapshot().at("rankedMatches").at(1).at(1)), full);
  // Presence comes from the restored match alone: usr_c has no ticket here, and a match in
  // accepting counts as queued.
  EXPECT_EQ(store_.presenceForUser("usr_c"), "queued");
  // Changes one member in place. The text must differ in that value only, and presence must follow
  // the new status.
  store_.ranked().editMatch("rmatch_full")->status =
      "canceled";
  std::string canceled = full;
  canceled.replace(canceled.find("accepting"), 9, "canceled");
  EXPECT_EQ(rankedMatch("rmatch_full").text(), canceled);
  EXPECT_EQ(store_.presenceForUser("usr_c"), "online");
}

TEST_F(Ranked, LaunchedMatchEndsWithItsReportOrWhenItsTokensExpire) {
  auto launched = [&] {
    const std::string id(duel().at("id").as_string());
    for (const auto& user : {alice_, bob_}) {
      store_.acceptRankedMatch(id, user);
      json::value faction(store_.firstAccessibleFactionId(user));
      store_.selectRankedFaction(id, user, &faction);
    }
    return store_.launchRankedMatch(id, alice_);
  };
  const json::object launch = launched();
  const std::string matchId(launch.at("match").at("id").as_string());
  // Launching does not free the players. Until a report arrives or the tokens expire, a new join
  // is refused and presence stays queued.
  EXPECT_EQ(failureOf([&] { join(alice_); }), "User already has an active ranked match.");
  EXPECT_EQ(store_.presenceForUser(bob_), "queued");

  json::object report{{"schemaVersion", 1}, {"matchId", matchId}, {"winnerTeam", 0},
                      {"players", json::array{json::object{{"userId", alice_}, {"team", 0}},
                                              json::object{{"userId", bob_}, {"team", 1}}}},
                      {"rounds", json::array()}};
  // The report is handed in with the host's launch token, which names the same match id as the
  // report itself.
  store_.submitMatchReport(matchId, launch.at("launchTokens").at(0).at("token").as_string(), report);
  EXPECT_TRUE(store_.rankedSession(alice_).is_null());
  EXPECT_EQ(store_.presenceForUser(bob_), "online");
  // Alice's join answers a ticket, which shows that the reported match no longer holds her. Bob's
  // then forms a new match with her.
  EXPECT_FALSE(isRankedMatch(join(alice_)));
  EXPECT_TRUE(isRankedMatch(join(bob_)));  // and they are paired again

  // Never reported: the players are free once the launch tokens have expired.
  const std::string second(store_.rankedSession(alice_).at("match").at("id").as_string());
  for (const auto& user : {alice_, bob_}) {
    store_.acceptRankedMatch(second, user);
    json::value faction(store_.firstAccessibleFactionId(user));
    store_.selectRankedFaction(second, user, &faction);
  }
  const json::object unreported = store_.launchRankedMatch(second, bob_);
  // Read from the token instead of calculated, so the test follows the store's own lifetime for
  // tokens.
  const auto expires = store::parseTimestamp(unreported.at("launchTokens").at(0).at("expiresAt").as_string());
  // One millisecond before expiry the match still holds its players; at the exact expiry time it
  // releases them.
  now_ = *expires - 1;
  EXPECT_EQ(failureOf([&] { join(bob_); }), "User already has an active ranked match.");
  now_ = *expires;
  EXPECT_TRUE(store_.rankedSession(bob_).is_null());
  // Bob's join succeeds but answers a ticket, as nobody else is queued.
  EXPECT_FALSE(isRankedMatch(join(bob_)));
}

TEST_F(Ranked, TicketsAreAnsweredAsStoredInTheOrderTheirMembersAreMade) {
  // Joining answers the ticket as it is stored, its members in the order joining makes them; a
  // cancel and forming add theirs after them. A ticket stored in an order of its own, with a
  // member this code does not know, keeps both when it is canceled, and the session answers it
  // completed as the restore would complete it.
  auto stored = [&](const std::string& id) {
    return store::Table<store::records::Ticket>(storedRecords(store_, "tickets")).find(id)->text();
  };
  // Writes out the expected ticket by hand, since the test is about member order. createdAt and
  // queuedAt are equal on a fresh ticket, and the average of a lone player is their own rating,
  // 1234.
  auto made = [](const std::string& id, const std::string& user, const std::string& at) {
    return R"({"id":")" + id + R"(","queueId":"ranked_1v1_solo","userIds":[")" + user +
           R"("],"status":"queued","createdAt":")" + at + R"(","queuedAt":")" + at +
           R"(","averageElo":1234})";
  };
  auto changed = [](std::string text, const std::string& status, const std::string& tail) {
    // The quotes belong to the search: without them it could stop inside "queuedAt". The eight
    // characters replaced are the word and both quotes; the tail then goes in before the closing
    // brace.
    text.replace(text.find(R"("queued")"), 8, '"' + status + '"');
    return text.insert(text.size() - 1, tail);
  };
  const auto a = makeRankedPlayer(store_, "A", 1234);
  const json::object joined = join(a);
  const std::string first(joined.at("id").as_string());
  const std::string joinedAt = store::formatTimestamp(now_);
  EXPECT_EQ(json::serialize(joined), made(first, a, joinedAt));
  EXPECT_EQ(stored(first), made(first, a, joinedAt));
  EXPECT_EQ(json::serialize(store_.rankedSession(a).at("ticket")), made(first, a, joinedAt));
  now_ += 1'000;
  store_.leaveRankedQueue(a);
  EXPECT_EQ(stored(first), changed(made(first, a, joinedAt), "canceled",
                                   R"(,"updatedAt":")" + store::formatTimestamp(now_) + '"'));

  const auto b = makeRankedPlayer(store_, "B", 1234);
  const std::string second(join(a).at("id").as_string());
  const json::object formed = join(b);
  ASSERT_TRUE(isRankedMatch(formed));
  // Bob's join answered the ranked match and not his ticket, so the ticket's id is taken from the
  // last entry of the table, the one added most recently.
  const std::string third = std::prev(storedRecords(store_, "tickets").end())->key;
  // The clock has not moved since both joins, so one timestamp serves for creation, queueing and
  // matching.
  const std::string againAt = store::formatTimestamp(now_);
  for (const auto& [ticket, user] : {std::pair{second, a}, std::pair{third, b}}) {
    EXPECT_EQ(stored(ticket), changed(made(ticket, user, againAt), "matched",
                                      R"(,"matchedRankedMatchId":")" +
                                          std::string(formed.at("id").as_string()) +
                                          R"(","updatedAt":")" + againAt + '"'));
  }

  // Parsing and serializing once brings the text into Boost.JSON's own form, above all the number
  // 1000.4. Later comparisons then show changes made by the store and not differences in notation.
  const std::string old = json::serialize(json::parse(
      R"({"note":[1,"x"],"status":"queued","queuedAt":"2027-01-15T07:00:00.000Z","id":"ticket_old",)"
      R"("userIds":["usr_old"],"queueId":"ranked_1v1_solo","averageElo":1000.4,)"
      R"("createdAt":"2027-01-15T07:00:00.000Z"})"));
  // Written straight into the table, bypassing the join. No account exists for usr_old, so the
  // session and the leave below have just the ticket to go by.
  storedRecords(store_, "tickets").put("ticket_old", json::parse(old));
  std::string completed = old;
  const std::string average = json::serialize(json::value(1000.4));
  completed.replace(completed.find(average), average.size(), "1000");
  // The session answers a completed copy in which the average 1000.4 has become 1000. The next
  // check shows that the stored ticket keeps its own value.
  EXPECT_EQ(json::serialize(store_.rankedSession("usr_old").at("ticket")), completed);
  EXPECT_EQ(stored("ticket_old"), old);
  now_ += 1'000;
  store_.leaveRankedQueue("usr_old");
  // Built by hand because this ticket's members stand in a different order: the status changes in
  // place, updatedAt goes to the end, and the unrounded average and the note stay.
  std::string left = old;
  left.replace(left.find(R"("queued")"), 8, R"("canceled")");
  left.insert(left.size() - 1, R"(,"updatedAt":")" + store::formatTimestamp(now_) + '"');
  EXPECT_EQ(stored("ticket_old"), left);
}

TEST_F(Ranked, LeaveCancelsQueuedTicketsOnly) {
  const auto a = makeRankedPlayer(store_, "A");
  const std::string ticket(join(a).at("id").as_string());
  EXPECT_EQ(store_.leaveRankedQueue(a), (json::object{{"ok", true}}));
  EXPECT_EQ(status("ticket", ticket), "canceled");
  // A canceled ticket remains in the table, as the status above shows, but no longer counts as a
  // session.
  EXPECT_TRUE(store_.rankedSession(a).is_null());
}

}  // namespace
