#include <gtest/gtest.h>

#include "core/page_origin.h"

using namespace tovek::launcher;

TEST(PageOrigin, OnlyTheLaunchersOwnPageIsItsPage) {
  struct Case {
    const char* uri;
    bool own;
  } cases[] = {
      {"tovek://localhost/index.html", true},
      {"tovek://localhost/index.html?stripe=success#top", true},
      {"tovek://localhost", true},
      {"tovek://localhost?x", true},
      {"tovek://localhost.evil.example/index.html", false},
      {"tovek://localhost:8080/index.html", false},
      {"tovek://other/index.html", false},
      {"http://localhost/index.html", false},
      {"http://127.0.0.1:8080/tovek://localhost/", false},
      {"about:blank", false},
      {"data:text/html,<p>tovek://localhost/</p>", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_launcher_page_uri(c.uri), c.own) << c.uri;
}

TEST(PageOrigin, OnlyHttpAndHttpsWithAHostGoToTheBrowser) {
  struct Case {
    const char* uri;
    bool browser;
  } cases[] = {
      {"https://checkout.example.com/pay/cs_123#fid", true},
      {"http://127.0.0.1:8080/x", true},
      {"HTTPS://Example.com", true},
      {"http://user@example.com/", true},
      {"http://[::1]:80/", true},
      {"http://", false},
      {"http:///path", false},
      {"http://:80/", false},
      {"http://[]/", false},
      {"https:example.com", false},
      {"javascript:alert(1)", false},
      {"file:///etc/passwd", false},
      {"tovek://localhost/index.html", false},
      {"steam://run/1", false},
      {"data:text/html,x", false},
      {"http://example.com/a b", false},
      {"http://example.com/\n--flag", false},
      {" http://example.com/", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_browser_uri(c.uri), c.browser) << c.uri;
}

TEST(PageOrigin, TheLogSeesTheOriginOnly) {
  struct Case {
    const char* uri;
    const char* logged;
  } cases[] = {
      {"http://127.0.0.1:8080/api/auth/steam/poll/secret-attempt?x=1", "http://127.0.0.1:8080"},
      {"https://user:password@example.com/path", "https://example.com"},
      {"https://example.com?session=abc", "https://example.com"},
      {"javascript:alert(document.cookie)", "javascript:"},
      {"data:text/html,<script>1</script>", "data:"},
      {"no scheme here", "(no scheme)"},
      {"", "(no scheme)"},
  };
  for (const auto& c : cases) EXPECT_EQ(uri_origin_for_log(c.uri), c.logged) << c.uri;
}
