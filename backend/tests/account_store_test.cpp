// Account operations on the store itself, with a settable clock: expiry of codes, sessions and
// Steam attempts, the confirmation path without a user id, restore of old user records, presence
// and the recent-match rules of the profile, and the text user records keep through changes.
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include <boost/json.hpp>

#include "domain/credentials.h"
#include "domain/errors.h"
#include "store/records/accounts.h"
#include "store/records/ranked.h"
#include "store/table.h"
#include "store/tovek_store.h"
#include "support/stored_records.h"

using tovek::testing::storedRecords;

using namespace tovek;
using namespace tovek::store;
namespace json = boost::json;

namespace {

// Checks the account rules of the store inside the test process, on simulated time. The fixture's
// store reads its clock from a field of the test, so a test moves time by assigning that field and
// calling the store again. Sign-ups go through the store's own registration, with the mailed code
// caught in a callback, while other starting states are written straight into the record tables or
// loaded with a restore. Outcomes are read from the store's answers, from the stored records and
// from the message of the error thrown.
constexpr std::int64_t kMinute = 60 * 1000;
// Milliseconds since the epoch, the same unit as kMinute and now_, so the three can be added
// without conversion.
constexpr std::int64_t kStart = 1'800'000'000'000;  // 2027-01-15

// GoogleTest builds a new fixture for each test, so each one starts with its own store and the
// clock at kStart. Inside this unnamed namespace the plain name AccountStore means the fixture and
// hides the store class of the same name.
class AccountStore : public ::testing::Test {
 protected:
  // The clock captures this and reads now_ on each call, so a later assignment to now_ takes
  // effect at once and the store needs no notice of it.
  AccountStore() : store_(StoreOptions{false, [this] { return now_; }}) {}

  // Registers and returns {verificationId, code}.
  std::pair<std::string, std::string> registerUser(const std::string& email,
                                                   std::optional<std::string_view> caller = {}) {
    // The code is filled in by the callback, which must therefore run before registerEmailUser
    // returns; the pair is built only after that. Leaving out caller registers without a signed-in
    // user.
    std::string code;
    auto answer = store_.registerEmailUser({email, "Tester", "abcdefg1"}, caller,
                                           [&](const std::string&, const std::string& c) {
                                             code = c;
                                             return true;
                                           });
    return {std::string(answer.at("verificationId").as_string()), code};
  }

  // Only ServiceError is turned into text; another exception type escapes and fails the test. If
  // nothing is thrown, the fixed text returned matches no expected message, so a missing error
  // shows up in the comparison.
  template <class F>
  std::string failure(F&& f) {
    try {
      f();
    } catch (const ServiceError& e) {
      return e.what();
    }
    return "(no failure)";
  }

  // Declared before store_ because members are initialised in declaration order: the store may
  // already ask for the time while it is being constructed.
  std::int64_t now_ = kStart;
  TovekStore store_;
  // The type is written with its full namespace because the bare name would mean this fixture
  // class. The reference follows store_, which has to exist before accounts() can be called.
  tovek::store::AccountStore& accounts_ = store_.accounts();
};

// Both codes are issued at kStart and so share one deadline. Two are needed because the first is
// used up to show success just before the deadline, and the other must still be unused when it is
// tried at the deadline.
TEST_F(AccountStore, CodesExpireAfterTenMinutes) {
  auto [late, lateCode] = registerUser("late@example.org");
  auto [timely, timelyCode] = registerUser("timely@example.org");
  const auto* stored =
      Table<records::EmailVerification>(storedRecords(store_, "emailVerifications")).find(late);
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(stored->expiresAt, formatTimestamp(kStart + 10 * kMinute));
  EXPECT_EQ(stored->codeHash, domain::hashSecret(lateCode));
  // The deadline itself is already too late: at 599,999 ms after issue the code is accepted, at
  // 600,000 ms it is refused.
  now_ = kStart + 10 * kMinute - 1;
  EXPECT_NO_THROW(store_.verifyEmailCode(timely, timelyCode));
  now_ = kStart + 10 * kMinute;
  EXPECT_EQ(failure([&] { store_.verifyEmailCode(late, lateCode); }), "Email verification expired.");
}

// An attacker signed in to his own account registers the owner's address to it; the owner, who
// has no account yet, registers the address (taking over the unconfirmed account) and confirms
// it. The attacker's sessions, issued before, must not read the owner's account from then on.
TEST_F(AccountStore, ConfirmingAnAddressEndsEverySessionButTheConfirmers) {
  // The account starts with a Steam identity and no address, so the address can only come to it
  // through the registrations below.
  const std::string account = store_.createUser(
      NewUser{std::nullopt, false, std::string("76561190000000001"), {"steam"}, "Mallory"});
  const std::string attacker = accounts_.createSessionToken(account);
  const std::string attackerElsewhere = accounts_.createSessionToken(account);
  // Passing the account as caller ties the unconfirmed address to it. The second registration of
  // the same address has no caller, and its id and code are the ones confirmed.
  registerUser("owner@example.org", account);
  auto [ownersId, ownersCode] = registerUser("owner@example.org");
  const json::object owner = store_.verifyEmailCode(ownersId, ownersCode);
  // The same user id shows that confirmation took over the existing account. Had it made a new
  // one, the old sessions would merely belong to somebody else and the checks below would say
  // nothing about them being ended.
  EXPECT_EQ(owner.at("user").at("id"), json::value(account));
  EXPECT_EQ(accounts_.authenticate(attacker), std::nullopt);
  EXPECT_EQ(accounts_.authenticate(attackerElsewhere), std::nullopt);
  EXPECT_EQ(accounts_.authenticate(owner.at("token").as_string()), account);

  // A signed-in player adding an address to his own account keeps the session he confirms with;
  // his other sessions end, and a foreign session offered at confirmation keeps nothing.
  const std::string player = store_.createUser(
      NewUser{std::nullopt, false, std::string("76561190000000002"), {"steam"}, "Player"});
  const std::string confirming = accounts_.createSessionToken(player);
  const std::string otherDevice = accounts_.createSessionToken(player);
  auto [id, code] = registerUser("player@example.org", player);
  // The third argument is the session the player confirms with. It stays valid beside the new
  // token in the answer, so the player ends up with two working sessions while the one from the
  // other device is gone.
  const json::object confirmed = store_.verifyEmailCode(id, code, confirming);
  EXPECT_EQ(accounts_.authenticate(confirming), player);
  EXPECT_EQ(accounts_.authenticate(otherDevice), std::nullopt);
  EXPECT_EQ(accounts_.authenticate(confirmed.at("token").as_string()), player);
  // Sessions are ended per account: the owner's token from the first half still works after
  // another player's confirmation.
  EXPECT_EQ(accounts_.authenticate(owner.at("token").as_string()), account);
}

TEST_F(AccountStore, SessionsLastSevenDaysAndAreNotExtended) {
  auto [id, code] = registerUser("session@example.org");
  auto session = store_.verifyEmailCode(id, code);
  std::string token(session.at("token").as_string());
  std::string userId(session.at("user").at("id").as_string());
  // Seven days are 604,800,000 ms. One millisecond before that the session still works, and
  // refreshing it returns the same token.
  now_ = kStart + 7 * 24 * 60 * kMinute - 1;
  EXPECT_EQ(accounts_.authenticate(token), userId);
  EXPECT_EQ(accounts_.refreshSession(token).at("token"), json::string(token));
  // The refresh happened just a millisecond ago, so a refresh that moved the deadline would keep
  // the session alive here.
  now_ += 1;
  EXPECT_EQ(accounts_.authenticate(token), std::nullopt);
  EXPECT_EQ(failure([&] { accounts_.refreshSession(token); }), "Missing or invalid session.");
  // Only the digest is kept.
  EXPECT_FALSE(storedRecords(store_, "sessions").contains(token));
  // The table is keyed by the digest of the token. The record is still present although the
  // session has run out, so expiry is judged from the time and not from the record being absent.
  EXPECT_TRUE(storedRecords(store_, "sessions").contains(domain::sessionKey(token)));
}

// Both attempts start at kStart. One is completed and polled at nine minutes, the other is left
// open, so that at ten minutes the completed and the uncompleted case can be compared.
TEST_F(AccountStore, SteamAttemptsExpireForCallbackAndPoll) {
  auto first =
      accounts_.startSteamAuth("http://svc.test", std::nullopt, "http://openid.test/login");
  std::string late(first.at("attemptId").as_string());
  auto second =
      accounts_.startSteamAuth("http://svc.test", std::nullopt, "http://openid.test/login");
  std::string timely(second.at("attemptId").as_string());

  now_ = kStart + 9 * kMinute;
  store_.completeSteamAuth(timely, "76561197960287930");
  EXPECT_EQ(accounts_.pollSteamAuth(timely).at("status"), "complete");
  now_ = kStart + 10 * kMinute;
  EXPECT_EQ(failure([&] { store_.completeSteamAuth(late, "76561197960287931"); }),
            "Steam auth attempt expired.");
  // At the deadline the two attempts answer a poll differently: the one never completed still
  // reports pending, while the completed one fails as expired, even though it was polled
  // successfully a minute before.
  EXPECT_EQ(accounts_.pollSteamAuth(late).at("status"), "pending");
  EXPECT_EQ(failure([&] { accounts_.pollSteamAuth(timely); }), "Steam auth attempt expired.");
}

TEST_F(AccountStore, ConfirmationWithoutUserIdSignsInTheAddressHolder) {
  // Writes a verification record with no user id, the case under test, bypassing registration. The
  // code is stored as a hash, as registration does it, and the clock stays at kStart, so the
  // record is still valid when used.
  auto put = [&](const std::string& id, const std::string& email) {
    storedRecords(store_, "emailVerifications").put(
        id, json::object{{"id", id}, {"email", email}, {"displayName", "From Record"},
                         {"codeHash", domain::hashSecret("123456")},
                         {"createdAt", formatTimestamp(kStart)},
                         {"expiresAt", formatTimestamp(kStart + 10 * kMinute)}});
  };
  // Nobody has the address: a verified user is created with the record's name.
  put("emailv_new", "fresh@example.org");
  auto created = store_.verifyEmailCode("emailv_new", "123456").at("user").as_object();
  EXPECT_EQ(created.at("email"), "fresh@example.org");
  EXPECT_EQ(created.at("displayName"), "From Record");
  EXPECT_EQ(created.at("emailVerified"), true);
  EXPECT_EQ(created.at("authProviders"), (json::array{"email"}));
  // Creating the user through confirmation must also create its onboarding record, under the same
  // id.
  EXPECT_TRUE(storedRecords(store_, "userOnboarding").contains(created.at("id").as_string()));

  // An unverified Steam user holding the address keeps the name and gains e-mail sign-in.
  std::string steamUser = store_.createUser(NewUser{std::string("held@example.org"), false,
                                                    std::string("76561197960287999"), {"steam"},
                                                    "Kept Name"});
  put("emailv_held", "held@example.org");
  auto held = store_.verifyEmailCode("emailv_held", "123456").at("user").as_object();
  EXPECT_EQ(held.at("id"), json::string(steamUser));
  EXPECT_EQ(held.at("displayName"), "Kept Name");
  EXPECT_EQ(held.at("emailVerified"), true);
  // E-mail is added after the existing provider; Steam sign-in is kept.
  EXPECT_EQ(held.at("authProviders"), (json::array{"steam", "email"}));
  // The two are the user created first and the Steam user. A third would mean that the second
  // confirmation had created a user and not found the holder of the address.
  EXPECT_EQ(storedRecords(store_, "users").size(), 2u);
}

TEST_F(AccountStore, RestoreCompletesOldUserRecords) {
  // A snapshot maps a table name to an array of pairs, each holding the record's key and the
  // record. These records lack members that the store fills in while restoring.
  json::object snapshot{
      {"users", json::array{
          json::array{"usr_a", json::object{{"id", "usr_a"}, {"email", "a@example.org"},
                                            {"displayName", "Old A"}, {"extra", 1}}},
          json::array{"usr_b", json::object{{"id", "usr_b"}, {"emailVerified", 1},
                                            {"authProviders", json::array{"steam", "x", "steam", "email"}},
                                            {"createdAt", "2025-01-01T00:00:00.000Z"}}},
          json::array{"usr_c", json::object{{"id", "usr_c"}, {"email", ""}}}}}};
  store_.restore(snapshot);
  const json::object a = accounts_.find("usr_a")->toJson().as_object();
  // With no provider list stored, the list is derived from the address, giving e-mail alone. The
  // missing creation time becomes the clock's time at restore, and the unknown member extra
  // survives.
  EXPECT_EQ(a.at("authProviders"), (json::array{"email"}));
  EXPECT_EQ(a.at("emailVerified"), false);
  EXPECT_EQ(a.at("steamId"), nullptr);
  EXPECT_EQ(a.at("passwordHash"), nullptr);
  EXPECT_EQ(a.at("passwordSetAt"), nullptr);
  EXPECT_EQ(a.at("createdAt"), json::string(formatTimestamp(kStart)));
  EXPECT_EQ(a.at("extra"), 1);
  const json::object b = accounts_.find("usr_b")->toJson().as_object();
  // Unknown and repeated providers are dropped and the first occurrences keep their order: steam,
  // x, steam, email becomes steam, email. The number 1 is read as a true verified flag, and a
  // creation time that is present is left as it was.
  EXPECT_EQ(b.at("authProviders"), (json::array{"steam", "email"}));
  EXPECT_EQ(b.at("emailVerified"), true);
  EXPECT_EQ(b.at("email"), nullptr);
  EXPECT_EQ(b.at("createdAt"), "2025-01-01T00:00:00.000Z");
  EXPECT_EQ(accounts_.find("usr_c")->toJson().at("authProviders"),
            json::array{});
}

// A stored user record keeps its text, members it does not name and their order; later changes
// place their members as the record's JSON document did (an added member last, an erased one's
// place taken by the last member), step by step against that document.
TEST_F(AccountStore, UserRecordsKeepTheirTextAndTheOrderChangesGiveThem) {
  // The expected documents, changed by hand beside the store. Boost.JSON objects keep insertion
  // order, and erase moves the last member into the gap, which is the order the records must
  // reproduce.
  std::map<std::string, json::object> docs;
  docs["usr_odd"] = json::object{
      {"avatarUrl", "https://cdn.example.org/old.png"},
      {"displayName", "Odd"},
      {"id", "usr_odd"},
      {"extra", json::object{{"k", json::array{1, "two"}}}},
      {"email", "odd@example.org"},
      {"emailVerified", true},
      {"steamId", nullptr},
      {"authProviders", json::array{"email"}},
      {"createdAt", "2025-01-01T00:00:00.000Z"},
      {"passwordHash", "hash"},
      {"passwordSetAt", nullptr},
      {"moderation", json::object{{"bannedAt", "2026-01-01T00:00:00.000Z"},
                                  {"banReason", "old"},
                                  {"muteReason", "old"},
                                  {"mutedUntil", "2020-01-01T00:00:00.000Z"}}}};
  store_.restore(json::object{{"users", json::array{json::array{"usr_odd", docs["usr_odd"]}}}});
  const std::string fresh =
      store_.createUser(NewUser{"fresh@example.org", true, std::nullopt, {"email"}, "Fresh"});
  // The new user's document is taken from the store itself, so for this user only the later
  // changes are checked independently.
  docs[fresh] = accounts_.find(fresh)->toJson().as_object();

  const TovekStore::OperatorAct act{"op", "spam"};
  // Edits a copy of the moderation object and assigns it back. An existing one keeps its place in
  // the document; a user without one gets it as the last member.
  auto moderation = [&](const std::string& id, auto&& change) {
    const json::value* m = docs[id].if_contains("moderation");
    json::object changed = m ? m->as_object() : json::object();
    change(changed);
    docs[id]["moderation"] = std::move(changed);
  };
  auto ban = [&](const std::string& id) {
    store_.banPlayer(id, act);
    moderation(id, [&](json::object& m) {
      // The order of these assignments matters for a player without earlier moderation: bannedAt
      // must come before banReason in the text.
      m["bannedAt"] = formatTimestamp(now_);
      m["banReason"] = "spam";
    });
  };
  auto picture = [&](const std::string& id) {
    store_.updateProfile(id, {{"avatarUrl", "https://cdn.example.org/a.png"}});
    docs[id]["avatarUrl"] = "https://cdn.example.org/a.png";
  };
  using Step = std::pair<const char*, std::function<void()>>;
  const Step steps[] = {
      {"restored", [] {}},
      {"the picture cleared and a new name",
       [&] {
         store_.updateProfile("usr_odd", {{"avatarUrl", nullptr}, {"displayName", "Odder"}});
         docs["usr_odd"]["displayName"] = "Odder";
         // A cleared picture is removed, not stored as null. Being the first member, its place
         // goes to moderation, the last one.
         docs["usr_odd"].erase("avatarUrl");
       }},
      {"the ban lifted",
       [&] {
         store_.unbanPlayer("usr_odd", act);
         moderation("usr_odd", [](json::object& m) {
           // Erase order decides the result. From bannedAt, banReason, muteReason, mutedUntil, the
           // first erase moves mutedUntil to the front and the second moves muteReason next to it;
           // erased the other way round, the two would be swapped.
           m.erase("bannedAt");
           m.erase("banReason");
         });
       }},
      {"a mute",
       [&] {
         store_.mutePlayer("usr_odd", formatTimestamp(now_ + kMinute), act);
         moderation("usr_odd", [&](json::object& m) {
           m["mutedUntil"] = formatTimestamp(now_ + kMinute);
           m["muteReason"] = "spam";
         });
       }},
      {"a picture again", [&] { picture("usr_odd"); }},
      {"a new player banned", [&] { ban(fresh); }},
      {"then given a picture", [&] { picture(fresh); }},
  };
  for (const auto& [name, step] : steps) {
    step();
    // Both users are compared after each step, so a change that leaks into the other record is
    // caught too. The first step does nothing and checks the text as restored.
    for (const auto& [id, doc] : docs) {
      const records::User* user = accounts_.find(id);
      ASSERT_NE(user, nullptr) << name;
      EXPECT_EQ(user->text(), json::serialize(doc)) << name << " " << id;
      // The answer is the document without the password hash, with the gap closed in the same way:
      // right after the restore, moderation takes its place ahead of passwordSetAt.
      json::object answer = doc;
      answer.erase("passwordHash");
      EXPECT_EQ(json::serialize(userAnswer(*user)), json::serialize(answer)) << name << " " << id;
    }
  }
}

TEST_F(AccountStore, PresenceRecentMatchesAndTutorial) {
  std::string me = store_.createUser(NewUser{std::string("me@example.org"), true, {}, {"email"}, "Me"});
  EXPECT_EQ(store_.presenceForUser(me), "online");
  EXPECT_EQ(store_.profile(me).at("onboarding").at("tutorialRecommended"), true);

  storedRecords(store_, "lobbies").put("lobby_1", json::object{{"id", "lobby_1"}, {"status", "forming"},
                                             {"members", json::array{json::object{{"userId", me}}}}});
  EXPECT_EQ(store_.presenceForUser(me), "in_lobby");
  // The lobby is still there, so this shows that a ranked match being accepted outranks it. Once
  // the match is canceled, presence falls back to the lobby.
  storedRecords(store_, "rankedMatches")
      .put("rmatch_1", json::object{{"id", "rmatch_1"}, {"status", "accepting"},
                                    {"teamA", json::array{"usr_other"}},
                                    {"teamB", json::array{me}}});
  EXPECT_EQ(store_.presenceForUser(me), "queued");
  store_.ranked().editMatch("rmatch_1")->status = "canceled";
  EXPECT_EQ(store_.presenceForUser(me), "in_lobby");

  // Twelve matches of which eleven include me: the last ten, newest first.
  for (int i = 0; i < 12; ++i) {
    std::string id = "match_" + std::to_string(i);
    std::string who = i == 5 ? "usr_other" : me;
    storedRecords(store_, "matches")
        .put(id, json::object{{"id", id},
                              {"status", i == 11 ? "running" : "reserved"},
                              {"participants", json::array{json::object{{"userId", who}}}}});
  }
  EXPECT_EQ(store_.presenceForUser(me), "in_match");
  auto recent = store_.matches().recentMatchesForUser(me);
  ASSERT_EQ(recent.size(), 10u);
  EXPECT_EQ(recent[0].at("id"), "match_11");
  EXPECT_EQ(recent[9].at("id"), "match_1");
  auto profile = store_.profile(me);
  EXPECT_EQ(profile.at("recentMatches"), recent);
  // The recommendation was true before any match was stored and is false now that matches name the
  // player.
  EXPECT_EQ(profile.at("onboarding").at("tutorialRecommended"), false);
  EXPECT_EQ(store_.publicUser(me).at("status"), "in_match");
}

// A Steam identity is enough although the user's e-mail flag is false; with neither sign-in the
// user is refused. An unknown id gets an error of its own.
TEST_F(AccountStore, MatchmakingNeedsALinkedSignIn) {
  std::string none = store_.createUser(NewUser{{}, false, {}, {}, "Nobody"});
  std::string steam = store_.createUser(NewUser{{}, false, std::string("76561197960287930"), {"steam"}, "Steam"});
  EXPECT_EQ(failure([&] { accounts_.requireVerified(none); }),
            "User must verify an email or Steam account before matchmaking.");
  EXPECT_NO_THROW(accounts_.requireVerified(steam));
  EXPECT_EQ(failure([&] { accounts_.requireVerified("usr_missing"); }), "Unknown user.");
}

}  // namespace
