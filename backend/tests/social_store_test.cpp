// Friendships and chat on the store, with a settable clock.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "store/table.h"
#include "play_test_support.h"
#include "store/records/social.h"
#include "store/table.h"
#include "support/stored_records.h"

using namespace tovek;
using namespace tovek::store;
using namespace tovek::testing;
namespace json = boost::json;

namespace {

// Throws when the key is absent or its value is no string, so a wrong answer fails the test at
// once instead of comparing as empty text.
std::string text(const json::value& v, std::string_view key) {
  return std::string(v.at(key).as_string());
}

// PlayStoreTest supplies store_ and now_. Bases are built before members, so the store is ready
// when the three players below are created by their initialisers.
class Social : public PlayStoreTest, public ::testing::Test {
 protected:
  std::string friendshipId(const json::object& summary) { return text(summary, "id"); }

  // Leaves an accepted friendship: `a` asks and `b`, as the addressee, accepts. Swapping the users
  // in the second call would make it fail, because the requester can't accept.
  std::string befriend(const std::string& a, const std::string& b) {
    const std::string id = text(store_.createFriendRequest(a, b), "id");
    store_.acceptFriendRequest(id, b);
    return id;
  }

  // The store takes the body as a pointer to a JSON value, so tests can also pass a value that is
  // no string. Here the value lives until the call returns.
  json::object say(const std::string& threadId, const std::string& userId, const std::string& body) {
    const json::value v(body);
    return store_.sendChatMessage(threadId, userId, &v);
  }

  // Keeps the order of the answer, so tests can compare the sorting as well as the content.
  std::vector<std::string> threadIds(const std::string& userId) {
    std::vector<std::string> out;
    for (const auto& t : store_.chatThreadsForUser(userId)) out.push_back(text(t, "id"));
    return out;
  }

  std::string ann_ = makePlayer(store_, "Ann");
  std::string ben_ = makePlayer(store_, "Ben");
  std::string cat_ = makePlayer(store_, "Cat");
};

TEST_F(Social, RequestsCrossAcceptAndRemove) {
  // The summary is written from the caller's side: Ann sees "outgoing" and Ben as the user, while
  // the same record reads "incoming" in Ben's list.
  const json::object first = store_.createFriendRequest(ann_, ben_);
  EXPECT_EQ(first.at("status"), "pending");
  EXPECT_EQ(first.at("direction"), "outgoing");
  EXPECT_EQ(first.at("user").at("id"), json::value(ben_));
  EXPECT_EQ(first.at("user").at("status"), "online");
  // Asking twice changes nothing.
  EXPECT_EQ(store_.createFriendRequest(ann_, ben_), first);
  EXPECT_EQ(storedRecords(store_, "friendships").size(), 1u);
  EXPECT_EQ(store_.friendList(ben_).at(0).at("direction"), "incoming");

  // The addressee asking back makes them friends.
  const json::object crossed = store_.createFriendRequest(ben_, ann_);
  // The crossing request answers with the id of the first one, so the pair shares one record; a
  // second record would list each friend twice.
  EXPECT_EQ(crossed.at("id"), first.at("id"));
  EXPECT_EQ(crossed.at("status"), "accepted");
  EXPECT_EQ(crossed.at("direction"), "mutual");
  EXPECT_EQ(store_.friendList(ann_).at(0).at("direction"), "mutual");
  EXPECT_EQ(storedRecords(store_, "friendships").size(), 1u);

  EXPECT_EQ(failureOf([&] { store_.createFriendRequest(ann_, ann_); }), "You cannot add yourself as a friend.");
  EXPECT_EQ(failureOf([&] { store_.createFriendRequest(ann_, "usr_nobody"); }), "Unknown user.");
  // Cat is on neither side. Removal is open to both sides, though: the next call succeeds for Ben,
  // who was the addressee, and a repeat by Ann finds no record left.
  EXPECT_EQ(failureOf([&] { store_.social().removeFriendship(friendshipId(first), cat_); }),
            "Friendship does not belong to this user.");
  EXPECT_EQ(store_.social().removeFriendship(friendshipId(first), ben_), (json::object{{"ok", true}}));
  EXPECT_TRUE(store_.friendList(ann_).empty());
  EXPECT_EQ(failureOf([&] { store_.social().removeFriendship(friendshipId(first), ann_); }), "Unknown friendship.");
}

// A friendship whose other side names no user is left out of the list instead of failing it.
TEST_F(Social, AFriendshipNamingAMissingUserIsSkipped) {
  befriend(ann_, ben_);
  // Written straight into the records because createFriendRequest refuses an unknown user, so the
  // public call can't produce this state. Ann's friendship with Ben shows that the rest of the
  // list survives.
  storedRecords(store_, "friendships")
      .put("frn_ghost", json::object{{"id", "frn_ghost"},
                                     {"requesterId", "usr_ghost"},
                                     {"addresseeId", ann_},
                                     {"status", "accepted"}});
  const json::array list = store_.friendList(ann_);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list.at(0).at("user").at("id"), json::value(ben_));
}

// A new request is stored with its members in the order they always had; a stored one keeps its
// text (member order, members this code does not know) when it is accepted.
TEST_F(Social, FriendshipsAreStoredAsTheyWere) {
  const std::string id = friendshipId(store_.createFriendRequest(ann_, ben_));
  Table<records::Friendship> table(storedRecords(store_, "friendships"));
  // The comparison is on the exact text, so a change in member order fails it even though the JSON
  // would be equal as a value.
  EXPECT_EQ(table.find(id)->text(), R"({"id":")" + id + R"(","requesterId":")" + ann_ +
                                        R"(","addresseeId":")" + ben_ + R"(","status":"pending"})");
  // Status comes first here and `note` is a member unknown to the record type. Accepting must
  // change the one status value in its place; rebuilding the record from known fields would lose
  // the note and the order.
  storedRecords(store_, "friendships")
      .put("frn_old", json::parse(R"({"status":"pending","note":[1],"addresseeId":")" + cat_ +
                                  R"(","id":"frn_old","requesterId":")" + ann_ + R"("})"));
  EXPECT_EQ(store_.acceptFriendRequest("frn_old", cat_).at("direction"), "mutual");
  EXPECT_EQ(table.find("frn_old")->text(), R"({"status":"accepted","note":[1],"addresseeId":")" + cat_ +
                                               R"(","id":"frn_old","requesterId":")" + ann_ + R"("})");
}

TEST_F(Social, OnlyTheAddresseeAcceptsAPendingRequest) {
  const std::string id = friendshipId(store_.createFriendRequest(ann_, ben_));
  EXPECT_EQ(failureOf([&] { store_.acceptFriendRequest(id, ann_); }),
            "Only the requested player can accept this friend request.");
  EXPECT_EQ(store_.acceptFriendRequest(id, ben_).at("direction"), "mutual");
  // The status is checked even for the right player, so accepting twice is an error, unlike asking
  // twice, which returns the existing request.
  EXPECT_EQ(failureOf([&] { store_.acceptFriendRequest(id, ben_); }), "Friend request is not pending.");
  EXPECT_EQ(failureOf([&] { store_.acceptFriendRequest("frn_nope", ben_); }), "Unknown friendship.");
}

TEST_F(Social, DirectMessagesNeedFriendshipOnlyToStart) {
  const std::string id = friendshipId(store_.createFriendRequest(ann_, ben_));
  // The request is still pending at this point, which is not enough to open a thread.
  EXPECT_EQ(failureOf([&] { store_.createDmThread(ann_, ben_); }), "DMs require an accepted friendship.");
  EXPECT_EQ(failureOf([&] { store_.createDmThread(ann_, ann_); }), "You cannot start a DM with yourself.");
  store_.acceptFriendRequest(id, ben_);
  const json::object dm = store_.createDmThread(ben_, ann_);
  // Opening the thread from the other side returns the existing one, so a pair has one
  // conversation whoever starts it.
  EXPECT_EQ(store_.createDmThread(ann_, ben_).at("id"), dm.at("id"));
  EXPECT_EQ(dm.at("type"), "dm");
  // Member ids are stored in string order and not in the order of the call. The expected value is
  // built with min and max because the ids of new players aren't known beforehand.
  const json::array sorted{json::string(std::min(ann_, ben_)), json::string(std::max(ann_, ben_))};
  EXPECT_EQ(dm.at("memberIds"), json::value(sorted));

  // From here on the two are no longer friends. The thread stays listed and both can still write,
  // since friendship is checked when a thread is opened and membership when it is used.
  store_.social().removeFriendship(id, ann_);
  const std::string threadId = text(dm, "id");
  const std::vector<std::string> listed = threadIds(ann_);
  EXPECT_NE(std::find(listed.begin(), listed.end(), threadId), listed.end());
  EXPECT_NO_THROW(say(threadId, ann_, "still here"));
  EXPECT_NO_THROW(say(threadId, ben_, "me too"));
  EXPECT_EQ(failureOf([&] { store_.chatMessagesForUser(threadId, cat_, {}); }), "User is not in this chat thread.");
  EXPECT_EQ(failureOf([&] { store_.chatMessagesForUser("chat_nope", cat_, {}); }), "Unknown chat thread.");
}

TEST_F(Social, DmTitlesFollowRenamesButMessagesKeepTheOldName) {
  befriend(ann_, ben_);
  const std::string threadId = text(store_.createDmThread(ann_, ben_), "id");
  say(threadId, ann_, "hello");
  editUser(store_, ann_).displayName = "Annabel";
  // Index 1, because the global thread comes first in a user's list.
  const json::value thread = store_.chatThreadsForUser(ben_).at(1);
  // The names follow the order of the member ids, not of the alphabet, so the expected title
  // depends on which id is smaller.
  const std::string expected =
      ann_ < ben_ ? std::string("Annabel / Ben") : std::string("Ben / Annabel");
  EXPECT_EQ(thread.at("title"), json::value(expected));
  // The name was copied into the message when Ann sent it, so her rename reaches the title but not
  // this field.
  EXPECT_EQ(thread.at("lastMessage").at("senderDisplayName"), "Ann");
  EXPECT_EQ(store_.chatMessagesForUser(threadId, ben_, {}).at(0).at("senderDisplayName"), "Ann");
}

// A message is stored, and answered wherever it is shown whole, as it always was: its members in
// the order they were written, members this code does not know and a name of another kind kept.
TEST_F(Social, MessagesAreStoredAndAnsweredAsTheyWere) {
  const std::string global = "thread_global";
  now_ += 1000;
  const json::object sent = say(global, ann_, "hi");
  const std::string id = text(sent, "id");
  const std::string expected = R"({"id":")" + id + R"(","threadId":"thread_global","senderId":")" + ann_ +
                               R"(","senderDisplayName":"Ann","body":"hi","createdAt":")" +
                               text(sent, "createdAt") + R"("})";
  EXPECT_EQ(json::serialize(sent), expected);
  EXPECT_EQ(Table<records::ChatMessage>(storedRecords(store_, "chatMessages")).find(id)->text(), expected);

  now_ += 1000;
  // Built to differ from a new message in each way that could get lost: another member order, an
  // extra `flag`, and a number where the sender's name would be. It must come back byte for byte,
  // both in the message list and as the thread's last message.
  const std::string old = R"({"body":"old","senderId":")" + ben_ +
                          R"(","flag":{"x":1},"threadId":"thread_global","senderDisplayName":7,)"
                          R"("createdAt":"2030-01-01T00:00:00.000Z","id":"msg_old"})";
  storedRecords(store_, "chatMessages").put("msg_old", json::parse(old));
  const json::array messages = store_.chatMessagesForUser(global, cat_, {});
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(json::serialize(messages[0]), expected);
  EXPECT_EQ(json::serialize(messages[1]), old);
  EXPECT_EQ(json::serialize(store_.chatThreadsForUser(cat_).at(0).at("lastMessage")), old);
}

TEST_F(Social, MessageBodiesAreTrimmedAndCountedInUtf16Units) {
  const std::string global = "thread_global";
  std::string pairs;  // U+1F600 is two UTF-16 units
  // 250 pairs make exactly 500 UTF-16 units but 1000 bytes of UTF-8. Counting bytes would refuse
  // this body, and counting code points would let the variant with one more letter through, which
  // is 501 units.
  for (int i = 0; i < 250; ++i) pairs += "\xF0\x9F\x98\x80";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {std::string(500, 'a'), "(no failure)"},
      {"  " + std::string(500, 'b') + "\n", "(no failure)"},
      {pairs, "(no failure)"},
      {std::string(501, 'c'), "Message body must be 500 characters or fewer."},
      {pairs + "d", "Message body must be 500 characters or fewer."},
      {"   \t ", "Message body is required."},
      {"", "Message body is required."},
  };
  for (const auto& [body, outcome] : cases) {
    const json::value v(body);
    EXPECT_EQ(failureOf([&] { store_.sendChatMessage(global, ann_, &v); }), outcome) << body.size();
  }
  const json::value number(5);
  // A body of another JSON type gets the same answer as an empty one and is not converted to text.
  EXPECT_EQ(failureOf([&] { store_.sendChatMessage(global, ann_, &number); }), "Message body is required.");
  const json::array messages = store_.chatMessagesForUser(global, ben_, {});
  // Three of the bodies above were accepted, so three messages exist: a refused one leaves nothing
  // behind. The second shows that the trimmed text is what gets stored, and that trimming comes
  // before the length check, since it arrived with 503 characters.
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[1].at("body"), json::value(std::string(500, 'b')));
}

TEST_F(Social, ReadingKeepsTheNewestWithinAClampedLimit) {
  const std::string global = "thread_global";
  // 260 messages are ten more than the largest answer, so the upper clamp shows; the clock moves
  // each time to give every message its own time.
  for (int i = 0; i < 260; ++i) {
    now_ += 1000;
    say(global, ann_, "m" + std::to_string(i));
  }
  struct Case {
    std::optional<std::string_view> limit;
    std::size_t count;
  };
  // An absent, empty or unreadable limit means 100. Numbers are clamped to 1 to 250, so "0" and
  // "-5" give one message and "1000" gives 250, and a fraction is cut, so "2.9" gives two.
  for (const Case& c : {Case{std::nullopt, 100}, Case{"0", 1}, Case{"1", 1}, Case{"-5", 1}, Case{"7", 7},
                        Case{"1000", 250}, Case{"many", 100}, Case{"", 100}, Case{"2.9", 2}}) {
    const json::array messages = store_.chatMessagesForUser(global, ben_, c.limit);
    ASSERT_EQ(messages.size(), c.count) << c.limit.value_or("(absent)");
    EXPECT_EQ(messages.back().at("body"), "m259");  // the newest is always last
    // The messages run from oldest to newest and end at m259, so the first follows from the count:
    // a limit of 7 starts at m253, and 250 starts at m10.
    EXPECT_EQ(messages.front().at("body"), json::value("m" + std::to_string(260 - c.count)));
  }
}

// Threads are stored with their members in the order they always had. A stored thread keeps its
// text when a message moves its time on, and the list answers it as stored, with the current
// names as a direct-message thread's title (in its place) and the last message after it all.
TEST_F(Social, ThreadsAreStoredAndAnsweredAsTheyWere) {
  Table<records::ChatThread> threads(storedRecords(store_, "chatThreads"));
  // Serialising keeps the quotes around the time, so the result can be put into the expected JSON
  // text as it is.
  auto at = [](const json::value& answer) { return json::serialize(answer.at("createdAt")); };
  // Gives the member list as JSON text in the sorted order that the store uses for a new
  // direct-message thread.
  auto ids = [](std::string a, std::string b) {
    if (b < a) std::swap(a, b);
    return R"([")" + a + R"(",")" + b + R"("])";
  };
  // The answer is dropped on purpose. Listing comes first so that the global thread is in the
  // table when the next line dereferences it.
  threadIds(ann_);
  const std::string t0 = at(threads.find("thread_global")->toJson());
  EXPECT_EQ(threads.find("thread_global")->text(), R"({"id":"thread_global","type":"global","title":"Global",)"
                                                   R"("memberIds":[],"createdAt":)" + t0 + R"(,"updatedAt":)" + t0 + "}");

  const std::string lobbyId = text(store_.createLobby(ann_, {{"name", "Raid"}, {"size", 1}, {"mapId", "m"},
                                                              {"privacy", "public"}, {"mode", "hero_survival"}}),
                                   "id");
  say("thread_lobby_" + lobbyId, ann_, "go");
  const records::ChatThread& lobby = *threads.find("thread_lobby_" + lobbyId);
  // The clock hasn't moved since the lobby was made, so the thread's creation and update times are
  // equal even after a message. The same holds for the direct-message thread below.
  EXPECT_EQ(lobby.text(), R"({"id":"thread_lobby_)" + lobbyId + R"(","type":"lobby","title":"Lobby: Raid",)"
                          R"("memberIds":[")" + ann_ + R"("],"lobbyId":")" + lobbyId + R"(","createdAt":)" +
                              at(lobby.toJson()) + R"(,"updatedAt":)" + at(lobby.toJson()) + "}");

  befriend(ann_, ben_);
  const json::object dm = store_.createDmThread(ann_, ben_);
  const std::string dmId = text(dm, "id");
  const std::string title = ann_ < ben_ ? "Ann / Ben" : "Ben / Ann";
  EXPECT_EQ(threads.find(dmId)->text(), R"({"id":")" + dmId + R"(","type":"dm","title":")" + title +
                                            R"(","memberIds":)" + ids(ann_, ben_) + R"(,"createdAt":)" + at(dm) +
                                            R"(,"updatedAt":)" + at(dm) + "}");
  EXPECT_EQ(json::serialize(dm), threads.find(dmId)->text());

  // An older thread with members out of sorted order, an unknown `note` and no createdAt. Only its
  // updatedAt may change when a message arrives; the stored title stays "old".
  storedRecords(store_, "chatThreads")
      .put("chat_old", json::parse(R"({"memberIds":[")" + cat_ + R"(",")" + ann_ +
                                   R"("],"note":{"n":1},"type":"dm","title":"old","id":"chat_old",)"
                                   R"("updatedAt":"2020-01-01T00:00:00.000Z"})"));
  // Without this step the message's time would still be that of the earlier threads, and the check
  // on updatedAt would say less.
  now_ += 1000;
  const json::object said = say("chat_old", cat_, "hey");
  const std::string stored = R"({"memberIds":[")" + cat_ + R"(",")" + ann_ +
                             R"("],"note":{"n":1},"type":"dm","title":"old","id":"chat_old","updatedAt":)" +
                             at(said) + "}";
  EXPECT_EQ(threads.find("chat_old")->text(), stored);
  const json::array list = store_.chatThreadsForUser(cat_);
  ASSERT_EQ(list.size(), 2u);
  // The title is made for the answer from the stored member order, hence "Cat / Ann" whatever
  // their ids are, and it takes the place of "old" between type and id. The last message is added
  // at the end.
  EXPECT_EQ(json::serialize(list[1]), R"({"memberIds":[")" + cat_ + R"(",")" + ann_ +
                                          R"("],"note":{"n":1},"type":"dm","title":"Cat / Ann","id":"chat_old","updatedAt":)" +
                                          at(said) + R"(,"lastMessage":)" + json::serialize(said) + "}");
}

TEST_F(Social, LobbyThreadsFollowTheirLobby) {
  const std::string lobbyId = text(store_.createLobby(ann_, {{"name", "Raid night"}, {"size", 1}, {"mapId", "m"},
                                                              {"privacy", "public"}, {"mode", "hero_survival"}}),
                                   "id");
  const std::string threadId = "thread_lobby_" + lobbyId;
  // Ben isn't in the lobby yet. Its thread takes its members from the lobby, so joining below is
  // enough to let him write.
  EXPECT_EQ(failureOf([&] { say(threadId, ben_, "hi"); }),
            "User is not in this chat thread.");
  // The part after "thread_lobby_" is looked up as a lobby id, which is why the failure names the
  // lobby and not the chat thread.
  EXPECT_EQ(failureOf([&] { store_.chatMessagesForUser("thread_lobby_lobby_nope", ann_, {}); }),
            "Unknown lobby.");
  store_.joinLobby(lobbyId, ben_);
  say(threadId, ben_, "hi");
  // Renames the lobby record directly, without touching the thread. The listing below must pick up
  // the new name.
  store_.lobbies().edit(lobbyId)->name = "Raid night 2";

  const json::value thread = store_.chatThreadsForUser(ann_).at(1);
  EXPECT_EQ(thread.at("id"), json::value(threadId));
  EXPECT_EQ(thread.at("type"), "lobby");
  EXPECT_EQ(thread.at("title"), "Lobby: Raid night 2");
  EXPECT_EQ(thread.at("memberIds"), (json::array{json::string(ann_), json::string(ben_)}));
  EXPECT_EQ(thread.at("lobbyId"), json::value(lobbyId));
  EXPECT_EQ(thread.at("lastMessage").at("body"), "hi");
  const records::ChatThread* stored = Table<records::ChatThread>(storedRecords(store_, "chatThreads")).find(threadId);
  // Unlike the title of a direct-message thread, the lobby's new name also reaches the stored
  // record. The last message, in contrast, belongs to the answer alone and must not be stored.
  EXPECT_EQ(stored->title, "Lobby: Raid night 2");
  EXPECT_FALSE(stored->toJson().as_object().contains("lastMessage"));
  // Cat is in no lobby and has no friends: the global thread only.
  EXPECT_EQ(threadIds(cat_), std::vector<std::string>{"thread_global"});
}

TEST_F(Social, ThreadsAreOrderedGlobalFirstThenNewestThenTitle) {
  // Fixed ids, so the member order (and with it each DM title) is known.
  for (auto [id, name] : {std::pair{"usr_1", "Hub"}, {"usr_2", "bea"}, {"usr_3", "Ben"}}) {
    // Put directly into the records, since makePlayer chooses the id itself. With usr_1 the
    // smallest, "Hub" leads both titles and the second name decides the order.
    storedRecords(store_, "users").put(id, json::object{{"id", id},
                                                   {"displayName", name},
                                                   {"authProviders", json::array{"email"}}});
  }
  befriend("usr_1", "usr_2");
  befriend("usr_1", "usr_3");
  // Both threads are opened without moving the clock, Ben's first, so equal times leave the title
  // to decide and creation order can't explain the expected result.
  const std::string withBen = text(store_.createDmThread("usr_1", "usr_3"), "id");  // "Hub / Ben"
  const std::string withBea = text(store_.createDmThread("usr_1", "usr_2"), "id");  // "Hub / bea"
  // Same time: title order without regard to case puts "bea" before "Ben".
  EXPECT_EQ(threadIds("usr_1"), (std::vector<std::string>{"thread_global", withBea, withBen}));
  now_ += 5000;
  say(withBen, "usr_3", "newer");
  // The message makes Ben's thread the newest of the three, yet the global one keeps its place in
  // front: time orders the threads after it.
  EXPECT_EQ(threadIds("usr_1"), (std::vector<std::string>{"thread_global", withBen, withBea}));
  now_ += 5000;
  say("thread_global", "usr_3", "global is first anyway");
  EXPECT_EQ(threadIds("usr_1").front(), "thread_global");
  EXPECT_EQ(store_.chatThreadsForUser("usr_1").at(0).at("lastMessage").at("body"), "global is first anyway");
}

}  // namespace
