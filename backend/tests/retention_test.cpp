// Retention of what players no longer see: canceled and matched ranked tickets and completed
// lobbies with their chat leave the store once they ended longer ago than the retention period,
// whatever else is kept, so that the state stops growing with the traffic.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "ranked_test_support.h"
#include "store/records/social.h"
#include "store/table.h"
#include "store/tovek_store.h"
#include "support/stored_records.h"

using namespace tovek;
using namespace tovek::testing;
namespace json = boost::json;

namespace {

constexpr std::int64_t kHour = 60 * 60 * 1000;

class Retention : public ::testing::Test {
 protected:
  Retention() : store_(options()) {}
  store::StoreOptions options() {
    store::StoreOptions o;
    o.seed = false;
    o.clock = [this] { return now_; };
    o.retentionMs = 24 * kHour;
    return o;
  }
  // A ranked ticket that is canceled at once.
  std::string canceledTicket(const std::string& player) {
    const auto ticket = store_.joinRankedQueue(player, "ranked_1v1_solo", nullptr);
    store_.leaveRankedQueue(player);
    return std::string(ticket.at("id").as_string());
  }
  // A lobby with two messages in its thread, then closed.
  std::string completedLobby(const std::string& host) {
    const std::string id(store_.createLobbyUnchecked(host, json::object{{"name", "Commander's Game"},
                                                                        {"size", 1},
                                                                        {"mapId", "forest-basin"},
                                                                        {"privacy", "public"}})
                             .at("id")
                             .as_string());
    for (const char* text : {"gg", "rematch?"}) {
      const json::value body = text;
      store_.sendChatMessage("thread_lobby_" + id, host, &body);
    }
    store_.closeLobby(id, {"ops", "test"});
    return id;
  }
  std::size_t lobbyMessages(const std::string& lobbyId) const {
    std::size_t n = 0;
    for (const auto& e : storedRecords(store_, "chatMessages")) {
      n += store::Table<store::records::ChatMessage>::of(e).threadId == "thread_lobby_" + lobbyId;
    }
    return n;
  }

  std::int64_t now_ = 1'800'000'000'000;
  store::TovekStore store_;
};

}  // namespace

TEST_F(Retention, FinishedRecordsLeaveAfterThePeriodAndLiveOnesStay) {
  const auto host = makePlayer(store_, "Host");
  const auto leaver = makeRankedPlayer(store_, "Leaver");
  const auto waiter = makeRankedPlayer(store_, "Waiter", 2400);
  const std::string canceled = canceledTicket(leaver);
  const std::string done = completedLobby(host);
  const std::string forming(store_.createLobbyUnchecked(host, json::object{{"name", "Open"},
                                                                          {"size", 1},
                                                                          {"mapId", "forest-basin"},
                                                                          {"privacy", "public"}})
                                .at("id")
                                .as_string());
  const json::value hello = "hello";
  store_.sendChatMessage("thread_global", host, &hello);
  now_ += 12 * kHour;
  const std::string queued(store_.joinRankedQueue(waiter, "ranked_1v1_solo", nullptr).at("id").as_string());

  struct Step {
    std::int64_t after;  // since the first records ended
    bool finishedKept;
  };
  const std::int64_t start = now_ - 12 * kHour;
  for (const Step& step : {Step{12 * kHour, true}, Step{24 * kHour, true}, Step{24 * kHour + 1, false},
                           Step{60 * kHour, false}}) {
    now_ = start + step.after;
    store_.applyRetention();
    SCOPED_TRACE(step.after);
    EXPECT_EQ(storedRecords(store_, "tickets").contains(canceled), step.finishedKept);
    EXPECT_EQ(storedRecords(store_, "lobbies").contains(done), step.finishedKept);
    EXPECT_EQ(storedRecords(store_, "chatThreads").contains("thread_lobby_" + done), step.finishedKept);
    EXPECT_EQ(lobbyMessages(done), step.finishedKept ? 2u : 0u);
    // What is still in use stays, however old.
    EXPECT_TRUE(storedRecords(store_, "tickets").contains(queued));
    EXPECT_TRUE(storedRecords(store_, "lobbies").contains(forming));
    EXPECT_EQ(storedRecords(store_, "chatMessages").size(), 1u + lobbyMessages(done));
  }
}

TEST_F(Retention, TheStateStopsGrowingWithTheTraffic) {
  const auto host = makePlayer(store_, "Host");
  const auto player = makeRankedPlayer(store_, "Player");
  std::size_t most = 0;
  for (int hour = 0; hour < 24 * 10; ++hour) {  // ten days, one queue leave and one game an hour
    canceledTicket(player);
    completedLobby(host);
    store_.applyRetention();
    most = std::max({most, storedRecords(store_, "tickets").size(), storedRecords(store_, "lobbies").size()});
    now_ += kHour;
  }
  // A day's worth (and the hour at the edge), not ten days'.
  EXPECT_LE(most, 25u);
  EXPECT_LE(storedRecords(store_, "chatMessages").size(), 2 * 25u);
  EXPECT_LE(storedRecords(store_, "chatThreads").size(), 25u + 1);
}
