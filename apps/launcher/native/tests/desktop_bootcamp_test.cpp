// A newcomer's first lesson in the real launcher window against the real service: "Start Lesson"
// starts the stand-in game, which plays and reports with its launch token; the window follows the
// won lesson into the first campaign run, whose report ends in the post-game summary.
#include <gtest/gtest.h>

#include <regex>

#include "desktop_support.h"

using namespace desktop;

namespace {

const fs::path kLauncher = TOVEK_LAUNCHER_BINARY;

struct Address {
  std::string host;
  int port = 0;
};

// host and port of the API base URL the launcher was built with.
Address built_service_address() {
  static const std::regex form(R"(^https?://([^/:]+):(\d+)(/.*)?$)");
  std::smatch m;
  const std::string url = TOVEK_API_BASE_URL_FOR_TESTS;
  if (!std::regex_match(url, m, form)) return {};
  return {m[1], std::stoi(m[2])};
}

bool port_free(const Address& a) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(a.port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return free;
}

json::value post_json(const std::string& url, const json::object& body) {
  CURL* curl = curl_easy_init();
  std::string out;
  const std::string text = json::serialize(body);
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, text.c_str());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(text.size()));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &out);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  const CURLcode rc = curl_easy_perform(curl);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  if (rc != CURLE_OK) throw std::runtime_error(std::string("POST failed: ") + curl_easy_strerror(rc));
  return json::parse(out);
}

// Text shown by the page, or "" while it cannot be read.
std::string page_text(DesktopLauncher& launcher, const std::string& script) {
  try {
    json::value v = launcher.execute(script);
    return v.is_string() ? std::string(v.as_string()) : std::string();
  } catch (const std::exception&) {
    return {};
  }
}

bool click_button(DesktopLauncher& launcher, const std::string& scope, const std::string& label) {
  json::value clicked = launcher.execute(
      "const [scope, label] = arguments;"
      "const b = [...document.querySelectorAll(scope + ' button')]"
      "  .find((x) => x.textContent.trim() === label && !x.disabled);"
      "if (b) b.click(); return !!b;",
      json::array{scope, label});
  return clicked.is_bool() && clicked.as_bool();
}

}  // namespace

TEST(DesktopBootcamp, StartLessonPlaysReportsAndArrivesAtThePostGameSummary) {
  const Address service_address = built_service_address();
  ASSERT_GT(service_address.port, 0) << "unexpected API base URL " << TOVEK_API_BASE_URL_FOR_TESTS;
  // The launcher's service address is fixed when it is built; another service using it (a
  // developer's running scripts/run) leaves nothing for this test to talk to.
  if (!port_free(service_address)) {
    GTEST_SKIP() << "port " << service_address.port << " is in use; the launcher was built for "
                 << TOVEK_API_BASE_URL_FOR_TESTS;
  }
  TempRoot root;
  const fs::path records = root.path() / "mail.jsonl";
  const int mail_port = free_port();
  ProcessGroup mail({TOVEK_MAIL_STANDIN, "--listen", "127.0.0.1:" + std::to_string(mail_port),
                     "--key", "desktop-mail-key", "--record", records.string()},
                    environment_with({}), (root.path() / "mail.log").string());
  fs::create_directories(root.path() / "service");
  ProcessGroup service(
      {TOVEK_SERVICE_BINARY},
      environment_with(
          {{"TOVEK_LISTEN", service_address.host + ":" + std::to_string(service_address.port)},
           {"TOVEK_DATABASE", "sqlite:" + (root.path() / "service/tovek.db").string()},
           {"TOVEK_LAUNCH_TOKEN_SECRET", "desktop-launch-secret"},
           {"RESEND_API_KEY", "desktop-mail-key"},
           {"TOVEK_RESEND_API_URL", "http://127.0.0.1:" + std::to_string(mail_port)}}),
      (root.path() / "service.log").string());
  ASSERT_TRUE(wait_until(
      [&] { return read_file(root.path() / "service.log").find("listening on") != std::string::npos; },
      std::chrono::seconds(30)))
      << read_file(root.path() / "service.log");
  const std::string api = TOVEK_API_BASE_URL_FOR_TESTS;

  // A newcomer with a verified account.
  const std::string email = "newcomer@example.com";
  json::value registered = post_json(api + "/auth/email/register",
                                     {{"email", email}, {"displayName", "Newcomer"}, {"password", "battle4Ever"}});
  ASSERT_TRUE(registered.as_object().contains("verificationId")) << json::serialize(registered);
  std::string code;
  ASSERT_TRUE(wait_until(
      [&] {
        std::smatch m;
        const std::string sent = read_file(records);
        static const std::regex six(R"(\b(\d{6})\b)");
        if (!std::regex_search(sent, m, six)) return false;
        code = m[1];
        return true;
      },
      std::chrono::seconds(30)))
      << read_file(root.path() / "mail.log");
  json::value session = post_json(api + "/auth/email/confirm",
                                  {{"verificationId", registered.at("verificationId")}, {"code", code}});
  ASSERT_TRUE(session.as_object().contains("token")) << json::serialize(session);
  const std::string token(session.at("token").as_string());

  // The stand-in game installed where the launcher looks for the game, newer than any release.
  const fs::path game_dir = root.path() / "game";
  fs::create_directories(game_dir);
  fs::copy_file(TOVEK_FAKE_GAME, game_dir / "Tovek.x86_64");
  std::ofstream(game_dir / ".tovek-version") << "999.0.0";

  DesktopLauncher launcher(root.path(), kLauncher,
                           {{"TOVEK_GAME_DIR", game_dir.string()},
                            {"TOVEK_FAKE_GAME_REPORT_DELAY_MS", "1500"},
                            {"TOVEK_FAKE_GAME_RECORD", ""}});
  ASSERT_TRUE(launcher.wait_for_page()) << read_file(root.path() / "processes.log");
  launcher.execute("localStorage.setItem('tovek.session.v2', arguments[0]); location.reload(); return null;",
                   json::array{token});
  ASSERT_TRUE(wait_until(
      [&] {
        return page_text(launcher,
                         "return [...document.querySelectorAll('nav button')]"
                         "  .some((b) => b.textContent.trim() === 'Log out') ? 'in' : '';") == "in";
      },
      std::chrono::seconds(60)))
      << "never signed in";
  ASSERT_TRUE(click_button(launcher, "nav", "Bootcamp"));
  ASSERT_TRUE(wait_until([&] { return click_button(launcher, "main", "Start Lesson"); }, std::chrono::seconds(30)));

  // No further help: the lesson is played and won, the campaign run follows and is reported too.
  const std::string summary_script =
      "const h = [...document.querySelectorAll('main h2')].map((e) => e.textContent.trim());"
      "return h.includes('Team 1 Wins') && document.querySelector('[data-testid=postgame-summary]')"
      "  ? document.querySelector('[data-testid=status-line]').textContent : '';";
  std::string status;
  EXPECT_TRUE(wait_until(
      [&] {
        status = page_text(launcher, summary_script);
        return !status.empty();
      },
      std::chrono::seconds(120)))
      << "game log:\n" << read_file(game_dir / "fake-game.log") << "\nservice:\n"
      << read_file(root.path() / "service.log") << "\nlauncher:\n" << read_file(launcher.launcher_log());
  EXPECT_EQ(status, "Match complete: Team 1 wins");

  const std::string game_log = read_file(game_dir / "fake-game.log");
  EXPECT_NE(game_log.find("playing single-player tutorial match"), std::string::npos) << game_log;
  EXPECT_NE(game_log.find("playing single-player campaign match"), std::string::npos) << game_log;
  EXPECT_NE(game_log.find("reported match"), std::string::npos) << game_log;
  // The run is on the page and in the service's records: back to the campaign with its ladder.
  EXPECT_TRUE(click_button(launcher, "main", "Back To Single Player"));
  EXPECT_TRUE(wait_until(
      [&] {
        return page_text(launcher,
                         "const p = document.querySelector('[data-testid=leaderboards-panel]');"
                         "return p ? p.textContent : '';")
                   .find("Newcomer") != std::string::npos;
      },
      std::chrono::seconds(30)));
}
