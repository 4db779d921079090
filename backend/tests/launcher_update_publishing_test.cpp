// Publishing a signed launcher update with the release tools, and the real service answering
// launcher update checks from the manifest they wrote.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/http_client.h"
#include "support/service_process.h"
#include "support/state_files.h"

using namespace tovek::testing;
namespace fs = std::filesystem;
namespace json = boost::json;

namespace {

// Binary mode keeps the bytes as they are, so two reads can be compared to prove that a file did
// not change. A file that cannot be opened reads as empty text.
std::string readText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs a command line of quoted temporary paths; returns its exit status.
int run(const std::string& command) {
  // The tools' output is discarded, leaving the exit status as the one result. A command ended by
  // a signal has no exit status and gives -1.
  int status = std::system((command + " >/dev/null 2>&1").c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Single quotes keep spaces and shell characters in a path literal; the path itself must not
// contain a single quote.
std::string q(const fs::path& p) { return "'" + p.string() + "'"; }

// Characters outside the alphabet, such as padding and line breaks, are skipped. Each character
// adds 6 bits and a byte is taken whenever 8 are there: "TW" gives 12 bits, of which the first 8
// are 'M' and 4 wait for the next character. Leftover bits at the end are dropped.
std::string base64Decode(const std::string& text) {
  std::string out(text.size(), '\0');
  static const std::string alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::size_t n = 0;
  unsigned buffer = 0;
  int bits = 0;
  for (char c : text) {
    auto i = alphabet.find(c);
    if (i == std::string::npos) continue;
    buffer = (buffer << 6) | static_cast<unsigned>(i);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out[n++] = static_cast<char>((buffer >> bits) & 0xff);
    }
  }
  out.resize(n);
  return out;
}

}  // namespace

// The steps build on each other: the key pair and the base release come first, since the launcher
// tool edits the manifest that the release tool wrote, and the service starts after the last
// publication.
TEST(LauncherUpdatePublishing, SignedPackageInTheManifestIsOfferedAndVerifies) {
  TempDir dir;
  const fs::path root(dir.file(""));
  const fs::path game = root / "game", files = root / "files";
  fs::create_directories(game);
  std::ofstream(game / "Tovek.x86_64") << "#!/bin/sh\n";
  fs::permissions(game / "Tovek.x86_64", fs::perms::owner_all);
  std::ofstream(root / "launcher.deb", std::ios::binary) << std::string(4096, '\x7f') << "deb";
  // -W makes a key without a password, so the later signing runs unattended.
  ASSERT_EQ(run("minisign -G -W -p " + q(root / "k.pub") + " -s " + q(root / "k.key")), 0);
  ASSERT_EQ(run("python3 " + q(TOVEK_PUBLISH_RELEASE) + " --game-dir " + q(game) +
                " --version 0.3.0 --launcher-version 0.2.3 --out " + q(files)),
            0);
  const fs::path manifest = files / "manifest.json";
  // The version is left off, so each call below appends its own.
  const std::string tool = "python3 " + q(TOVEK_PUBLISH_LAUNCHER_UPDATE) + " --deb " +
                           q(root / "launcher.deb") + " --manifest " + q(manifest) + " --out " +
                           q(files) + " --secret-key " + q(root / "k.key");

  // Refused without changing the manifest: a version that is not x.y.z, a missing key.
  const std::string before = readText(manifest);
  EXPECT_NE(run(tool + " --version ../1"), 0);
  EXPECT_NE(run("python3 " + q(TOVEK_PUBLISH_LAUNCHER_UPDATE) + " --deb " +
                q(root / "launcher.deb") + " --manifest " + q(manifest) + " --out " + q(files) +
                " --secret-key " + q(root / "missing.key") + " --version 0.2.4"),
            0);
  EXPECT_EQ(readText(manifest), before);

  ASSERT_EQ(run(tool + " --version 0.2.4"), 0);
  // Published twice: still one launcher artifact, the newer one.
  std::ofstream(root / "launcher.deb", std::ios::app) << "5";
  // The package has grown by one byte, so the second publication differs in content as well as in
  // version.
  ASSERT_EQ(run(tool + " --version 0.2.5"), 0);
  auto m = json::parse(readText(manifest)).as_object();
  EXPECT_EQ(m.at("launcherVersion"), "0.2.5");
  int launchers = 0;
  // The comparison adds 1 for each launcher artifact.
  for (const auto& a : m.at("artifacts").as_array()) launchers += a.at("kind") == "launcher";
  EXPECT_EQ(launchers, 1);

  // The base URL uses a reserved domain that never resolves. Nothing is downloaded: the test
  // compares the end of the offered URL and takes the package from the output directory.
  ServiceProcess service({{"TOVEK_DATABASE", "memory"},
                          {"TOVEK_RELEASE_FILE", manifest.string()},
                          {"TOVEK_RELEASE_BASE_URL", "http://files.invalid"}});
  auto r = http_request("GET", service.base_url() + "/api/updates/launcher/linux-x86_64/0.2.3");
  ASSERT_EQ(r.status, 200) << r.body;
  auto update = r.json().as_object();
  EXPECT_EQ(update.at("version"), "0.2.5");
  const auto& entry = update.at("platforms").at("linux-x86_64").as_object();
  const std::string url(entry.at("url").as_string());
  const std::string rel = "releases/0.2.5/launcher/linux/tovek-launcher_0.2.5_amd64.deb";
  // The length is asserted first because the subtraction below would wrap around on a shorter URL.
  ASSERT_GE(url.size(), rel.size());
  EXPECT_EQ(url.substr(url.size() - rel.size()), rel);
  // The signature in the answer verifies the published file with the public key.
  std::ofstream(root / "answer.minisig", std::ios::binary)
      << base64Decode(std::string(entry.at("signature").as_string()));
  EXPECT_EQ(run("minisign -V -p " + q(root / "k.pub") + " -m " + q(files / rel) + " -x " +
                q(root / "answer.minisig")),
            0);
  // And not a changed one.
  std::ofstream(files / rel, std::ios::app) << "tampered";
  EXPECT_NE(run("minisign -V -p " + q(root / "k.pub") + " -m " + q(files / rel) + " -x " +
                q(root / "answer.minisig")),
            0);
  // The current version gets no update.
  EXPECT_EQ(http_request("GET", service.base_url() + "/api/updates/launcher/linux-x86_64/0.2.5")
                .status,
            204);
  EXPECT_EQ(service.stop(), 0);
}
