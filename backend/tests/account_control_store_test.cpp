// Account control in-process on a settable clock: codes expire, a Steam sign-in stays fresh for
// ten minutes only, and a deletion keeps the records others and accounting need, unnamed.
#include <gtest/gtest.h>

#include <map>

#include <boost/json.hpp>

#include "domain/credentials.h"
#include "play_test_support.h"
#include "ranked_test_support.h"
#include "store/records/accounts.h"
#include "store/records/economy.h"
#include "store/records/matches.h"
#include "store/records/moderation.h"
#include "store/records/ranked.h"
#include "store/table.h"
#include "store/tovek_store.h"
#include "store/undo_log.h"
#include "support/stored_records.h"

using namespace tovek;
using namespace tovek::testing;
namespace json = boost::json;

namespace {

// Joins the GoogleTest fixture with the play-store support, whose `store_` and clock `now_` the
// tests use. Time-dependent tests move `now_` by hand instead of waiting.
class AccountControlStore : public ::testing::Test, protected PlayStoreTest {
 protected:
  // The clock counts milliseconds, so 9 minutes add 540,000. The last factor makes the product
  // 64-bit.
  void advanceMinutes(int m) { now_ += m * 60 * 1000LL; }

  // Bases are built before members, so `store_` exists when this reference is bound to its
  // accounts.
  store::AccountStore& accounts_ = store_.accounts();
};

// Both codes are made at the same clock time, so one move of the clock ages them alike.
TEST_F(AccountControlStore, CodesExpireAfterTenMinutes) {
  const std::string id = makePlayer(store_, "Tess");
  // The capital letter also checks that the address is matched without regard to case.
  const auto start = accounts_.checkPasswordResetRequest("Tess@example.org");
  ASSERT_TRUE(start.userId);
  const std::string resetId(
      accounts_.recordPasswordReset(start, "123456").at("resetId").as_string());
  const auto change = accounts_.recordEmailChange(id, "tess2@example.org", "654321");
  const std::string changeId(change.at("changeId").as_string());

  // A check inside the ten minutes passes and does not use the code up: the later failure is about
  // expiry.
  advanceMinutes(9);
  EXPECT_EQ(failureOf([&] { accounts_.checkPasswordResetCode(resetId, "123456"); }),
            "(no failure)");
  // 9 + 1 makes exactly ten minutes, so this pins the boundary: at the instant of expiry the code
  // is already refused.
  advanceMinutes(1);
  EXPECT_EQ(failureOf([&] { accounts_.checkPasswordResetCode(resetId, "123456"); }),
            "Password reset expired.");
  // Finishing the reset must test the expiry itself and not rely on an earlier check of the code.
  EXPECT_EQ(failureOf([&] { accounts_.completePasswordReset(resetId, "123456", "x"); }),
            "Password reset expired.");
  EXPECT_EQ(failureOf([&] { accounts_.confirmEmailChange(id, changeId, "654321"); }),
            "Email change expired.");
  // The code is kept only as a digest.
  const store::Table<store::records::AccountCode> codes(storedRecords(store_, "accountCodes"));
  // Searches the whole stored text for the plain code, so it would be noticed in any member. The
  // expired record is still in the table to be read.
  EXPECT_EQ(codes.find(resetId)->text().find("123456"), std::string::npos);
}

TEST_F(AccountControlStore, SteamSignInConfirmsDeletionForTenMinutes) {
  // No user is passed, so this is a sign-in from outside an account; the user id is read from the
  // attempt once it is completed.
  const std::string attempt(
      accounts_
          .startSteamAuth("http://tovek.test/api", std::nullopt, "http://openid.test/openid/login")
          .at("attemptId")
          .as_string());
  store_.completeSteamAuth(attempt, "76561198000000042");
  const std::string userId = *accounts_.steamAttempt(attempt)->userId;
  // Start and completion share one clock time, so the sign-in is now exactly ten minutes old and
  // already refused.
  advanceMinutes(10);
  EXPECT_EQ(failureOf([&] { accounts_.requireFreshSteamSignIn(userId, attempt); }),
            "Steam sign-in is too old. Sign in with Steam again.");
  // One millisecond back makes it 599,999 ms old, the last moment at which it still counts as
  // fresh.
  now_ -= 1;
  EXPECT_EQ(failureOf([&] { accounts_.requireFreshSteamSignIn(userId, attempt); }), "(no failure)");
}

TEST_F(AccountControlStore, DeletionKeepsGamesWalletAndRatingsWithoutTheName) {
  const std::string gone = makePlayer(store_, "Gone");
  const std::string kept = makePlayer(store_, "Kept");
  // Written straight into the record, so the deletion below has a password hash to be given and to
  // erase.
  editUser(store_, gone).passwordHash = domain::hashPassword("abcdefg1");
  // Reading the wallet and the ratings makes sure both exist before the deletion, so there is
  // something to keep.
  store_.economy().wallet(gone);
  store_.ranked().ratingsForUser(gone);
  const std::string matchId = "match_shared";
  // The match is planted as raw JSON, with the deleted player in the first seat and the other in
  // the second; the checks below rely on that order.
  storedRecords(store_, "matches").put(
      matchId,
      json::object{
          {"id", matchId},
          {"kind", "custom"},
          {"status", "completed"},
          {"participants",
           json::array{json::object{{"userId", gone}, {"displayName", "Gone"}, {"team", 0}},
                       json::object{{"userId", kept}, {"displayName", "Kept"}, {"team", 1}}}}});
  // Gives the player a session, without which the zero from revokeSessions below would prove
  // nothing.
  accounts_.createSessionToken(gone);
  const auto hash = accounts_.passwordHashOf(gone);
  store_.deleteAccount(gone, *hash);

  // The user record stays as a tombstone. Address and password hash must be present as null, since
  // `at` throws on a missing member.
  const json::object tomb = userRecord(store_, gone);
  EXPECT_EQ(tomb.at("displayName"), "Deleted player");
  EXPECT_EQ(tomb.at("email"), nullptr);
  EXPECT_EQ(tomb.at("passwordHash"), nullptr);
  EXPECT_TRUE(tomb.contains("deletedAt"));
  // Looks into the raw collection, because asking the economy for the wallet could create a fresh
  // one and hide a loss.
  EXPECT_TRUE(storedRecords(store_, "userWallets").contains(gone));
  EXPECT_FALSE(store_.ranked().storedRatings(gone).is_null());
  // Just the deleted player's seat loses its name; the seats themselves and their order stay.
  const auto& players = *store::Table<store::records::Match>(storedRecords(store_, "matches")).find(matchId)->participants;
  EXPECT_EQ(players[0].displayName, "Deleted player");
  EXPECT_EQ(players[1].displayName, "Kept");
  // Zero sessions are left to revoke, so the deletion itself ended the one made above.
  EXPECT_EQ(accounts_.revokeSessions(gone), 0u);
  EXPECT_FALSE(accounts_.findUserIdByEmail("gone@example.org"));
  // A deleted account counts as unknown for a second deletion, although its record is still
  // stored.
  EXPECT_EQ(failureOf([&] { store_.deleteAccount(gone, std::nullopt); }), "Unknown user.");
}

TEST_F(AccountControlStore, AReportNamesOnlyAMatchTheReportedPlayerTookPartIn) {
  const std::string reporter = makePlayer(store_, "Reporter");
  const std::string reported = makePlayer(store_, "Reported");
  const std::string other = makePlayer(store_, "Other");
  // Plants a match with just the members this check needs, so the participants alone decide each
  // case.
  auto plant = [&](const std::string& id, json::array participants) {
    storedRecords(store_, "matches")
        .put(id, json::object{{"id", id}, {"kind", "custom"}, {"participants", participants}});
  };
  // The reported player sits in the second seat, so looking at the first participant alone would
  // not be enough.
  plant("match_with", json::array{json::object{{"userId", other}, {"team", 0}},
                                  json::object{{"userId", reported}, {"team", 1}}});
  plant("match_without", json::array{json::object{{"userId", other}, {"team", 0}}});
  // A seat whose id is no text names nobody; neither does a name alone.
  plant("match_odd", json::array{json::object{{"userId", 7}, {"displayName", reported}},
                                 json::object{{"displayName", "Reported"}}});
  struct Case {
    const char* matchId;
    const char* failure;
  };
  // An id with no match behind it fails differently from a match the player was not in. In
  // "match_odd" the player's id stands as a display name and the name stands without an id;
  // neither counts as taking part.
  for (const Case& c : {Case{"match_nope", "Unknown match."},
                        Case{"match_without", "That match did not include this player."},
                        Case{"match_odd", "That match did not include this player."},
                        Case{"match_with", "(no failure)"}}) {
    EXPECT_EQ(failureOf([&] {
                store_.submitPlayerReport(
                    reporter, store::PlayerReportInput{reported, "cheating", {}, {}, c.matchId});
              }),
              c.failure)
        << c.matchId;
  }
}

TEST_F(AccountControlStore, DeletionTakesThePlayerOutOfTheRankedQueue) {
  const std::string queued = makeRankedPlayer(store_, "Queued");
  store_.joinRankedQueue(queued, "ranked_1v1_solo", nullptr);
  // Without this the test could pass for a player who was never queued.
  ASSERT_TRUE(store_.rankedSession(queued).is_object());
  store_.deleteAccount(queued, std::nullopt);
  // A second player in the queue finds nobody to be matched with.
  const std::string other = makeRankedPlayer(store_, "Other");
  // Had the deleted player's entry stayed in the queue, this join would pair the two and the
  // answer would carry "teamA".
  const auto joined = store_.joinRankedQueue(other, "ranked_1v1_solo", nullptr);
  EXPECT_FALSE(joined.contains("teamA")) << json::serialize(joined);
  EXPECT_TRUE(store_.rankedSession(queued).is_null());
}

// The member names of a stored record, in the order they are stored.
std::vector<std::string> membersOf(const store::records::TypedRecord* record) {
  // A missing record gives an empty list, so the comparison fails with a readable difference
  // instead of a crash.
  std::vector<std::string> out;
  if (!record) return out;
  // boost::json keeps members in the order they are parsed, so this is the order in the stored
  // text.
  const json::value parsed = json::parse(record->text());
  for (const auto& kv : parsed.as_object()) out.emplace_back(kv.key());
  return out;
}

// First makes one record of each kind and compares its members, then uses the records and checks
// that new members come last.
TEST_F(AccountControlStore, RecordsAreStoredWithTheirMembersInTheOrderTheyAreMade) {
  using namespace store;
  const std::string ann = makePlayer(store_, "Ann");
  const std::string bob = makePlayer(store_, "Bob");
  const std::string verificationId(
      store_
          .registerEmailUser(EmailRegistration{"new@example.org", "Newbie", "abcdefg1"},
                             std::nullopt, RegistrationSecrets{"hash", "123456"})
          .at("verificationId")
          .as_string());
  // Started for a signed-in user this time, which links the Steam account to Ann instead of
  // signing someone in.
  const std::string started(
      accounts_.startSteamAuth("http://tovek.test/api", ann, "http://openid.test/openid/login")
          .at("attemptId")
          .as_string());
  const std::string resetId(
      accounts_
          .recordPasswordReset(accounts_.checkPasswordResetRequest("Ann@example.org"), "123456")
          .at("resetId")
          .as_string());
  const std::string blockId(store_.blockPlayer(ann, bob).at("id").as_string());
  // Neither a message nor a match is named here, yet both members are expected in the report
  // below: absent details keep their place.
  const std::string reportId(
      store_.submitPlayerReport(bob, PlayerReportInput{ann, "cheating", "aimbot", {}, {}})
          .at("id")
          .as_string());
  store_.creditStripeCrownPurchase("cs_1", ann, "crowns_500", 500);

  Table<records::EmailVerification> verifications(storedRecords(store_, "emailVerifications"));
  Table<records::SteamAuthAttempt> attempts(storedRecords(store_, "steamAuthAttempts"));
  Table<records::AccountCode> codes(storedRecords(store_, "accountCodes"));
  Table<records::PlayerReport> reports(storedRecords(store_, "playerReports"));
  using List = std::vector<std::string>;
  const List verification = {"id",       "email",    "displayName", "userId",   "pendingUserId",
                             "codeHash", "createdAt", "expiresAt"};
  const List attempt = {"id", "returnTo", "realm", "pendingUserId", "createdAt", "expiresAt"};
  const List code = {"id", "kind", "email", "userId", "codeHash", "createdAt", "expiresAt"};
  const List report = {"id",        "reporterId", "reportedUserId", "reason", "message",
                       "messageId", "matchId",    "createdAt",      "status"};
  // Takes the first list by value, so the base lists stay as they are for later comparisons.
  auto plus = [](List list, const List& more) {
    list.insert(list.end(), more.begin(), more.end());
    return list;
  };
  struct Case {
    const char* what;
    const records::TypedRecord* record;
    List members;
  };
  auto check = [](const std::vector<Case>& cases) {
    // EXPECT lets the remaining cases run after a mismatch, and the label says which record
    // differed.
    for (const auto& c : cases) EXPECT_EQ(membersOf(c.record), c.members) << c.what;
  };
  check({{"verification", verifications.find(verificationId), verification},
         {"Steam attempt", attempts.find(started), attempt},
         {"reset code", codes.find(resetId), code},
         {"block", Table<records::PlayerBlock>(storedRecords(store_, "playerBlocks")).find(blockId),
          {"id", "blockerId", "blockedId", "createdAt"}},
         {"report", reports.find(reportId), report},
         {"checkout session",
          store_.economy().creditedCheckoutSession("cs_1"),
          {"userId", "packId", "crowns", "creditedAt"}}});

  // Members a record gets when it is used follow the ones it was made with.
  store_.verifyEmailCode(verificationId, "123456");
  // Completion must come before the poll further down: it adds three members, and collecting the
  // finished attempt then adds a tenth, `collectedAt`.
  store_.completeSteamAuth(started, "76561198000000042");
  const List completed = plus(attempt, {"userId", "steamId", "completedAt"});
  EXPECT_EQ(membersOf(attempts.find(started)), completed);
  accounts_.pollSteamAuth(started);
  accounts_.completePasswordReset(resetId, "123456", "newhash");
  const json::object resolved =
      store_.moderation().resolvePlayerReport(reportId, "warned", TovekStore::OperatorAct{"ops", "seen it"});
  // Every record is looked up afresh, since the calls above have changed them.
  check({{"used verification", verifications.find(verificationId),
          plus(verification, {"consumedAt"})},
         {"collected Steam attempt", attempts.find(started), plus(completed, {"collectedAt"})},
         {"used reset code", codes.find(resetId), plus(code, {"consumedAt"})},
         {"resolved report", reports.find(reportId),
          plus(report, {"resolvedAt", "resolvedBy", "resolution"})}});

  // Answers that are the record give it as stored.
  EXPECT_EQ(json::serialize(resolved), reports.find(reportId)->text());
  // Comparing the whole serialised list with one bracketed record also proves that it holds no
  // other report.
  EXPECT_EQ(json::serialize(store_.moderation().playerReportList("resolved")),
            "[" + reports.find(reportId)->text() + "]");
  const json::array trail = store_.moderation().operatorAuditTrail(10);
  // Of all the actions above, just the operator's decision on the report leaves an audit entry.
  // The assertion stops the test before trail[0] is read from an empty list.
  ASSERT_EQ(trail.size(), 1u);
  const auto* audit = Table<records::OperatorAuditEntry>(storedRecords(store_, "operatorAudit"))
                          .find(trail[0].at("id").as_string());
  ASSERT_NE(audit, nullptr);
  // The trail's answer and the stored entry must agree in text, member order included.
  EXPECT_EQ(json::serialize(trail[0]), audit->text());
  EXPECT_EQ(membersOf(audit),
            (List{"id", "at", "operator", "action", "targetType", "targetId", "reason", "details"}));
}

TEST_F(AccountControlStore, AStoredRecordKeepsWhatThisCodeDoesNotKnowWhenItIsUsed) {
  // A verification as an older or newer build may have stored it: members in another order and
  // one this code does not know. Using it only adds the moment it was used.
  const std::string stored =
      R"({"codeHash":")" + domain::hashSecret("123456") +
      R"(","note":{"from":"import"},"id":"emailv_old","email":"old@example.org",)"
      R"("displayName":"Old","createdAt":"2027-01-15T08:00:00.000Z",)"
      R"("expiresAt":"2027-01-15T08:10:00.000Z"})";
  storedRecords(store_, "emailVerifications").put("emailv_old", json::parse(stored));
  // The expected text puts this moment at 08:01, well before the record's expiry at 08:10.
  now_ += 60 * 1000;
  store_.verifyEmailCode("emailv_old", "123456");
  const store::Table<store::records::EmailVerification> verifications(
      storedRecords(store_, "emailVerifications"));
  const auto* record = verifications.find("emailv_old");
  ASSERT_NE(record, nullptr);
  // Cuts the closing brace and appends the one new member. As whole texts are compared, a
  // reordered member, a lost `note` or an added default would each fail.
  EXPECT_EQ(record->text(), stored.substr(0, stored.size() - 1) +
                                R"(,"consumedAt":"2027-01-15T08:01:00.000Z"})");
}

TEST_F(AccountControlStore, DeletionUnnamesTheRankedLaunchAndTheExportKeepsRankedMatchesAsStored) {
  const std::string gone = makeRankedPlayer(store_, "Gone");
  const std::string kept = makeRankedPlayer(store_, "Kept");
  store_.joinRankedQueue(gone, "ranked_1v1_solo", nullptr);
  // The second join completes the pair, so its answer is already the match and carries its id.
  const std::string id(
      store_.joinRankedQueue(kept, "ranked_1v1_solo", nullptr).at("id").as_string());
  // Both players accept and pick a faction before the launch is asked for. Each picks one the
  // store says they may play.
  for (const auto& user : {gone, kept}) {
    store_.acceptRankedMatch(id, user);
    json::value faction(store_.firstAccessibleFactionId(user));
    store_.selectRankedFaction(id, user, &faction);
  }
  store_.launchRankedMatch(id, kept);
  // Taken before the deletion, while the account still exists and the match still names the
  // player.
  const json::object exported = store_.exportUserData(gone);
  ASSERT_EQ(exported.at("rankedMatches").as_array().size(), 1u);
  EXPECT_EQ(json::serialize(exported.at("rankedMatches").at(0)),
            store_.ranked().findMatch(id)->text());

  store_.deleteAccount(gone, std::nullopt);
  // Names in the launch's match copy and in the deleted player's descriptor go; the other
  // player's stay, and the other player's launch answers the unnamed copy.
  const json::object launch = store_.rankedLaunchForUser(id, kept);
  // The deleted player joined the queue first and is expected in the first seat.
  const auto& players = launch.at("match").at("participants").as_array();
  EXPECT_EQ(players[0].at("displayName"), "Deleted player");
  EXPECT_EQ(players[1].at("displayName"), "Kept");
  EXPECT_EQ(launch.at("launchToken").at("displayName"), "Kept");
  const auto* stored = store_.ranked().findLaunch(id);
  ASSERT_NE(stored, nullptr);
  // The deleted player's descriptor is still there; just the name in it was replaced.
  EXPECT_EQ(stored->descriptorFor(gone)->at("displayName"), "Deleted player");
  EXPECT_EQ(stored->descriptorFor(kept)->at("displayName"), "Kept");
}

// A ban ends every session of the player and no one else's, and operators see each player's
// count; a log out and an undone sign-in count as well.
TEST_F(AccountControlStore, BanEndsThePlayersSessionsAndLookUpCountsThem) {
  // One name begins with the other, so the search for "ann" finds both players and a ban that
  // matched by name would show.
  const std::string ann = makePlayer(store_, "Ann");
  const std::string annie = makePlayer(store_, "Annie");
  std::vector<std::string> annTokens;
  for (int i = 0; i < 3; ++i) annTokens.push_back(accounts_.createSessionToken(ann));
  const std::string annieToken = accounts_.createSessionToken(annie);
  // Leaves Ann two of her three sessions.
  accounts_.logout(annTokens[0]);
  {
    // Declared before the unit begins, so the log outlives the unit that writes to it.
    store::UndoLog undo;
    store_.beginUnit(undo);
    accounts_.createSessionToken(ann);
    // Inside the unit the new session counts at once: 2 + 1.
    EXPECT_EQ(accounts_.sessionCount(ann), 3u);
    // The unit ends before the rollback, so the undo steps are not recorded as changes in the very
    // log being emptied.
    store_.endUnit();
    undo.rollback();
  }
  // Collects the counts by user id, so the order in which players are found does not matter.
  auto sessionsOf = [&](std::string_view query) {
    std::map<std::string, json::value> out;
    for (const auto& p : store_.lookUpPlayers(query)) {
      out[std::string(p.at("id").as_string())] = p.at("sessions");
    }
    return out;
  };
  // Ann's three sessions less the log out give 2; the one that was rolled back must leave no trace
  // in the count.
  EXPECT_EQ(sessionsOf("ann"), (std::map<std::string, json::value>{{ann, 2}, {annie, 1}}));

  const json::object banned = store_.banPlayer(ann, store::TovekStore::OperatorAct{"ops", "cheating"});
  // The answer shows the count after the ban, while the audit entry below keeps how many sessions
  // it ended: 2, without the one logged out earlier.
  EXPECT_EQ(banned.at("sessions"), 0);
  EXPECT_EQ(store_.moderation().operatorAuditTrail(1).at(0).at("details").at("sessionsEnded"), 2);
  // Covers all three tokens, the one logged out before the ban included.
  for (const auto& token : annTokens) EXPECT_EQ(accounts_.authenticate(token), std::nullopt);
  EXPECT_EQ(accounts_.authenticate(annieToken), annie);
  // A banned player is still found by the search, now with no sessions, and Annie's count has not
  // moved.
  EXPECT_EQ(sessionsOf("ann"), (std::map<std::string, json::value>{{ann, 0}, {annie, 1}}));
}

}  // namespace
