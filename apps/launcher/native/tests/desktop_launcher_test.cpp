// The real launcher in its window under Xvfb, driven through WebKitWebDriver.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "desktop_support.h"

using namespace desktop;

namespace {

const fs::path kLauncher = TOVEK_LAUNCHER_BINARY;

std::string text_of(const json::value& v) { return json::serialize(v); }

// Compares as JSON values (member order does not matter).
#define EXPECT_JSON(actual, expected) EXPECT_EQ((actual), json::parse(expected)) << text_of(actual)

// A private copy of the launcher that a test may remove or replace while it runs.
fs::path copy_launcher(const fs::path& dir) {
  fs::path copy = dir / "bin/tovek-launcher";
  fs::create_directories(copy.parent_path());
  fs::copy_file(kLauncher, copy);
  return copy;
}

}  // namespace

TEST(DesktopLauncher, ShowsTheEmbeddedPageInItsWindow) {
  TempRoot root;
  {
    DesktopLauncher launcher(root.path(), kLauncher);
    ASSERT_TRUE(launcher.wait_for_page()) << read_file(root.path() / "processes.log");

    EXPECT_EQ(text_of(launcher.get("/url")), "\"tovek://localhost/index.html\"");
    json::value page = launcher.execute(
        "return {title: document.title,"
        " desktop: window.__TOVEK_DESKTOP__ === true,"
        " moduleScripts: document.querySelectorAll('script[type=module]').length,"
        " styleSheets: document.styleSheets.length,"
        " rendered: document.querySelector('#root [data-testid=tovek-root]') !== null,"
        " placeholderGone: document.querySelector('#root .boot') === null};");
    EXPECT_EQ(text_of(page.at("title")), "\"Tovek\"");
    EXPECT_EQ(page.at("desktop"), json::value(true));
    EXPECT_GE(page.at("moduleScripts").as_int64(), 1);
    EXPECT_GE(page.at("styleSheets").as_int64(), 1);
    EXPECT_EQ(page.at("rendered"), json::value(true));
    // The static first picture of index.html is replaced by the application's own frame.
    EXPECT_EQ(page.at("placeholderGone"), json::value(true));

    json::value rect = launcher.get("/window/rect");
    EXPECT_EQ(rect.at("width").to_number<int>(), 1280);
    EXPECT_EQ(rect.at("height").to_number<int>(), 800);

    // Same-origin fetch of an embedded file works and carries its MIME type.
    json::value fetched = launcher.execute_async(
        "const done = arguments[0];"
        "fetch('/index.html').then(r => done([r.status, r.headers.get('content-type')]),"
        "                         e => done(String(e)));");
    EXPECT_EQ(text_of(fetched), R"([200,"text/html; charset=utf-8"])");

    launcher.execute("localStorage.setItem('tovek.test.v1', 'kept'); return null;");
    ASSERT_TRUE(launcher.close_window());
  }
  EXPECT_NE(read_file(root.path() / "home/.local/share/com.tovek.launcher/logs/"
                                    "tovek-launcher-startup.log")
                .find("] process starting\n"),
            std::string::npos);

  // Local storage lives under the data root and survives a restart.
  DesktopLauncher again(root.path(), kLauncher);
  ASSERT_TRUE(again.wait_for_page());
  EXPECT_EQ(text_of(again.execute("return localStorage.getItem('tovek.test.v1');")), "\"kept\"");
}

TEST(DesktopLauncher, BridgeAnswersCommandsFromThePage) {
  TempRoot root;
  DesktopLauncher launcher(root.path(), kLauncher);
  ASSERT_TRUE(launcher.wait_for_page()) << read_file(root.path() / "processes.log");

  EXPECT_JSON(launcher.invoke("launcher_version"), R"({"ok":true,"value":"0.2.3"})");
  EXPECT_JSON(launcher.invoke("installed_game"), R"({"ok":true,"value":null})");
  EXPECT_JSON(launcher.invoke("installed_game_version"), R"({"ok":true,"value":null})");
  EXPECT_EQ(launcher.invoke("launcher_log_path"),
            json::value(json::object{{"ok", true}, {"value", launcher.launcher_log().string()}}));

  EXPECT_JSON(launcher.invoke("no_such_command"),
              R"({"ok":false,"error":"Unknown native command `no_such_command`."})");

  // A missing argument is refused before the command runs: no "requested" line.
  for (const char* command : {"launch_tovek", "launch_singleplayer", "install_game_update",
                              "install_launcher_update"}) {
    SCOPED_TRACE(command);
    json::value reply = launcher.invoke(command);
    ASSERT_EQ(reply.at("ok"), json::value(false));
    std::string error(reply.at("error").as_string());
    EXPECT_EQ(error.rfind("invalid args `", 0), 0u) << error;
    EXPECT_NE(error.find("for command `" + std::string(command) + "`"), std::string::npos)
        << error;
  }
  EXPECT_EQ(read_file(launcher.launcher_log()).find("requested"), std::string::npos)
      << read_file(launcher.launcher_log());
}

TEST(DesktopLauncher, RelaunchWithRemovedExecutableFailsAndStaysUp) {
  TempRoot root;
  fs::path binary = copy_launcher(root.path());
  DesktopLauncher launcher(root.path(), binary);
  ASSERT_TRUE(launcher.wait_for_page()) << read_file(root.path() / "processes.log");

  fs::remove(binary);
  EXPECT_JSON(launcher.invoke("relaunch_launcher"),
              R"j({"ok":false,"error":"Could not restart launcher: No such file or directory (os error 2)"})j");

  // A non-executable file in its place fails the same way with its own reason.
  std::ofstream(binary) << "not a program";
  EXPECT_JSON(launcher.invoke("relaunch_launcher"),
              R"j({"ok":false,"error":"Could not restart launcher: Permission denied (os error 13)"})j");

  EXPECT_JSON(launcher.invoke("launcher_version"), R"({"ok":true,"value":"0.2.3"})");
  EXPECT_NE(read_file(launcher.launcher_log()).find("] relaunch_launcher requested\n"),
            std::string::npos);
}

// After an update has replaced the executable, relaunch starts the new file at the old path and
// the running launcher ends.
TEST(DesktopLauncher, RelaunchStartsTheReplacedExecutableAndExits) {
  TempRoot root;
  fs::path binary = copy_launcher(root.path());
  DesktopLauncher launcher(root.path(), binary);
  ASSERT_TRUE(launcher.wait_for_page()) << read_file(root.path() / "processes.log");
  pid_t old_pid = launcher.launcher_pid();
  ASSERT_GT(old_pid, 0);

  fs::path marker = root.path() / "new-launcher-started";
  fs::path replacement = root.path() / "bin/.replacement";
  std::ofstream(replacement) << "#!/bin/sh\necho \"$# $HOME\" > '" << marker.string() << "'\n";
  fs::permissions(replacement, fs::perms(0755));
  fs::rename(replacement, binary);  // what the updater does

  try {
    launcher.invoke("relaunch_launcher");  // the reply may or may not arrive before the exit
  } catch (const std::exception&) {
  }
  ASSERT_TRUE(wait_until([&] { return fs::exists(marker) && !read_file(marker).empty(); },
                         std::chrono::seconds(30)));
  // Started with no arguments, inheriting the environment.
  EXPECT_EQ(read_file(marker), "0 " + (root.path() / "home").string() + "\n");
  EXPECT_TRUE(wait_until([&] { return !process_alive(old_pid); }, std::chrono::seconds(30)));
}
