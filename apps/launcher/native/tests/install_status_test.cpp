/*
 * Checks how installed_game_status judges from the files in the install directory whether a game
 * is installed. A test lays out an executable and a version marker, asks for the status and
 * expects one of three outcomes: a game with version and path, an empty value for "not installed",
 * or an error. The launcher log under the same temporary data root tells some of the empty
 * outcomes apart. The display_path test stands alone and needs no files.
 */
#include <gtest/gtest.h>

#include "install/layout.h"
#include "install_test_support.h"

using namespace tovek::launcher;
using namespace tovek::launcher::testing;

namespace {

class InstallStatus : public InstallTest {
 protected:
  void put(const fs::path& rel, const std::string& content = "x") {
    fs::path p = install_dir() / rel;
    fs::create_directories(p.parent_path());
    fixtures::write_file(p.string(), content);
  }
};

}  // namespace

TEST_F(InstallStatus, FindsExecutableAtMostTwoFoldersDown) {
  struct Case {
    const char* exe;  // relative to the install directory
    bool found;
  } cases[] = {
      {"Tovek.x86_64", true},
      {"a/Tovek.x86_64", true},
      {"a/b/Tovek.x86_64", true},
      {"a/b/c/Tovek.x86_64", false},
      {"a/tovek.x86_64", false},  // letter case matters
      {"a/Tovek.x86_64/readme", false},  // a folder of that name is not the executable
  };
  for (const auto& c : cases) {
    // An executable left over from the previous case would be found in place of this one.
    fs::remove_all(install_dir());
    put(c.exe);
    put(".tovek-version", "0.2.3\n");
    auto status = installed_game_status();
    // The outer result reports read errors; the optional inside it says whether a game is
    // installed.
    ASSERT_TRUE(status.ok()) << status.error();
    if (c.found) {
      ASSERT_TRUE(status->has_value()) << c.exe;
      EXPECT_EQ((*status)->version, "0.2.3");  // line break trimmed
      EXPECT_EQ((*status)->executable, (install_dir() / c.exe).string());
    } else {
      EXPECT_FALSE(status->has_value()) << c.exe;
      EXPECT_NE(log_text().find("installed_game: executable missing below " +
                                install_dir().string() + "; treating game as not installed"),
                std::string::npos);
    }
  }
}

TEST_F(InstallStatus, FollowsSymlinkedFolders) {
  put("real/Tovek.x86_64");
  put(".tovek-version", "1");
  fs::create_directories(tmp_ / "elsewhere" / "bin");
  fixtures::write_file((tmp_ / "elsewhere" / "bin" / "Tovek.x86_64").string(), "x");
  // With the real folder gone, the only executable left is the one behind the link, at link/bin,
  // two folders down.
  fs::remove_all(install_dir() / "real");
  fs::create_directory_symlink(tmp_ / "elsewhere", install_dir() / "link");
  auto status = installed_game_status();
  ASSERT_TRUE(status.ok() && status->has_value());
  // The path keeps the name of the link and is not resolved to its target.
  EXPECT_EQ((*status)->executable, (install_dir() / "link" / "bin" / "Tovek.x86_64").string());
}

TEST_F(InstallStatus, MarkerCases) {
  // The executable stays in place throughout, so each outcome below depends on the marker alone.
  put("Tovek.x86_64");
  // No marker: null with its log line.
  auto status = installed_game_status();
  ASSERT_TRUE(status.ok());
  EXPECT_FALSE(status->has_value());
  EXPECT_NE(log_text().find("installed_game: version marker missing at " +
                            (install_dir() / ".tovek-version").string() +
                            "; treating game as not installed"),
            std::string::npos);

  // White space only: null without a line.
  put(".tovek-version", " \n\t");
  // The log already holds the line from the step above, so only an unchanged text proves that
  // nothing was added.
  std::string before = log_text();
  status = installed_game_status();
  ASSERT_TRUE(status.ok());
  EXPECT_FALSE(status->has_value());
  EXPECT_EQ(log_text(), before);

  // Not UTF-8: an error, not "not installed".
  put(".tovek-version", "\xff\xfe");
  // The bytes ff and fe occur nowhere in valid UTF-8.
  status = installed_game_status();
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error(), "stream did not contain valid UTF-8");

  // A marker that is a folder cannot be read: the OS's text.
  fs::remove(install_dir() / ".tovek-version");
  fs::create_directory(install_dir() / ".tovek-version");
  status = installed_game_status();
  ASSERT_FALSE(status.ok());
  EXPECT_NE(status.error().find("(os error"), std::string::npos) << status.error();
}

TEST_F(InstallStatus, GameDirFromEnvironment) {
  // This folder does not exist yet, which must count as "not installed" and not as an error.
  fs::path custom = tmp_ / "nowhere" / "game";
  use_game_dir(custom);
  auto status = installed_game_status();
  ASSERT_TRUE(status.ok());
  EXPECT_FALSE(status->has_value());
  EXPECT_NE(log_text().find("executable missing below " + custom.string() + ";"),
            std::string::npos);

  fs::create_directories(custom);
  // Plain text is enough here: the file is found by its name, not judged by its content.
  fixtures::write_file((custom / "Tovek.x86_64").string(), "not runnable");
  fixtures::write_file((custom / ".tovek-version").string(), "0.2.3");
  status = installed_game_status();
  ASSERT_TRUE(status.ok() && status->has_value());
  EXPECT_EQ((*status)->version, "0.2.3");
  EXPECT_EQ(boost::json::serialize(to_json(**status)),
            R"({"version":"0.2.3","executable":")" + (custom / "Tovek.x86_64").string() + "\"}");
}

TEST(InstallDisplayPath, ReplacesInvalidUtf8) {
  // The byte e9 opens a three-byte sequence but a slash follows, so it alone becomes U+FFFD (ef bf
  // bd). The valid pair c3 a9 before it stays.
  EXPECT_EQ(display_path("/g/\xc3\xa9t\xe9/x"), "/g/\xc3\xa9t\xef\xbf\xbd/x");
  EXPECT_EQ(display_path("/ok/\xf0\x9f\x8e\xae"), "/ok/\xf0\x9f\x8e\xae");
}
