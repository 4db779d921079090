/*
 * Starts one service and checks that both health paths answer 200 with exactly {"ok": true} as
 * JSON, and that stopping it returns 0.
 */
#include <gtest/gtest.h>

#include "support/http_client.h"
#include "support/service_process.h"

using namespace tovek::testing;

TEST(ApiHealth, BothPathsAnswerOk) {
  ServiceProcess service;
  for (const char* path : {"/health", "/api/health"}) {
    auto r = http_request("GET", service.base_url() + path);
    EXPECT_EQ(r.status, 200) << path;
    EXPECT_EQ(r.json(), (boost::json::value{{"ok", true}})) << path;
    EXPECT_EQ(r.headers["content-type"], "application/json") << path;
  }
  EXPECT_EQ(service.stop(), 0);
}
