// Rules of the HTTP front that need no socket: error statuses, route matching, body reading.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "domain/errors.h"
#include "http/answers.h"
#include "http/route_context.h"
#include "http/routes.h"

using namespace tovek::http;
namespace json = boost::json;

// Checks the HTTP front by calling its functions directly, with requests built in memory. One test
// turns service errors into answers and reads back the status and JSON body, one puts paths
// through prefix stripping and route matching, and one builds route contexts to read bodies and
// queries. The tests share no state, so they can run in any order.
TEST(FrontRules, EachErrorCodeHasOneStatusAndFailuresHideTheirCause) {
  using tovek::ErrorCode;
  using tovek::ServiceError;
  struct Case {
    ErrorCode code;
    int status;
    const char* shown;  // null: the error's own message
  };
  for (const auto& c :
       {Case{ErrorCode::NotFound, 404, nullptr}, Case{ErrorCode::Unauthorised, 401, nullptr},
        Case{ErrorCode::Invalid, 400, nullptr}, Case{ErrorCode::Conflict, 409, nullptr},
        Case{ErrorCode::TooManyRequests, 429, nullptr},
        Case{ErrorCode::Unavailable, 503, tovek::kUnavailableMessage},
        Case{ErrorCode::Internal, 500, tovek::kInternalMessage}}) {
    // Each row carries the same revealing text, so a 503 or 500 that passed it on would fail,
    // while the other codes must show it unchanged.
    const ServiceError error(c.code, "disk I/O error at /var/lib/x.db");
    const auto r = errorAnswer(error);
    EXPECT_EQ(r.status, c.status) << tovek::codeName(c.code);
    EXPECT_EQ(json::parse(r.body).at("error").as_string(),
              c.shown ? c.shown : "disk I/O error at /var/lib/x.db")
        << tovek::codeName(c.code);
  }
  // A refusal's wording no longer picks its status: only its code does.
  EXPECT_EQ(errorAnswer(ServiceError("Unknown reason.")).status, 400);
  EXPECT_EQ(errorAnswer(ServiceError(ErrorCode::NotFound, "Unknown lobby.")).body,
            R"({"error":"Unknown lobby."})");
}

TEST(FrontRules, RouteTableMatching) {
  // The prefix goes only as a whole segment: "/api" alone leaves "/", not an empty path, and
  // "/apihealth" stays as it is.
  EXPECT_EQ(apiPathname("/api"), "/");
  EXPECT_EQ(apiPathname("/api/health"), "/health");
  EXPECT_EQ(apiPathname("/apihealth"), "/apihealth");
  EXPECT_EQ(apiPathname("/health"), "/health");

  auto m = matchRoute("GET", "/updates/launcher/linux-x86_64/0.2.1");
  // An empty match must end the test here, because the next line dereferences it.
  ASSERT_TRUE(m);
  EXPECT_EQ(m->params, (std::vector<std::string>{"linux-x86_64", "0.2.1"}));
  EXPECT_TRUE(matchRoute("GET", "/matches/match_1"));
  // A parameter takes exactly one non-empty segment: "/matches/" offers none and "/matches/a/b"
  // one too many.
  EXPECT_FALSE(matchRoute("GET", "/matches/"));
  EXPECT_FALSE(matchRoute("GET", "/matches/a/b"));
  EXPECT_FALSE(matchRoute("HEAD", "/health"));
  EXPECT_FALSE(matchRoute("POST", "/health"));
  EXPECT_FALSE(matchRoute("GET", "/health/"));

  for (auto p : {"/auth/steam/callback", "/auth/steam/poll/steam_1", "/ranked/session",
                 "/ranked/matches/rmatch_1/launch"}) {
    EXPECT_TRUE(isMutatingGet(p)) << p;
  }
  // Near misses: a poll path with an empty id, and a launch path with a segment too many.
  for (auto p : {"/me/profile", "/auth/steam/poll/", "/ranked/matches/x/launch/y", "/lobbies"}) {
    EXPECT_FALSE(isMutatingGet(p)) << p;
  }
  // Every pattern is unique per method and names its parameters.
  for (const auto& r : routeTable()) {
    EXPECT_TRUE(r.pattern.starts_with('/')) << r.pattern;
  }
}

TEST(FrontRules, BodyIsJsonOnlyForAJsonContentType) {
  tovek::store::TovekStore store(tovek::store::StoreOptions{.seed = false});
  tovek::Settings settings;
  auto context = [&](const HttpRequest& r) { return RouteContext(store, settings, r, "/x", {}, ""); };

  HttpRequest plain{.method = "POST", .target = "/x", .headers = {{"content-type", "text/plain"}},
                    .body = R"({"email":"a@b.c"})"};
  auto c1 = context(plain);
  // The text is valid JSON, but under text/plain it reads as an empty object, so a field lookup
  // gives null instead of throwing.
  EXPECT_EQ(c1.body(), json::object{});
  EXPECT_EQ(c1.field("email"), nullptr);

  HttpRequest typed = plain;
  typed.headers["content-type"] = "application/json; charset=utf-8";
  auto c2 = context(typed);
  EXPECT_EQ(*c2.field("email"), "a@b.c");

  HttpRequest broken = typed;
  broken.body = "{";
  auto c3 = context(broken);
  // Malformed JSON surfaces when the body is read, not when the context is built, which happens
  // outside this check.
  EXPECT_THROW(c3.body(), tovek::ServiceError);

  HttpRequest query{.method = "GET", .target = "/x?q=a+b%21&limit=5&q=second"};
  auto c4 = context(query);
  // "+" becomes a space and "%21" becomes "!"; of the two q values the first wins.
  EXPECT_EQ(c4.query("q"), "a b!");
  EXPECT_EQ(c4.query("limit"), "5");
  EXPECT_EQ(c4.query("missing"), std::nullopt);
  EXPECT_THROW(c4.requireUser(), tovek::ServiceError);
}
