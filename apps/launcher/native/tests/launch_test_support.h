// Shared fixture of the game launch tests: a private HOME / XDG_DATA_HOME, the stand-in game as
// the executable, and helpers that wait on what the started games record.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <boost/json.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "launch/multiplayer.h"

namespace tovek::launcher::testing {

namespace fs = std::filesystem;

// A file that is missing or cannot be opened reads as empty text. The waiting helpers below depend
// on this, because they start polling before a game has written anything.
inline std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Missing parent folders are created, and existing content is replaced, not extended.
inline void write_text(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

inline std::vector<std::string> strings(const boost::json::value& array) {
  std::vector<std::string> out;
  for (const auto& v : array.as_array()) out.emplace_back(v.as_string());
  return out;
}

// Environment variables, the launch clock and the list of recent launches outlive a single test,
// so the fixture resets them on both sides of each test. Tests may change the variables named in
// `kVariables` freely; for another variable they must clean up themselves.
class LaunchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // `mkdtemp` writes the final name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/tovek-launch-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    // Links in the temporary path are resolved once here, so paths built from `root_` compare
    // equal to resolved ones.
    root_ = fs::canonical(tmpl);
    // The old values must be read before the first `set_env` below, or teardown would restore the
    // test's own values.
    for (const char* name : kVariables) {
      const char* v = std::getenv(name);
      saved_[name] = v ? std::optional<std::string>(v) : std::nullopt;
    }
    set_env("HOME", (root_ / "home").string());
    set_env("XDG_DATA_HOME", (root_ / "data").string());
    set_env("TOVEK_FAKE_GAME_RECORD", record_path().string());
    set_env("TOVEK_GAME_EXECUTABLE", TOVEK_FAKE_GAME);
    ::unsetenv("TOVEK_GAME_DIR");
    ::unsetenv("TOVEK_FAKE_GAME_SLEEP_MS");
    ::unsetenv("TOVEK_FAKE_GAME_MARK");
    clear_recent_tovek_client_launches();
    set_launch_clock(nullptr);
  }

  void TearDown() override {
    set_launch_clock(nullptr);
    clear_recent_tovek_client_launches();
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
    // With an error code, a failed cleanup does not throw out of the teardown.
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  static void set_env(const char* name, const std::string& value) {
    ::setenv(name, value.c_str(), 1);
  }

  fs::path record_path() const { return root_ / "record.jsonl"; }
  fs::path data_root() const { return root_ / "data" / "com.tovek.launcher"; }
  fs::path logs() const { return data_root() / "logs"; }
  std::string launcher_log() const { return read_text(logs() / "tovek-launcher.log"); }

  // Copies the stand-in game to `path` with the given permission bits.
  static void install_fake_game(const fs::path& path, fs::perms perms) {
    fs::create_directories(path.parent_path());
    fs::copy_file(TOVEK_FAKE_GAME, path, fs::copy_options::overwrite_existing);
    // Set after the copy and replacing its mode bits, so a test can also ask for a game without
    // execute permission.
    fs::permissions(path, perms);
  }

  // Waits (generously) until the started games have recorded `count` lines, and returns them.
  std::vector<boost::json::object> wait_for_records(std::size_t count) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::vector<boost::json::object> records;
    while (std::chrono::steady_clock::now() < deadline) {
      // Each round reads the whole file again, so the records of the previous round must go or
      // they would be counted twice.
      records.clear();
      std::istringstream lines(read_text(record_path()));
      std::string line;
      while (std::getline(lines, line)) {
        if (!line.empty()) records.push_back(boost::json::parse(line).as_object());
      }
      // More records than asked for also end the wait, so a test that needs an exact number has to
      // check the size itself.
      if (records.size() >= count) return records;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // This marks the test as failed but does not stop it. The list returned may be too short, so
    // callers check its size before indexing.
    ADD_FAILURE() << "expected " << count << " game records, got " << records.size();
    return records;
  }

  // Waits until `path` contains `needle`; returns the file's text.
  static std::string wait_for_text(const fs::path& path, const std::string& needle) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::string text;
    while (std::chrono::steady_clock::now() < deadline) {
      text = read_text(path);
      if (text.find(needle) != std::string::npos) return text;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ADD_FAILURE() << path << " never contained " << needle << "; it holds: " << text;
    return text;
  }

  static std::size_t count_of(const std::string& text, const std::string& needle) {
    std::size_t n = 0;
    // The search moves on by one character, so overlapping matches count: `aa` occurs twice in
    // `aaa`.
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
  }

  fs::path root_;

 private:
  // `SetUp` saves exactly these names. A variable newly changed by the fixture has to be added
  // here, or its value leaks into later tests.
  static constexpr const char* kVariables[] = {"HOME",
                                               "XDG_DATA_HOME",
                                               "TOVEK_FAKE_GAME_RECORD",
                                               "TOVEK_GAME_EXECUTABLE",
                                               "TOVEK_GAME_DIR",
                                               "TOVEK_FAKE_GAME_SLEEP_MS",
                                               "TOVEK_FAKE_GAME_MARK"};
  // `nullopt` means the variable was unset, which differs from set but empty; teardown unsets the
  // first and restores the second.
  std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace tovek::launcher::testing
