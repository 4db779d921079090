// Database failover: a PostgreSQL primary with a synchronous streaming standby, the service on a
// connection string naming both that targets the writable one. Under a steady load of writes the
// primary stops hard and the standby is promoted: the service answers writes again by itself
// within 10 s, and every write it answered, before, during and after, is on the promoted server.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/json.hpp>

#include "persistence/postgres_database.h"
#include "play_test_support.h"
#include "support/http_client.h"
#include "support/pg_server.h"
#include "support/service_process.h"

using namespace tovek;
using namespace tovek::testing;
namespace json = boost::json;
using Clock = std::chrono::steady_clock;

TEST(Failover, ThePromotedStandbyHoldsEveryAnsweredWriteAndServiceResumesByItself) {
  if (!PgServer::unavailable().empty()) GTEST_SKIP() << PgServer::unavailable();
  constexpr int kWriters = 4;
  constexpr int kAccountsPerWriter = 30;  // 120 players, at most 254 (one address each)
  PgServer primary;
  const std::string database = primary.freshDatabase();
  std::vector<std::string> tokens;
  {
    store::StoreOptions options;
    options.seed = false;
    store::TovekStore s(std::move(options));
    for (int i = 0; i < kWriters * kAccountsPerWriter; ++i) {
      const std::string writer = makePlayer(s, "Writer" + std::to_string(i));
      tokens.push_back(s.accounts().createSessionToken(writer));
    }
    persistence::PostgresDatabase db(primary.url(database));
    db.write(s.compactSnapshotText(), s.now());
  }
  PgServer standby(PgServer::Standby{primary, "standby1"});
  // Commits on the primary wait until the standby has the change.
  primary.execute("alter system set synchronous_standby_names = 'standby1'");
  primary.execute("select pg_reload_conf()");
  const auto synced = Clock::now() + std::chrono::seconds(30);
  for (;;) {
    try {
      primary.execute(
          "do $$ begin if not exists (select 1 from pg_stat_replication where application_name = "
          "'standby1' and sync_state = 'sync') then raise exception 'not yet'; end if; end $$");
      break;
    } catch (const std::exception& e) {
      ASSERT_LT(Clock::now(), synced) << "the standby never became synchronous: " << e.what();
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

  const std::string url = "postgresql://tovek@127.0.0.1:" + std::to_string(primary.port()) +
                          ",127.0.0.1:" + std::to_string(standby.port()) + "/" + database +
                          "?target_session_attrs=read-write&connect_timeout=2";
  // No checkpoint folds (and caps) the journal during the run: every message stays readable.
  // The writers come through a load balancer (this test, as a trusted proxy) for many players at
  // their own addresses, so that the chat limits of one player or address never hold the load up.
  ServiceProcess service({{"TOVEK_DATABASE", url},
                          {"TOVEK_CHECKPOINT_ENTRIES", "1000000"},
                          {"TOVEK_TRUSTED_PROXIES", "127.0.0.1"}});

  std::mutex mutex;
  std::vector<std::string> answered;  // ids of the messages the service stored, by its answer
  std::atomic<bool> stop{false};
  std::atomic<bool> primary_gone{false};
  std::atomic<int> after{0};        // writes sent once the primary was gone, and answered
  std::atomic<int> refused{0};      // writes answered with an error (the database was away)
  Clock::time_point killed_at, first_after;
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      for (int i = 0; !stop; ++i) {
        const bool sentAfterStop = primary_gone;
        const int account = w * kAccountsPerWriter + i % kAccountsPerWriter;
        const auto r = http_request(
            "POST", service.base_url() + "/chat/threads/thread_global/messages",
            json::serialize(json::object{{"body", "w" + std::to_string(w) + "-" + std::to_string(i)}}),
            {"content-type: application/json", "authorization: Bearer " + tokens[account],
             "x-forwarded-for: 198.51.100." + std::to_string(account + 1)});
        if (r.status != 200) {
          ++refused;
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
          continue;
        }
        std::lock_guard lock(mutex);
        answered.emplace_back(r.json().at("id").as_string());
        // Sent once the primary was gone: only the promoted standby can have taken it.
        if (sentAfterStop && after++ == 0) first_after = Clock::now();
      }
    });
  }
  auto answeredCount = [&] {
    std::lock_guard lock(mutex);
    return answered.size();
  };
  const auto warm = Clock::now() + std::chrono::seconds(20);
  while (answeredCount() < 200 && Clock::now() < warm) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_GE(answeredCount(), 200u) << service.output();

  primary.stopImmediately();
  killed_at = Clock::now();
  primary_gone = true;
  const std::size_t atStop = answeredCount();
  standby.promote();
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  while (after < 200 && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  stop = true;
  for (auto& t : writers) t.join();
  ASSERT_GE(after.load(), 200) << service.output();
  const double seconds = std::chrono::duration<double>(first_after - killed_at).count();
  std::printf("failover: writes answered again %.2f s after the primary stopped (promotion "
              "included); %zu answered before, %d sent after and answered, %d refused meanwhile\n",
              seconds, atStop, after.load(), refused.load());
  EXPECT_LE(seconds, 10.0);

  // Every answered message is in the promoted server's state (row and journal).
  persistence::PostgresDatabase promoted(standby.url(database));
  const auto stored = promoted.readState();
  std::string text = stored.row.value_or("");
  for (const auto& e : stored.journal) text += e.text;
  std::size_t missing = 0;
  std::string firstMissing;
  for (const auto& id : answered) {
    if (text.find(id) == std::string::npos && missing++ == 0) firstMissing = id;
  }
  std::printf("failover: %zu answered writes checked on the promoted server, %zu missing\n",
              answered.size(), missing);
  EXPECT_EQ(missing, 0u) << "first missing: " << firstMissing;
  EXPECT_EQ(service.stop(), 0);
}
