// The views written as JSON text: the writer against boost::json::serialize over edge values, and
// the profile, progression and ladder texts against the answers built as values the way the
// service built them before (kept here as the reference), byte for byte, over a store that goes
// through reads, edits, a turning UTC day and undone units of work. Twin stores restored from
// one snapshot take the same steps: one answers through the text views (and keeps their texts),
// the other through the reference builders; their answers and their whole states must agree.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include <boost/json.hpp>

#include "domain/catalogue.h"
#include "domain/progression_records.h"
#include "domain/progression_tables.h"
#include "domain/ratings.h"
#include "play_test_support.h"
#include "support/stored_records.h"
#include "store/json_writer.h"
#include "store/records/economy.h"
#include "store/undo_log.h"
#include "support/stored_records.h"

using namespace tovek;
using namespace tovek::testing;
namespace json = boost::json;

namespace {

// --- the writer -----------------------------------------------------------------------------

std::string allBytesBelow128() {
  // Covers the control characters, the quote, the backslash and DEL in one string. The NUL at the
  // front is why it is built with push_back: a string made from a plain literal would stop there.
  std::string s;
  for (int c = 0; c < 128; ++c) s.push_back(static_cast<char>(c));
  return s;
}

TEST(JsonWriterText, ValuesAreWrittenAsSerializeWritesThem) {
  const double inf = std::numeric_limits<double>::infinity();
  std::vector<json::value> cases = {nullptr, true, false, 0, -1, 1};
  // The two ends of the signed range. The minimum has no positive counterpart in the same type, so
  // a writer that negates before printing digits would overflow on it.
  for (std::int64_t n : {std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()}) {
    cases.emplace_back(n);
  }
  // 9223372036854775808 is one past the signed maximum, so these values exist only as unsigned
  // numbers and would come out negative if written through a signed path.
  for (std::uint64_t n : {std::numeric_limits<std::uint64_t>::max(), std::uint64_t{9223372036854775808ULL}}) {
    cases.emplace_back(n);
  }
  // Edge values for the double format: a signed zero, the smallest denormal (5e-324) and smallest
  // normal double, and 9007199254740993, which a double cannot hold and which is already rounded
  // to 9007199254740992 here. Infinities and NaN have no JSON form, so the only demand is to write
  // what serialize writes.
  for (double d : {0.0, -0.0, 0.1, 1.0, -1.5, 1e300, 5e-324, 2.2250738585072014e-308,
                   9007199254740993.0, 123456789.125, 1e21, 1e-7, inf, -inf, std::nan("")}) {
    cases.emplace_back(d);
  }
  // The last entry is given its length of 12, because without it the string would end at the
  // embedded NUL after "nul ".
  for (const std::string& text :
       {std::string(), std::string("plain"), std::string("quote \" backslash \\ slash /"),
        allBytesBelow128(), std::string("\x7f"),
        std::string("caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xb2"),  // two-, three- and four-byte UTF-8
        std::string("\xff\xfe broken \xc3"),  // not UTF-8: the bytes are kept as they are
        std::string("nul \0 inside", 12)}) {
    cases.emplace_back(text);
    cases.emplace_back(json::object{{text, text}});  // keys are escaped as strings are
  }
  cases.emplace_back(json::array{});
  cases.emplace_back(json::object{});
  cases.emplace_back(json::array{1, "two", json::array{json::object{}}, nullptr, 2.5});
  // The members stand in the order b, a, empty key. A boost object keeps insertion order, so a
  // writer that sorted keys would fail here, as would one that treated an empty key as no key.
  cases.emplace_back(
      json::object{{"b", 1}, {"a", json::object{{"\n", json::array{true}}}}, {"", -0.0}});
  for (const json::value& v : cases) {
    EXPECT_EQ(store::jsonText(v), json::serialize(v)) << json::serialize(v);
  }
}

TEST(JsonWriterText, WriterCallsPlaceEveryComma) {
  std::string out;
  // The writer appends to the string it was given, so out holds the whole text only once the
  // outermost endObject has been called.
  store::JsonWriter w(out);
  w.beginObject();
  w.key("list");
  w.beginArray();
  // The signed, unsigned and double forms are each called with an explicit type.
  // 18446744073709551615 is the unsigned maximum and would read as -1 if it were taken as signed.
  w.number(std::int64_t{-7});
  w.number(std::uint64_t{18446744073709551615ULL});
  w.number(0.25);
  w.string("tab\there");
  w.boolean(false);
  w.null();
  w.beginObject();
  w.endObject();
  // The argument is finished JSON and goes in unquoted: the expected element is the array [1,2],
  // not a string. It still counts as one element, with a comma before and after it.
  w.text("[1,2]");
  w.value(json::object{{"k", "v"}});
  w.endArray();
  w.key("empty");
  w.beginArray();
  w.endArray();
  w.key("parts");
  // One value put together by hand from raw pieces around a written number. No comma may come
  // between the colon and the 1, and wroteValue closes the value so that the next key, "last", is
  // set off by a comma.
  w.piece("{\"a\":");
  w.number(1);
  w.piece("}");
  w.wroteValue();
  w.key("last");
  w.string("\xe2\x80\xa8");
  w.endObject();
  // The order of members follows the order of the key calls above, since the comparison is on the
  // text and not on equal objects.
  const json::value expected = json::object{
      {"list", json::array{-7, 18446744073709551615ULL, 0.25, "tab\there", false, nullptr,
                           json::object{}, json::array{1, 2}, json::object{{"k", "v"}}}},
      {"empty", json::array{}},
      {"parts", json::object{{"a", 1}}},
      {"last", "\xe2\x80\xa8"}};
  EXPECT_EQ(out, json::serialize(expected));
}

// --- the reference builders (the answers as the service built them as values) ----------------

json::object referenceProgression(store::TovekStore& s, std::string_view userId) {
  // The store may write normalised records back while it is being read, so these calls matter for
  // the state comparison as well as for the answer. Dropping a read here could leave the reference
  // twin with a record the other twin has already rewritten.
  json::object wallet = store::records::toJsonObject(s.economy().wallet(userId));
  const auto owned = s.economy().ownedFactionIds(userId);
  const auto accessible = s.accessibleFactionIdsForUser(userId);
  json::object unlocks = s.progressionUnlocksForUser(userId);
  // One unlocked ranked queue is enough: the loop ORs the flags, and with no queues at all the
  // result stays false.
  bool rankedEligible = false;
  for (const auto& [queue, status] : unlocks.at("ranked").as_object()) {
    rankedEligible |= status.as_object().at("unlocked").as_bool();
  }
  // Entry i is paired with definition i below, which relies on the progress array having one entry
  // per definition, in definition order. The index access does not check its bounds, so a shorter
  // array would be undefined behaviour and not a failed test.
  const json::array questEntries = s.progression().questProgress(userId).toJson().as_array();
  json::array quests;
  const auto& questDefs = domain::questDefinitions();
  for (std::size_t i = 0; i < questDefs.size(); ++i) {
    json::object q = questDefs[i].toJson();
    // Assigned after toJson, so a new member lands behind the definition's own members. The
    // achievements below follow the same pattern, and the position counts because the texts are
    // compared byte for byte.
    q["progress"] = questEntries[i];
    quests.emplace_back(std::move(q));
  }
  const json::array achievementEntries =
      s.progression().achievementProgress(userId).toJson().as_array();
  json::array achievements;
  const auto& achievementDefs = domain::achievementDefinitions();
  for (std::size_t i = 0; i < achievementDefs.size(); ++i) {
    json::object a = achievementDefs[i].toJson();
    a["progress"] = achievementEntries[i];
    achievements.emplace_back(std::move(a));
  }
  json::array ownedJson;
  for (const auto& f : owned) ownedJson.emplace_back(f);
  json::array rotationJson;
  for (const auto& f : s.economy().freeRotationFactionIds()) rotationJson.emplace_back(f);
  // The order of this list is the order of the expected text, so moving an entry changes the
  // answer. A braced list is evaluated from left to right, which makes dailyReward the last read
  // of the store.
  return {{"wallet", std::move(wallet)},
          {"ownedFactionIds", std::move(ownedJson)},
          {"baseGameFactionIds", json::array()},
          {"freeRotationFactionIds", std::move(rotationJson)},
          {"rankedRequiredFactionAccess", domain::kRankedRequiredFactionAccess},
          {"rankedEligible", rankedEligible},
          {"accessibleFactionCount", static_cast<std::int64_t>(accessible.size())},
          {"unlocks", std::move(unlocks)},
          {"quests", std::move(quests)},
          {"achievements", std::move(achievements)},
          {"dailyReward", store::records::toJsonObject(s.progression().dailyReward(userId))}};
}

json::object referenceProfile(store::TovekStore& s, std::string_view userId) {
  // Assigning to an existing key keeps its position, while a new key goes to the end. A user
  // record that already has "status" therefore shows it in its old place, and the text views have
  // to reproduce that.
  json::object out = store::userAnswer(s.accounts().require(userId));
  out["status"] = s.presenceForUser(userId);
  json::array ratings;
  for (std::string_view queueId : domain::rankedQueueIds) ratings.push_back(s.ranked().ratingView(userId, queueId));
  out["ratings"] = std::move(ratings);
  json::array recent = s.matches().recentMatchesForUser(userId);
  json::object onboarding = s.accounts().onboardingForUser(userId);
  // Worked out while both values are still whole, since the next lines move them away. The right
  // side of the assignment runs first, so the function sees the stored member, if there is one,
  // before it is overwritten.
  onboarding["tutorialRecommended"] = store::TovekStore::tutorialRecommended(onboarding, recent);
  out["recentMatches"] = std::move(recent);
  out["onboarding"] = std::move(onboarding);
  out["progression"] = referenceProgression(s, userId);
  return out;
}

// The rows of a ladder answer for the users in `order`, as the service built them.
json::array referenceLadderRows(const store::TovekStore& s, std::string_view queueId, bool adjusted,
                                const std::vector<std::string>& order) {
  json::array out;
  for (std::size_t i = 0; i < order.size(); ++i) {
    const std::string& userId = order[i];
    const auto* typed = s.accounts().find(userId);
    // This copy lives for the whole loop turn because user, and later avatar, point into it. For
    // an id with no account both it and the pointer are null, and the row is built with an empty
    // name.
    const json::value stored = typed ? typed->toJson() : json::value();
    const json::value* user = typed ? &stored : nullptr;
    const json::object rating = s.ranked().ratingView(userId, queueId);
    std::string name;
    if (user && user->is_object()) {
      if (const auto* n = user->get_object().if_contains("displayName"); n && n->is_string()) {
        name = std::string(n->get_string());
      }
    }
    json::object e{{"userId", userId}, {"displayName", name}};
    // A missing or null avatar leaves the member out of the row altogether, unlike displayName,
    // which is present even when empty.
    const json::value* avatar =
        user && user->is_object() ? user->get_object().if_contains("avatarUrl") : nullptr;
    if (avatar && !avatar->is_null()) e["avatarUrl"] = *avatar;
    for (const char* key : {"queueId", "seasonId", "visibleTier", "elo", "adjustedElo"}) {
      e[key] = rating.at(key);
    }
    // Repeats whichever rating the ladder is asked for, so the plain and the adjusted ladder give
    // different rows for a user whose two values differ, even at the same rank.
    e["ladderElo"] = rating.at(adjusted ? "adjustedElo" : "elo");
    for (const char* key : {"wins", "losses", "gamesPlayed"}) e[key] = rating.at(key);
    // The rank is the position plus one, so users with equal ratings get successive ranks and not
    // a shared one.
    e["rank"] = static_cast<std::int64_t>(i + 1);
    out.emplace_back(std::move(e));
  }
  return out;
}

// Where two texts first differ, with a little of each around it (the texts are long).
std::string difference(const std::string& got, const std::string& expected) {
  std::size_t at = 0;
  while (at < got.size() && at < expected.size() && got[at] == expected[at]) ++at;
  // Starts up to 60 bytes before the difference: at 100 the excerpt covers bytes 40 to 199, at 30
  // it starts at 0. If one text is a prefix of the other, at is the shorter length, so from never
  // passes either end and substr cannot throw.
  const std::size_t from = at < 60 ? 0 : at - 60;
  return "first difference at byte " + std::to_string(at) + "\n  got:      ..." +
         got.substr(from, 160) + "\n  expected: ..." + expected.substr(from, 160);
}

// --- the twin stores ------------------------------------------------------------------------

class ViewTexts : public ::testing::Test {
 protected:
  using Step = std::function<void(store::TovekStore&)>;

  ViewTexts()
      : source_(options()), views_(options()), reference_(options()) {}

  store::StoreOptions options() {
    // The clock captures the fixture and reads now_ on each call, so one change of now_ moves the
    // time in all the stores at once, including the fresh one made in expectSame.
    return store::StoreOptions{false, [this] { return now_; }, kTestLaunchSecret};
  }

  // Copies the source's state into both twins.
  void twin() {
    // A single snapshot serves both, so the twins start from the same state. Later changes to
    // source_ do not reach them.
    const json::value snapshot = source_.snapshot();
    views_.restore(snapshot);
    reference_.restore(snapshot);
  }
  // The same change on both twins.
  void both(const Step& step) {
    // The step runs once per store, so it must work only through the store it is given and produce
    // the same records both times. Anything random or counted across the two runs would make the
    // twins differ.
    step(views_);
    step(reference_);
  }
  // The same change in a unit of work that is then undone, on both twins; the text views are
  // read inside the unit first, so that texts of the undone state are kept.
  void undone(const Step& step, const std::vector<std::string>& readers) {
    for (store::TovekStore* s : {&views_, &reference_}) {
      // Each store gets its own log, which has to exist before the unit begins and outlive its
      // end, because the rollback comes after endUnit.
      store::UndoLog undo;
      s->beginUnit(undo);
      step(*s);
      // Only the twin that keeps texts is read here. Both twins still take the step and the
      // rollback, so their states stay comparable.
      if (s == &views_) {
        for (const std::string& user : readers) views_.profileText(user);
        for (std::string_view queue : domain::rankedQueueIds) views_.ranked().ladderText(queue, false, "5");
      }
      s->endUnit();
      undo.rollback();
    }
  }

  // Every profile, the progression and the ladders, read twice from the views (the second read
  // answers from kept texts), equal to the reference; then both whole states equal.
  void expectSame(const std::vector<std::string>& users, const std::string& where) {
    // An empty list of users skips the profiles and still compares the ladders and the states. A
    // failed ASSERT leaves only this function, so the calling test goes on to its next step.
    for (const std::string& user : users) {
      for (int read = 0; read < 2; ++read) {
        const std::string text = views_.profileText(user);
        const std::string progression = views_.progressionText(user);
        const json::object expected = referenceProfile(reference_, user);
        const std::string expectedText = json::serialize(expected);
        // Compared with == inside ASSERT_TRUE so that a failure prints the short excerpt from
        // difference and not two whole texts.
        ASSERT_TRUE(text == expectedText)
            << where << ", user " << user << ", read " << read << ": "
            << difference(text, expectedText);
        const std::string expectedProgression = json::serialize(expected.at("progression"));
        ASSERT_TRUE(progression == expectedProgression)
            << where << ", user " << user << ", read " << read << ": "
            << difference(progression, expectedProgression);
      }
    }
    // A fresh store of the same state orders the ladders without any kept text.
    store::TovekStore fresh(options());
    // Made anew on each call, from the reference state as it is now. It supplies only the order of
    // user ids; the contents of the rows come from reference_ through referenceLadderRows.
    fresh.restore(reference_.snapshot());
    for (std::string_view queue : domain::rankedQueueIds) {
      for (bool adjusted : {false, true}) {
        // No limit, a limit below the number of users in these tests, and one that is not a
        // number. The same limit goes to both sides, so the test asks for agreement and does not
        // fix what "abc" means.
        for (const std::optional<std::string>& limit :
             {std::optional<std::string>(), std::optional<std::string>("3"),
              std::optional<std::string>("abc")}) {
          std::vector<std::string> order;
          for (const json::value& row : fresh.ranked().ladder(queue, adjusted, limit)) {
            order.emplace_back(row.at("userId").as_string());
          }
          const std::string expected =
              json::serialize(referenceLadderRows(reference_, queue, adjusted, order));
          for (int read = 0; read < 2; ++read) {
            const std::string text = views_.ranked().ladderText(queue, adjusted, limit);
            ASSERT_TRUE(text == expected)
                << difference(text, expected) << "\n"
                << where << ", " << queue << (adjusted ? " adjusted" : "") << " limit "
                << limit.value_or("(none)") << ", read " << read;
          }
        }
      }
    }
    // Taken after all the reads, so a record that one way of reading normalises and writes back,
    // and the other does not, shows up here even when the answers agree.
    const std::string state = json::serialize(views_.snapshot());
    const std::string expectedState = json::serialize(reference_.snapshot());
    ASSERT_TRUE(state == expectedState) << where << ": " << difference(state, expectedState);
  }

  // Must stay declared before the stores: members are initialised in this order, and the stores
  // hold a clock that reads it.
  std::int64_t now_ = kPlayStart;
  store::TovekStore source_;
  store::TovekStore views_;
  store::TovekStore reference_;
};

json::object match(const std::string& id, const std::string& kind, const std::string& status,
                   json::array participants, const std::string& at) {
  // The same time serves as creation and completion, also for a match stored as running, and team
  // 0 is the winner throughout.
  return {{"id", id},        {"kind", kind},          {"status", status},
          {"mapId", "forest-basin"}, {"createdAt", at}, {"completedAt", at},
          {"participants", std::move(participants)}, {"winnerTeam", 0}};
}

json::object seat(const std::string& userId, int team, const std::string& faction) {
  return {{"userId", userId}, {"team", team}, {"factionId", faction}};
}

TEST_F(ViewTexts, ProfileProgressionAndLadderTextsMatchTheValueBuiltAnswers) {
  // Varied users: fresh ones, one with quickplay unlocked and matches, one with odd stored
  // records (ratings with fractions and extra members, members the profile adds, text needing
  // escapes), one with progress and completed quests, one in a forming lobby.
  const std::string fresh = makePlayer(source_, "Fresh Player");
  const std::string veteran = makePlayer(source_, "Veteran");
  // A quote, a newline, a two-byte character and a control byte in one name, so escaping is tested
  // in profiles and ladder rows as well as in the writer.
  const std::string odd = makePlayer(source_, "odd \"name\"\n\xc3\xa9\x01");
  const std::string quester = makePlayer(source_, "quester");
  const std::string lobbyist = makePlayer(source_, "Lobbyist");
  std::vector<std::string> users = {fresh, veteran, odd, quester, lobbyist};
  // The fillers take indices 5 to 10 of users, so users[6] below is "Filler 1" and users[7] is
  // "Filler 2".
  for (int i = 0; i < 6; ++i) users.push_back(makePlayer(source_, "Filler " + std::to_string(i)));

  unlockQuickplay(source_, veteran);
  // The clock stands still during the loop, so all twelve matches carry the same time and their
  // order among the recent matches cannot come from the time alone.
  for (int i = 0; i < 12; ++i) {
    const std::string id = "match_custom_" + std::to_string(i);
    storedRecords(source_, "matches")
        .put(id, match(id, "custom", "completed",
                       json::array{seat(veteran, 0, "tidescale"), seat(odd, 1, "undead")},
                       source_.now()));
  }
  source_.economy().grantFactionEntitlement(veteran, "orcs", "admin_grant", std::nullopt);
  source_.economy().grantCurrency(veteran, 1234, "earned");

  json::object rating = domain::defaultRating("ranked_1v1_solo");
  rating["elo"] = 1450.5;
  rating["adjustedElo"] = 1499.49;
  rating["wins"] = 7;
  rating["losses"] = 2.7;
  rating["note"] = "kept \xe2\x9c\x93";
  json::object team = domain::defaultRating("ranked_3v3_team");
  team["visibleTier"] = "Unranked";
  team["gamesPlayed"] = 40;
  source_.ranked().putRatings(odd, json::array{rating, team, json::object{{"queueId", "gone"}}});
  // At 1450 the veteran is half a point behind the 1450.5 stored for odd, so any difference in how
  // fractions are treated can change the order of the two.
  json::object vet = domain::defaultRating("ranked_1v1_solo");
  vet["elo"] = 1450;
  vet["adjustedElo"] = 1300;
  source_.ranked().putRatings(veteran, json::array{vet});
  {
    json::object user = userRecord(source_, odd);
    user["avatarUrl"] = "https://cdn.example.org/a\\b.png";
    user["status"] = "set by hand";          // replaced in place by the presence
    user["ratings"] = "also replaced";        // replaced in place by the ratings
    storedRecords(source_, "users").put(odd, std::move(user));
  }
  // The stored tutorialRecommended is a string, which referenceProfile replaces with the computed
  // value; the other members are there to see whether they are carried along.
  storedRecords(source_, "userOnboarding")
      .put(odd, json::object{{"tutorialRecommended", "old"},
                             {"tutorialDismissed", true},
                             {"extra", json::array{1, 2}}});

  json::array quests = source_.progression().questProgress(quester).toJson().as_array();
  quests[0].as_object()["progress"] = 1;
  quests[1].as_object()["progress"] = 5;  // past its target of 1: completes on normalising
  quests[4].as_object()["completed"] = true;
  quests[4].as_object()["rewardedAt"] = source_.now();
  // Holds a repeat that differs only in its spaces, a number and an empty string, so both ways of
  // reading have to clean the list, or leave it, alike.
  quests[11].as_object()["uniqueKeys"] = json::array{"orcs", " orcs ", "undead", 3, ""};
  storedRecords(source_, "userQuestProgress").put(quester, quests);
  json::array achievements =
      source_.progression().achievementProgress(quester).toJson().as_array();
  achievements[0].as_object()["progress"] = 999999;
  achievements[2].as_object()["uniqueKeys"] = json::array{"a", "b", "a"};
  storedRecords(source_, "userAchievementProgress").put(quester, achievements);
  // Claimed on the source before the twins are made, so both inherit one and the same claim.
  source_.claimDailyReward(quester);

  storedRecords(source_, "lobbies").put("lobby_1", json::object{{"id", "lobby_1"}, {"status", "forming"},
                                              {"members", json::array{json::object{{"userId", lobbyist}}}}});
  twin();

  // Records the store normalises on read, stored unnormalised in both twins: the first reads
  // write them back.
  both([&](store::TovekStore& s) {
    // A wallet with a single fractional member, a daily reward whose streak is text and whose
    // period is a number, and two records removed outright: each read has to cope with wrong types
    // and with absence.
    storedRecords(s, "userWallets").put(fresh, json::object{{"softCurrency", 12.75}});
    storedRecords(s, "userDailyRewards").put(fresh, json::object{{"streak", "3"}, {"lastClaimedPeriodId", 7}});
    storedRecords(s, "userQuestProgress").erase(fresh);
    storedRecords(s, "userOnboarding").erase(veteran);
  });
  expectSame(users, "first reads");
  // Nothing changes in between, so this pass starts from the records the first one may have
  // written back.
  expectSame(users, "reads again");

  // Only the clock moves; no record is touched by the test, so a kept text that depends on the
  // time has to notice this by itself.
  now_ += 60'000;
  expectSame(users, "a minute later");

  // Across the UTC day: daily quests start again, the daily reward can be claimed again and the
  // free rotation moves on.
  now_ = (now_ / domain::kMillisPerDay + 1) * domain::kMillisPerDay + 5;
  // The integer division drops the time of day, so the clock lands 5 ms after the next midnight.
  // For example, 100,000,000 ms is day 1, and the result is 2 * 86,400,000 + 5 = 172,800,005.
  expectSame(users, "the next UTC day");

  both([&](store::TovekStore& s) {
    s.claimDailyReward(fresh);
    s.economy().grantCurrency(quester, 50, "purchased");
    // Stored directly with a fixed id, so the record is the same in both twins.
    storedRecords(s, "userEntitlements").put(quester, json::array{json::object{{"id", "ent_fixed"},
                                                             {"userId", quester},
                                                             {"contentType", "faction"},
                                                             {"contentId", "plague-court"},
                                                             {"source", "admin_grant"},
                                                             {"createdAt", s.now()}}});
    storedRecords(s, "userFactionPurchases").put(veteran, json::array{"undead"});
  });
  expectSame(users, "after a claim, a payment and an entitlement");

  both([&](store::TovekStore& s) {
    // Read from the store in hand and not captured from outside, so each twin edits its own
    // current entries.
    json::array q = s.progression().questProgress(fresh).toJson().as_array();
    q[2].as_object()["progress"] = 24;
    storedRecords(s, "userQuestProgress").put(fresh, q);
    json::array a = s.progression().achievementProgress(fresh).toJson().as_array();
    a[5].as_object()["completed"] = true;
    storedRecords(s, "userAchievementProgress").put(fresh, a);
    json::object r = domain::defaultRating("ranked_1v1_solo");
    r["elo"] = 2000;
    r["wins"] = 30;
    s.ranked().putRatings(fresh, json::array{r});
    s.updateProfile(users[6], json::object{{"displayName", "Renamed"},
                                           {"avatarUrl", "https://cdn.example.org/x.png"}});
    s.updateOnboarding(veteran, json::object{{"tutorialCompleted", true}});
  });
  expectSame(users, "after progress, a rating, a new name and onboarding");

  both([&](store::TovekStore& s) {
    const std::string id = "match_running";
    store::Collection& matches = storedRecords(s, "matches");
    matches.put(id, match(id, "custom", "running",
                          json::array{seat(fresh, 0, "orcs"), seat(quester, 1, "undead")}, s.now()));
    // Changes a stored match in place through the typed table, where the puts around it replace
    // whole records. A text kept for the veteran or for odd has to notice this kind of change too.
    store::Table<store::records::Match>(matches).edit("match_custom_11")->mapId = "edited-map";
    storedRecords(s, "lobbies").erase("lobby_1");
    // A finished 1v1 game: both players move on towards the team quickplay unlock.
    matches.put("match_duel", match("match_duel", "custom", "completed",
                                    json::array{seat(fresh, 0, "orcs"), seat(quester, 1, "undead")},
                                    s.now()));
  });
  expectSame(users, "after matches start and end, a match is edited and a lobby goes");

  // Undone units of work: texts read inside them must not survive the undo.
  undone(
      [&](store::TovekStore& s) {
        // The step touches several kinds of records at once: wallet, daily reward, quests,
        // ratings, a user's name, matches and entitlements. Each has to be restored, and each text
        // that was built from it given up.
        s.economy().grantCurrency(fresh, 500, "earned");
        s.claimDailyReward(veteran);
        json::array q = s.progression().questProgress(quester).toJson().as_array();
        q[3].as_object()["progress"] = 19;
        storedRecords(s, "userQuestProgress").put(quester, q);
        json::object r = domain::defaultRating("ranked_1v1_solo");
        r["elo"] = 5000;
        // 5000 is above every other rating the test stores, so the ladder read inside the unit has
        // an order that must be gone after the rollback.
        s.ranked().putRatings(users[7], json::array{r});
        editUser(s, odd).displayName = "Undone Name";
        storedRecords(s, "matches").erase("match_custom_10");
        storedRecords(s, "userEntitlements").erase(veteran);
      },
      users);
  expectSame(users, "after an undone unit of work");

  // Clears a whole collection in one call, so the undo has to bring back every rating record and
  // not just one edited entry.
  undone([&](store::TovekStore& s) { storedRecords(s, "userRatings").clear(); }, users);
  expectSame(users, "after an undone clear of the ratings");
}

TEST_F(ViewTexts, LadderTextFollowsRatingsNamesAndNewUsersButNotTime) {
  std::vector<std::string> users;
  for (int i = 0; i < 8; ++i) users.push_back(makePlayer(source_, "Player " + std::to_string(i)));
  twin();
  expectSame({}, "start");
  // A change to someone outside the first three moves him into them.
  both([&](store::TovekStore& s) {
    // 1500 by elo and 900 by adjustedElo: the ladderElo of this row differs between the two
    // ladders, so a text kept for one cannot answer for the other.
    json::object r = domain::defaultRating("ranked_3v3_solo");
    r["elo"] = 1500;
    r["adjustedElo"] = 900;
    s.ranked().putRatings(users[7], json::array{r});
  });
  expectSame({}, "a rating rises");
  // A shown user's avatar and a record change that moves nobody.
  both([&](store::TovekStore& s) {
    // The avatar is part of the ladder row, so the text must change although no rating did.
    // lastSeenAt is not in the row, so it must leave the text as it was.
    setUserMember(s, users[7], "avatarUrl", "https://cdn.example.org/p.png");
    setUserMember(s, users[5], "lastSeenAt", json::string(s.now()));
  });
  expectSame({}, "an avatar and an unrelated member");
  // "AAA" sorts before every "Player n", so if equal ratings are ordered by name the row moves as
  // well as changing its text.
  both([&](store::TovekStore& s) { editUser(s, users[6]).displayName = "AAA"; });
  expectSame({}, "a rename");
  both([&](store::TovekStore& s) {
    // Put straight into the users collection with no rating record, so only the new user record
    // can tell the ladder that there is someone to add.
    storedRecords(s, "users").put("usr_zed", json::object{{"id", "usr_zed"},
                                                          {"displayName", "zed"},
                                                          {"authProviders", json::array{"email"}}});
  });
  expectSame({}, "a new user");
  // Only the user record goes; anything else stored under this id stays behind, and both twins
  // have to treat the leftovers alike.
  both([&](store::TovekStore& s) { storedRecords(s, "users").erase(users[0]); });
  expectSame({}, "a removed user");
  now_ += 3 * domain::kMillisPerDay;
  const std::string before = views_.ranked().ladderText("ranked_1v1_solo", false, std::nullopt);
  expectSame({}, "days later");
  // The test changes no record between the two reads, though expectSame reads every ladder in
  // between, so the bytes must be the same.
  EXPECT_EQ(views_.ranked().ladderText("ranked_1v1_solo", false, std::nullopt), before);
}

}  // namespace
