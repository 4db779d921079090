#include <gtest/gtest.h>
#include <sys/stat.h>

#include <boost/json.hpp>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/relaunch.h"
#include "updater/minisign.h"
#include "updater/semver.h"
#include "updater/updater.h"
#include "updater_stub_server.h"

using namespace tovek::launcher;
namespace fs = std::filesystem;
namespace json = boost::json;

namespace {

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_file(const fs::path& p, const std::string& content) {
  std::ofstream(p, std::ios::binary) << content;
}

std::string base64(const std::string& bytes) {
  static const char* chars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                 (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                 static_cast<unsigned char>(bytes[i + 2]);
    out += {chars[v >> 18], chars[(v >> 12) & 63], chars[(v >> 6) & 63], chars[v & 63]};
  }
  if (i + 1 == bytes.size()) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    out += {chars[v >> 18], chars[(v >> 12) & 63], '=', '='};
  } else if (i + 2 == bytes.size()) {
    unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                 (static_cast<unsigned char>(bytes[i + 1]) << 8);
    out += {chars[v >> 18], chars[(v >> 12) & 63], chars[(v >> 6) & 63], '='};
  }
  return out;
}

class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "tovek-updater-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Signs `file` with Debian's minisign; returns the signature file's text.
std::string minisign_sign(const fs::path& key, const fs::path& file, bool legacy = false) {
  fs::path sig = file.string() + ".minisig";
  std::string cmd = "minisign -S -q " + std::string(legacy ? "-l " : "") + "-s '" +
                    key.string() + "' -t 'tovek-launcher update' -m '" + file.string() +
                    "' -x '" + sig.string() + "' </dev/null >/dev/null 2>&1";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  std::string text = read_file(sig);
  fs::remove(sig);
  return text;
}

const fs::path kFixtures = TOVEK_TEST_FIXTURES;

// One stand-in service with the update route and the artifact download.
struct UpdateService {
  StubHttpServer server;

  UpdaterSettings settings(const fs::path& executable) const {
    UpdaterSettings s;
    s.endpoint_template = server.base_url() + "/api/updates/launcher/{{target}}/{{current_version}}";
    s.public_key = base64(read_file(kFixtures / "updater-dev.pub"));
    s.current_version = "0.2.3";
    s.executable_path = executable.string();
    s.timeout_seconds = 20;
    return s;
  }

  void offer(const std::string& version, const std::string& artifact_path,
             const std::string& signature_b64) {
    json::object answer{
        {"version", version},
        {"notes", "Faster start"},
        {"pub_date", "2026-01-02T03:04:05.000Z"},
        {"platforms",
         json::object{{"linux-x86_64", json::object{{"url", server.base_url() + artifact_path},
                                                     {"signature", signature_b64}}}}}};
    server.route("/api/updates/launcher/linux-x86_64/0.2.3", {200, json::serialize(answer)});
  }
};

}  // namespace

TEST(UpdaterSemver, Precedence) {
  struct Case {
    const char* a;
    const char* b;
    int expected;
  } cases[] = {
      {"0.2.3", "0.2.3", 0},       {"0.2.4", "0.2.3", 1},        {"0.10.0", "0.9.9", 1},
      {"1.0.0-beta", "1.0.0", -1}, {"1.0.0-beta.2", "1.0.0-beta.11", -1},
      {"1.0.0-alpha", "1.0.0-1", 1}, {"1.0.0+build.5", "1.0.0", 0}, {"0.2.2", "0.2.3", -1},
  };
  for (const auto& c : cases) {
    auto r = compare_semver(c.a, c.b);
    ASSERT_TRUE(r.has_value()) << c.a << " vs " << c.b;
    EXPECT_EQ(*r, c.expected) << c.a << " vs " << c.b;
  }
  EXPECT_FALSE(compare_semver("1.2", "1.2.3").has_value());
  EXPECT_FALSE(compare_semver("1.2.x", "1.2.3").has_value());
}

TEST(UpdaterCheck, AnswersOfTheUpdateRoute) {
  UpdateService service;
  auto settings = service.settings("/nonexistent");

  // Same version: the route answers 204.
  service.server.route("/api/updates/launcher/linux-x86_64/0.2.3", {204, ""});
  auto none = check_for_update(settings);
  ASSERT_TRUE(none) << none.error();
  EXPECT_FALSE(none->has_value());
  EXPECT_EQ(service.server.requested().back(), "/api/updates/launcher/linux-x86_64/0.2.3");

  // An older or equal version in a full answer is no update either.
  for (const char* version : {"0.2.2", "0.2.3", "0.2.3-rc.1"}) {
    service.offer(version, "/files/launcher", "");
    auto r = check_for_update(settings);
    ASSERT_TRUE(r) << version << ": " << r.error();
    EXPECT_FALSE(r->has_value()) << version;
  }

  service.offer("0.3.0", "/files/launcher", "c2ln");
  auto newer = check_for_update(settings);
  ASSERT_TRUE(newer) << newer.error();
  ASSERT_TRUE(newer->has_value());
  const LauncherUpdate& u = **newer;
  EXPECT_EQ(u.version, "0.3.0");
  EXPECT_EQ(u.current_version, "0.2.3");
  EXPECT_EQ(u.date, "2026-01-02T03:04:05.000Z");
  EXPECT_EQ(u.body, "Faster start");
  EXPECT_EQ(u.url, service.server.base_url() + "/files/launcher");
  EXPECT_EQ(u.signature, "c2ln");
}

TEST(UpdaterCheck, FailuresReject) {
  UpdateService service;
  auto settings = service.settings("/nonexistent");
  struct Case {
    StubResponse response;
    const char* expected_fragment;
  } cases[] = {
      {{500, "{\"error\":\"boom\"}"}, "HTTP status 500"},
      {{200, "not json"}, "not a launcher release"},
      {{200, R"({"version":"0.9.0","platforms":{"windows-x86_64":{"url":"x","signature":""}}})"},
       "no installer for linux-x86_64"},
  };
  for (const auto& c : cases) {
    service.server.route("/api/updates/launcher/linux-x86_64/0.2.3", c.response);
    auto r = check_for_update(settings);
    ASSERT_FALSE(r) << c.expected_fragment;
    EXPECT_NE(r.error().find(c.expected_fragment), std::string::npos) << r.error();
  }
  settings.endpoint_template = "http://127.0.0.1:1/updates/{{target}}/{{current_version}}";
  auto unreachable = check_for_update(settings);
  ASSERT_FALSE(unreachable);
  EXPECT_NE(unreachable.error().find("Could not check for launcher updates"), std::string::npos);
}

// A valid signature installs the new executable atomically, and starting the file found at the
// old path runs the new program.
TEST(UpdaterInstall, ValidSignatureReplacesExecutableAndNewOneStarts) {
  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "legacy signature" : "prehashed signature");
    TempDir dir;
    fs::path exe = dir.path() / "tovek-launcher";
    write_file(exe, "#!/bin/sh\nexit 0\n");
    fs::permissions(exe, fs::perms(0755));
    fs::path marker = dir.path() / "new-version-started";
    fs::path artifact = dir.path() / "artifact";
    write_file(artifact, "#!/bin/sh\necho started > '" + marker.string() + "'\n");

    UpdateService service;
    service.server.route("/files/tovek-launcher", {200, read_file(artifact), "application/octet-stream"});
    service.offer("0.3.0", "/files/tovek-launcher",
                  base64(minisign_sign(kFixtures / "updater-dev.key", artifact, legacy)));
    auto settings = service.settings(exe);
    auto update = check_for_update(settings);
    ASSERT_TRUE(update && update->has_value());

    auto installed = download_and_install(settings, **update);
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(read_file(exe), read_file(artifact));
    EXPECT_EQ(fs::status(exe).permissions() & fs::perms::all, fs::perms(0755));
    // Nothing but the executable and our fixture files remain in the folder.
    for (const auto& entry : fs::directory_iterator(dir.path())) {
      EXPECT_EQ(entry.path().filename().string().rfind(".tovek-launcher-update", 0),
                std::string::npos);
    }

    ASSERT_TRUE(spawn_detached(exe.string()));
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!fs::exists(marker) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(fs::exists(marker));
  }
}

// Every bad signature is refused and nothing on disk changes.
TEST(UpdaterInstall, BadSignaturesAreRefusedAndNothingChanges) {
  TempDir dir;
  fs::path other_key = dir.path() / "other.key";
  ASSERT_EQ(std::system(("minisign -G -W -f -p '" + (dir.path() / "other.pub").string() +
                         "' -s '" + other_key.string() + "' >/dev/null 2>&1")
                            .c_str()),
            0);
  fs::path artifact = dir.path() / "artifact";
  write_file(artifact, "#!/bin/sh\necho new\n");
  const std::string good = minisign_sign(kFixtures / "updater-dev.key", artifact);

  std::string tampered_comment = good;
  tampered_comment.replace(tampered_comment.find("\ntrusted comment: ") + 18, 5, "TAMPE");

  struct Case {
    const char* name;
    std::string served;
    std::string signature_b64;
    const char* expected_fragment;
  } cases[] = {
      {"tampered file", read_file(artifact) + "# appended\n", base64(good), "does not match"},
      {"tampered trusted comment", read_file(artifact), base64(tampered_comment),
       "trusted comment"},
      {"wrong key", read_file(artifact), base64(minisign_sign(other_key, artifact)),
       "different key"},
      {"empty signature", read_file(artifact), "", "no signature"},
      {"garbage signature", read_file(artifact), base64("untrusted comment: x\nAAAA\n"),
       "malformed"},
  };

  fs::path install_dir = dir.path() / "install";
  fs::create_directories(install_dir);
  fs::path exe = install_dir / "tovek-launcher";
  write_file(exe, "old launcher");
  fs::permissions(exe, fs::perms(0700));
  struct stat before{};
  ASSERT_EQ(::stat(exe.c_str(), &before), 0);

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UpdateService service;
    service.server.route("/files/tovek-launcher", {200, c.served, "application/octet-stream"});
    service.offer("0.3.0", "/files/tovek-launcher", c.signature_b64);
    auto settings = service.settings(exe);
    auto update = check_for_update(settings);
    ASSERT_TRUE(update && update->has_value());
    auto installed = download_and_install(settings, **update);
    ASSERT_FALSE(installed);
    EXPECT_NE(installed.error().find(c.expected_fragment), std::string::npos) << installed.error();

    struct stat after{};
    ASSERT_EQ(::stat(exe.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(read_file(exe), "old launcher");
    EXPECT_EQ(std::distance(fs::directory_iterator(install_dir), fs::directory_iterator()), 1);
  }
}

TEST(UpdaterInstall, DebianPackageGoesToThePackageToolOnlyWhenVerified) {
  TempDir dir;
  fs::path record = dir.path() / "package-tool-called";
  fs::path tool = dir.path() / "package-tool";
  // Stands in for the elevated package tool: records the package it was given and its bytes.
  write_file(tool, "#!/bin/sh\nprintf '%s\\n' \"$1\" > '" + record.string() + "'\ncat \"$1\" >> '" +
                       record.string() + "'\n");
  fs::permissions(tool, fs::perms(0755));
  fs::path artifact = dir.path() / "tovek-launcher_0.3.0_amd64.deb";
  write_file(artifact, "!<arch>\ndebian package bytes\n");
  const std::string signature = base64(minisign_sign(kFixtures / "updater-dev.key", artifact));

  UpdateService service;
  auto settings = service.settings(dir.path() / "unused-executable");
  settings.deb_installer = tool.string();
  service.server.route("/files/tovek-launcher_0.3.0_amd64.deb",
                       {200, read_file(artifact) + "tampered", "application/octet-stream"});
  service.offer("0.3.0", "/files/tovek-launcher_0.3.0_amd64.deb", signature);
  auto update = check_for_update(settings);
  ASSERT_TRUE(update && update->has_value());
  EXPECT_FALSE(download_and_install(settings, **update));
  EXPECT_FALSE(fs::exists(record));

  service.server.route("/files/tovek-launcher_0.3.0_amd64.deb",
                       {200, read_file(artifact), "application/octet-stream"});
  auto installed = download_and_install(settings, **update);
  ASSERT_TRUE(installed) << installed.error();
  std::string recorded = read_file(record);
  EXPECT_NE(recorded.find(".deb\n"), std::string::npos);
  EXPECT_NE(recorded.find("debian package bytes"), std::string::npos);
}

TEST(UpdaterInstall, BuildWithoutPublicKeyRefusesToInstall) {
  LauncherUpdate update{"0.3.0", "0.2.3", "", "", "http://127.0.0.1:1/x", "c2ln"};
  UpdaterSettings settings;
  settings.public_key = "";
  auto r = download_and_install(settings, update);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("no update public key"), std::string::npos);
}
