// A newcomer's first lesson in the real launcher window against the real service: "Start Lesson"
// starts the stand-in game, which plays and reports with its launch token; the window follows the
// won lesson into the first campaign run, whose report ends in the post-game summary.
#include <gtest/gtest.h>

#include "desktop_support.h"

using namespace desktop;

namespace {

const fs::path kLauncher = TOVEK_LAUNCHER_BINARY;

}  // namespace

TEST(DesktopBootcamp, StartLessonPlaysReportsAndArrivesAtThePostGameSummary) {
  TempRoot root;
  Service service(root.path(), {{"TOVEK_LAUNCH_TOKEN_SECRET", "desktop-launch-secret"}});
  ASSERT_TRUE(service.start()) << read_file(service.log()) << read_file(service.mail_log());
  const std::string api = service.api();

  // A newcomer with a verified account.
  const std::string email = "newcomer@example.com";
  json::value session = service.verified_player(email, "Newcomer");
  ASSERT_TRUE(session.is_object()) << read_file(service.log()) << read_file(service.mail_log());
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
  ASSERT_TRUE(sign_in_with_session(launcher, token)) << "never signed in";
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
