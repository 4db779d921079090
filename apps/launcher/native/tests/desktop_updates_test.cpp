// Game preparation and updates in the real launcher window against the real service: releases
// published with tools/publish-release, served by a local file host, installed by the launcher.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "desktop_support.h"
#include "file_server.h"

using namespace desktop;

namespace {

// The three paths come in as compile-time macros, so the test runs the binaries that its own build
// names.
const fs::path kLauncher = TOVEK_LAUNCHER_BINARY;
const fs::path kFakeGame = TOVEK_FAKE_GAME;
const fs::path kPublish = TOVEK_PUBLISH_RELEASE;


// Publishes the stand-in game as `version` into `www` (chunks of 64 KiB, relative URLs).
void publish(const fs::path& root, const fs::path& www, const std::string& version) {
  // Each version gets its own source folder, so publishing 0.2.4 does not touch the files that
  // 0.2.3 was made from. The build.txt inside carries the version and is what later shows which
  // build is installed.
  fs::path game = root / ("game-" + version);
  fs::create_directories(game);
  fs::copy_file(kFakeGame, game / "Tovek.x86_64", fs::copy_options::overwrite_existing);
  std::ofstream(game / "build.txt") << "stand-in build " << version << "\n";
  // The temporary stream above is closed at the end of its statement, so build.txt is complete
  // before the tool reads the folder. A fatal assertion in a helper ends only the helper: after a
  // failed publish the calling test still goes on, with the failure recorded.
  ASSERT_EQ(run_program({kPublish.string(), "--game-dir", game.string(), "--version", version,
                 "--launcher-version", "0.2.3", "--out", www.string(), "--chunk-bytes", "65536"}),
            0);
}

// Once armed, requests whose path holds the marker wait until the test lets them through.
class Gate {
 public:
  explicit Gate(std::string marker) : marker_(std::move(marker)) {}
  void arm() {
    std::lock_guard lock(mutex_);
    armed_ = true;
  }
  void pass(const std::string& path) {
    if (path.find(marker_) == std::string::npos) return;
    {
      std::lock_guard lock(mutex_);
      if (!armed_) return;
    }
    std::unique_lock lock(mutex_);
    waiting_ = true;
    changed_.notify_all();
    changed_.wait_for(lock, std::chrono::seconds(120), [&] { return open_; });
  }
  bool someone_waiting() {
    std::lock_guard lock(mutex_);
    return waiting_;
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::string marker_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool armed_ = false, waiting_ = false, open_ = false;
};

// Functions stored on the page's window, so they last as long as that page does and must be
// installed before click or the dialog check can use them. __button prefers an aria-label over the
// visible text, so a button that has both is found by its label only. __dialog gives null when no
// dialog is open; an open one must have a heading and a game row, or reading textContent throws.
const char* kPageHelpers =
    "window.__status = () => document.querySelector('[data-testid=status-line]').textContent;"
    "window.__button = (name) => [...document.querySelectorAll('button')]"
    "  .find((b) => (b.getAttribute('aria-label') || b.textContent.trim()) === name);"
    "window.__dialog = () => { const d = document.querySelector('[role=dialog]');"
    "  return d ? {title: d.querySelector('h2').textContent,"
    "              game: d.querySelector('[data-testid=update-row-game] dd').textContent} : null; };"
    "return null;";

// Gives an empty string while the helpers are not installed or when the script returns something
// other than text, so polling can simply go on.
std::string status_of(DesktopLauncher& launcher) {
  auto v = launcher.execute("return window.__status ? window.__status() : '';");
  return v.is_string() ? std::string(v.as_string()) : "";
}

// The text must match exactly. The limit is two minutes because the status appears only after a
// whole download and installation.
bool wait_for_status(DesktopLauncher& launcher, const std::string& text) {
  return wait_until([&] { return status_of(launcher) == text; }, std::chrono::seconds(120));
}

void click(DesktopLauncher& launcher, const std::string& name) {
  auto clicked = launcher.execute(
      "const b = window.__button(arguments[0]); if (!b || b.disabled) return false; b.click(); return true;",
      json::array{json::value(name)});
  ASSERT_EQ(clicked, json::value(true))
      << name << " among "
      << json::serialize(launcher.execute(
             "return [...document.querySelectorAll('button')].map((b) =>"
             " (b.getAttribute('aria-label') || b.textContent.trim()) + (b.disabled ? ' (disabled)' : ''));"));
}

// Unwraps the reply's "value" member. A reply without one is returned whole, so that the caller's
// assertion can print what came back instead.
json::value installed_game(DesktopLauncher& launcher) {
  json::value reply = launcher.invoke("installed_game");
  return reply.as_object().contains("value") ? reply.at("value") : reply;
}

}  // namespace

TEST(DesktopUpdates, InstallsAtStartUpOffersANewerReleaseVerifiesRepairsAndRefusesAWrongDigest) {
  TempRoot root;
  fs::path www = root.path() / "www";
  fs::create_directories(www);
  // The update downloads chunks of the content index (shared by every release).
  Gate gate("/releases/chunks/");
  tovek::fixtures::FileServer files(www.string());
  files.set_before_response([&](const std::string& path) { gate.pass(path); });
  struct OpenAtEnd {  // a failed test never leaves a request of the file host waiting
    Gate& gate;
    ~OpenAtEnd() { gate.open(); }
  } open_at_end{gate};
  publish(root.path(), www, "0.2.3");
  // Restarted below to serve the latest manifest of `www`, on the same port.
  Service service(root.path(), {{"TOVEK_DATABASE", "memory"},
                                {"TOVEK_RELEASE_FILE", (www / "manifest.json").string()},
                                {"TOVEK_RELEASE_BASE_URL", files.base_url()}});
  ASSERT_TRUE(service.start()) << read_file(service.log());

  ::unsetenv("TOVEK_GAME_DIR");
  ::unsetenv("TOVEK_GAME_EXECUTABLE");
  DesktopLauncher launcher(root.path(), kLauncher, service.launcher_env());
  ASSERT_TRUE(launcher.wait_for_page()) << read_file(root.path() / "processes.log");
  launcher.execute(kPageHelpers);

  // A fresh data root: the start-up preparation installs the published release.
  ASSERT_TRUE(wait_for_status(launcher, "Tovek game 0.2.3 is ready."))
      << status_of(launcher) << "\n" << read_file(launcher.launcher_log());
  json::value game = installed_game(launcher);
  ASSERT_TRUE(game.is_object()) << json::serialize(game);
  EXPECT_EQ(game.at("version"), json::value("0.2.3"));
  fs::path executable = std::string(game.at("executable").as_string());
  EXPECT_TRUE(fs::exists(executable));
  EXPECT_EQ(executable.parent_path().string().rfind(launcher.data_root().string(), 0), 0u)
      << executable;

  // A newer release appears while the launcher runs: a manual check offers it.
  publish(root.path(), www, "0.2.4");
  gate.arm();
  ASSERT_TRUE(service.start());
  click(launcher, "Check for updates");
  ASSERT_TRUE(wait_until(
      [&] {
        json::value d = launcher.execute("return window.__dialog();");
        return d.is_object() && d.at("title") == json::value("Game update available") &&
               d.at("game") == json::value("0.2.3 -> 0.2.4");
      },
      std::chrono::seconds(60)))
      << json::serialize(launcher.execute("return window.__dialog();"));
  ASSERT_TRUE(wait_until([&] { return gate.someone_waiting(); }, std::chrono::seconds(60)));
  // The installer's progress events reach the dialog while the download runs.
  EXPECT_TRUE(wait_until(
      [&] {
        json::value text = launcher.execute(
            "const p = document.querySelector('[role=dialog] [data-testid=install-progress]');"
            "return p ? p.textContent : '';");
        return text.is_string() && text.as_string().starts_with("Downloading");
      },
      std::chrono::seconds(30)));
  click(launcher, "Download Update");
  gate.open();
  ASSERT_TRUE(wait_for_status(launcher, "Tovek is up to date."))
      << status_of(launcher) << "\n" << read_file(launcher.launcher_log());
  EXPECT_EQ(installed_game(launcher).at("version"), json::value("0.2.4"));
  EXPECT_EQ(launcher.execute("return document.querySelector('[role=dialog]') === null;"),
            json::value(true));

  // Only the changed file's chunk was downloaded; the unchanged executable came from the installed
  // build.
  EXPECT_NE(read_file(launcher.launcher_log()).find("content index build verified: 1 files reused"),
            std::string::npos)
      << read_file(launcher.launcher_log());

  // Settings (signed in): verify the game files, damage one, verify again, repair.
  json::value session = service.verified_player("keeper@example.org", "Keeper");
  ASSERT_TRUE(session.is_object()) << read_file(service.log());
  ASSERT_TRUE(sign_in_with_session(launcher, std::string(session.at("token").as_string())));
  launcher.execute(kPageHelpers);
  click(launcher, "Settings");
  auto game_files_status = [&] {
    json::value t = launcher.execute(
        "const s = document.querySelector('[data-testid=game-files-status]');"
        "return s ? s.textContent : '';");
    return t.is_string() ? std::string(t.as_string()) : std::string();
  };
  auto wait_for_game_files = [&](const std::string& text) {
    return wait_until([&] { return game_files_status() == text; }, std::chrono::seconds(60));
  };
  click(launcher, "Verify game files");
  ASSERT_TRUE(wait_for_game_files("All 2 files of Tovek 0.2.4 are intact.")) << game_files_status();
  std::ofstream(executable.parent_path() / "build.txt", std::ios::trunc) << "damaged";
  click(launcher, "Verify game files");
  ASSERT_TRUE(wait_for_game_files("1 of 2 files of Tovek 0.2.4 need repair (1 changed)."))
      << game_files_status();
  click(launcher, "Repair");
  ASSERT_TRUE(wait_for_game_files("Repaired 1 file of Tovek 0.2.4.")) << game_files_status();
  EXPECT_EQ(read_file(executable.parent_path() / "build.txt"), "stand-in build 0.2.4\n");

  // A release whose archive does not match its digest changes nothing (its content index is
  // spoiled too, so the archive is what gets installed).
  publish(root.path(), www, "0.2.5");
  {
    json::value manifest = json::parse(read_file(www / "manifest.json"));
    auto& chunk = manifest.at("artifacts").at(0).at("chunks").at(0).as_object();
    chunk["sha256"] = std::string(64, '0');
    manifest.at("artifacts").at(0).at("contentIndex").as_object()["sha256"] = std::string(64, '0');
    std::ofstream(www / "manifest.json", std::ios::trunc) << json::serialize(manifest);
  }
  std::string before = read_file(executable.parent_path() / "build.txt");
  ASSERT_TRUE(service.start());
  click(launcher, "Check for updates");
  ASSERT_TRUE(wait_for_status(launcher, "Could not prepare game files")) << status_of(launcher);
  EXPECT_EQ(installed_game(launcher).at("version"), json::value("0.2.4"));
  EXPECT_EQ(read_file(executable.parent_path() / "build.txt"), before);
  EXPECT_EQ(before, "stand-in build 0.2.4\n");
}
