/*
 * Checks how a published release is turned into answers for players' machines: the full
 * description per platform and the updater's reply for a launcher target. Each store test
 * publishes one release on an unseeded store and then queries it, so the expected values follow
 * from that release alone. The built-in release serves as the realistic case, with a launcher
 * version behind the game version and no macOS files. Small handmade artifacts cover the order in
 * which a launcher version is looked up and what happens when two launchers share a platform.
 */
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <memory>
#include <vector>

#include "domain/errors.h"
#include "store/release_source.h"
#include "store/releases.h"
#include "store/tovek_store.h"

using namespace tovek::store;
namespace json = boost::json;

namespace {

// A store publishing `release` (held by pointer: stores are neither copied nor moved).
std::unique_ptr<TovekStore> storeWith(json::object release) {
  // Seeding is off, so the store starts without seed data and the release set next is the one
  // under test.
  auto store = std::make_unique<TovekStore>(StoreOptions{.seed = false});
  store->setRelease(std::move(release));
  return store;
}

// Owns the stores until the program ends, so the references taken in the tests stay valid. Growing
// the vector moves the pointers and not the stores they point to.
std::vector<std::unique_ptr<TovekStore>> kept;
TovekStore* keep(json::object release) {
  kept.push_back(storeWith(std::move(release)));
  return kept.back().get();
}

}  // namespace

TEST(Releases, BuiltInReleaseIsWellFormed) {
  // The base address ends in a slash on purpose: the artifact URLs checked below must still have a
  // single slash before "releases".
  auto r = builtInRelease("https://files.test/");
  EXPECT_EQ(r.at("gameVersion"), "0.2.3");
  EXPECT_EQ(r.at("minimumLauncherVersion"), "0.1.0");
  EXPECT_EQ(r.at("publishedAt"), "2026-07-16T01:05:52.140Z");
  const auto& artifacts = r.at("artifacts").as_array();
  ASSERT_EQ(artifacts.size(), 4u);
  for (const auto& v : artifacts) {
    const auto& a = v.as_object();
    EXPECT_TRUE(std::string_view(a.at("url").as_string()).starts_with("https://files.test/releases/"));
    EXPECT_EQ(a.at("sha256").as_string().size(), 64u);
    if (a.at("kind") == "game") {
      const auto& chunks = a.at("chunks").as_array();
      ASSERT_EQ(chunks.size(), 4u);
      std::int64_t total = 0;
      for (std::size_t i = 0; i < chunks.size(); ++i) {
        const auto& c = chunks[i].as_object();
        EXPECT_EQ(c.at("index"), static_cast<std::int64_t>(i));
        char suffix[16];
        // Chunk URLs are the artifact's URL plus a three-digit part number counted from zero, so
        // the four chunks end in .part000 to .part003.
        std::snprintf(suffix, sizeof suffix, ".part%03zu", i);
        EXPECT_EQ(c.at("url").as_string(), std::string(a.at("url").as_string()) + suffix);
        // Every chunk but the last is exactly 128 MiB (134217728 bytes). The last holds the
        // remainder, which is why only the sum below covers it.
        if (i + 1 < chunks.size()) {
          EXPECT_EQ(c.at("sizeBytes"), 134217728);
        }
        total += c.at("sizeBytes").as_int64();
      }
      EXPECT_EQ(total, a.at("sizeBytes").as_int64());
    } else {
      EXPECT_EQ(a.at("version"), "0.2.2");
      EXPECT_EQ(a.at("signature"), "");
      EXPECT_EQ(a.at("archiveFormat"), "exe");
    }
  }
}

TEST(Releases, LatestReleasePerPlatform) {
  auto& store = *keep(builtInRelease("https://files.test"));
  auto linux = store.latestRelease("linux");
  // The launcher version comes from the Linux launcher artifact, not from the release, whose own
  // launcher version is 0.2.3 as the macOS answer shows.
  EXPECT_EQ(linux.at("launcherVersion"), "0.2.2");
  EXPECT_EQ(linux.at("gameVersion"), "0.2.3");
  ASSERT_EQ(linux.at("artifacts").as_array().size(), 2u);
  EXPECT_EQ(linux.at("artifacts").as_array()[0].at("kind"), "game");
  EXPECT_EQ(linux.at("artifacts").as_array()[1].at("kind"), "launcher");

  auto mac = store.latestRelease("macos");
  // With no macOS launcher to read a version from, the release's own one is given, and the
  // artifact list is empty rather than an error.
  EXPECT_EQ(mac.at("launcherVersion"), "0.2.3");
  EXPECT_TRUE(mac.at("artifacts").as_array().empty());

  // A caller that names no platform gets the Windows files, while an unknown name is refused.
  auto fallback = store.latestRelease(std::nullopt);
  EXPECT_EQ(fallback.at("artifacts").as_array()[0].at("platform"), "windows");
  try {
    store.latestRelease("android");
    FAIL();
  } catch (const tovek::ServiceError& e) {
    EXPECT_STREQ(e.what(), "Invalid platform.");
  }
}

TEST(Releases, LauncherUpdate) {
  auto& store = *keep(builtInRelease("https://files.test"));
  // No update is offered when the caller already runs the version on offer.
  EXPECT_EQ(store.launcherUpdate("linux-x86_64", "0.2.2"), std::nullopt);
  auto update = store.launcherUpdate("linux-x86_64", "0.2.1");
  ASSERT_TRUE(update);
  EXPECT_EQ(update->at("version"), "0.2.2");
  EXPECT_EQ(update->at("pub_date"), "2026-07-16T01:05:52.140Z");
  const auto& platforms = update->at("platforms").as_object();
  // Two Linux and three Windows targets. The count together with the loop pins the exact set, so
  // no macOS target appears when there is no launcher for it.
  EXPECT_EQ(platforms.size(), 5u);
  for (auto t : {"linux-x86_64", "linux-x86_64-appimage", "windows-x86_64", "windows-x86_64-nsis",
                 "windows-x86_64-msi"}) {
    ASSERT_TRUE(platforms.contains(t)) << t;
    EXPECT_EQ(platforms.at(t).at("signature"), "");
  }
  // A newer current version still gets the answer; deciding is the updater's.
  EXPECT_TRUE(store.launcherUpdate("linux-x86_64", "9.0.0"));
  // No macOS launcher: the release's own launcher version.
  EXPECT_EQ(store.launcherUpdate("darwin-aarch64", "0.2.2")->at("version"), "0.2.3");
  // The fallback version takes part in the same equality test, so a Mac already on 0.2.3 is told
  // nothing.
  EXPECT_EQ(store.launcherUpdate("darwin-aarch64", "0.2.3"), std::nullopt);
}

TEST(Releases, LauncherArtifactVersionAndTargets) {
  struct Case {
    json::object artifact;
    std::optional<std::string> expected;
  };
  // Tried in order: the artifact's own version, then one in the file name, then a folder of the
  // URL. The first case has both 1.2.3 and 0.2.2 and the explicit one wins. A folder counts only
  // if it is a bare version, so 0.3.1-beta yields nothing.
  const Case cases[] = {
      {{{"version", "1.2.3"}, {"url", "https://x/Tovek_0.2.2_amd64.deb"}}, "1.2.3"},
      {{{"version", ""}, {"url", "https://x/a/tovek_0.2.2_x64-setup.exe"}}, "0.2.2"},
      {{{"url", "https://x/releases/0.3.1/launcher/setup.exe"}}, "0.3.1"},
      {{{"url", "https://x/releases/0.3.1-beta/launcher/setup.exe"}}, std::nullopt},
      {{{"url", "https://x/launcher/setup.exe"}}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(launcherArtifactVersion(&c.artifact), c.expected) << json::serialize(c.artifact);
  }
  EXPECT_EQ(launcherArtifactVersion(nullptr), std::nullopt);
  EXPECT_EQ(platformForUpdaterTarget("windows-x86_64-msi"), "windows");
  EXPECT_EQ(platformForUpdaterTarget("darwin-aarch64"), "macos");
  // An unrecognised target is treated as Linux, and an unrecognised platform likewise still gets
  // two targets.
  EXPECT_EQ(platformForUpdaterTarget("solaris"), "linux");
  EXPECT_EQ(updaterTargetsForPlatform("other").size(), 2u);

  // A later launcher artifact of the same platform replaces an earlier one in `platforms`.
  json::object release{{"launcherVersion", "1.0.0"},
                       {"notes", "n"},
                       {"publishedAt", "2026-01-01T00:00:00.000Z"},
                       {"artifacts", json::array{json::object{{"platform", "linux"},
                                                              {"kind", "launcher"},
                                                              {"url", "https://x/first"}},
                                                 json::object{{"platform", "linux"},
                                                              {"kind", "launcher"},
                                                              {"url", "https://x/second"},
                                                              {"signature", "sig"}}}}};
  auto& store = *keep(release);
  auto update = store.launcherUpdate("linux-x86_64", "0.0.1");
  // Neither launcher URL contains a version, so the release's own launcher version is used.
  EXPECT_EQ(update->at("version"), "1.0.0");
  // The whole entry comes from the later artifact, URL and signature together, with nothing left
  // from the first.
  EXPECT_EQ(update->at("platforms").at("linux-x86_64"),
            (json::object{{"url", "https://x/second"}, {"signature", "sig"}}));
}
