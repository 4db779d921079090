// A newcomer's first lesson in the real launcher window against the real service: "Start Lesson"
// starts the stand-in game, which plays and reports with its launch token; the window follows the
// won lesson into the first campaign run, whose report ends in the post-game summary.
#include <gtest/gtest.h>

#include <regex>

#include "desktop_support.h"

using namespace desktop;

namespace {

const fs::path kLauncher = TOVEK_LAUNCHER_BINARY;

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
  TempRoot root;
  Service service(root.path(), {{"TOVEK_LAUNCH_TOKEN_SECRET", "desktop-launch-secret"}});
  ASSERT_TRUE(service.start()) << read_file(service.log()) << read_file(service.mail_log());
  const std::string api = service.api();
  const fs::path records = service.mail_records();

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
      << read_file(service.mail_log());
  json::value session = post_json(api + "/auth/email/confirm",
                                  {{"verificationId", registered.at("verificationId")}, {"code", code}});
  ASSERT_TRUE(session.as_object().contains("token")) << json::serialize(session);
  const std::string token(session.at("token").as_string());

  // The stand-in game installed where the launcher looks for the game, newer than any release.
  const fs::path game_dir = root.path() / "game";
  fs::create_directories(game_dir);
  fs::copy_file(TOVEK_FAKE_GAME, game_dir / "Tovek.x86_64");
  std::ofstream(game_dir / ".tovek-version") << "999.0.0";

  auto launcher_env = service.launcher_env();
  launcher_env.insert(launcher_env.end(), {{"TOVEK_GAME_DIR", game_dir.string()},
                                           {"TOVEK_FAKE_GAME_REPORT_DELAY_MS", "1500"},
                                           {"TOVEK_FAKE_GAME_RECORD", ""}});
  DesktopLauncher launcher(root.path(), kLauncher, launcher_env);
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
      << read_file(service.log()) << "\nlauncher:\n" << read_file(launcher.launcher_log());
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
