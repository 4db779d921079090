/*
 * Drives the game installer through whole installations of small archives and checks what is left
 * on disk, in the log, in the progress events and in the server's request list. Most tests install
 * build "1", attempt build "2" in some special condition, then ask which build is in place.
 * Options come from the fixture and carry its own lock and event recorder; individual tests
 * replace the rename step to force failures at the swap. Later installs depend on the state
 * earlier ones left, so the order of calls inside a test matters. The last test runs the progress
 * throttle alone, on a hand-moved clock.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "install/installer.h"
#include "install_test_support.h"

using namespace tovek::launcher;
using namespace tovek::launcher::testing;
using fixtures::ArchiveEntry;

namespace {

// Adds to the base fixture a lock, a progress recorder and helpers that read the request list and
// the log. Tests compare these before and after an install to tell a real download from a fast
// path.
class Installer : public InstallTest {
 protected:
  // A private lock per test, so a poisoned one never leaks into other tests.
  InstallOptions options() {
    // The returned options point into the fixture, through the lock pointer and the captured this,
    // so they must not be used once the test object is gone.
    InstallOptions o;
    o.lock = &lock_;
    o.progress = [this](const InstallProgress& p) {
      // The concurrency test runs two installs on separate threads with this same callback, so
      // appending needs the mutex.
      std::lock_guard lk(events_mu_);
      events_.push_back(p);
    };
    return o;
  }
  // Matches on the file extension anywhere in the request, so each chunk fetched from an archive
  // counts as one entry. Requests for anything else the server offers are left out.
  std::vector<std::string> archive_requests() const {
    std::vector<std::string> out;
    for (auto& r : server_->requests())
      if (r.find(".tar.gz") != std::string::npos || r.find(".zip") != std::string::npos)
        out.push_back(r);
    return out;
  }
  // Polls every 5 ms and gives up after 30 seconds with false, so an awaited event that does not
  // come fails the caller's assertion instead of looping forever.
  static bool wait_until(const std::function<bool()>& cond) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      if (cond()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  std::size_t count_in_log(const std::string& needle) const {
    std::string log = log_text();
    std::size_t n = 0;
    // The search resumes one character past the previous match, and the log is read once up front,
    // so the count belongs to a single moment.
    for (auto p = log.find(needle); p != std::string::npos; p = log.find(needle, p + 1)) ++n;
    return n;
  }

  InstallerLock lock_;
  // Guards events_ while installs run. Tests read the vector without it only after the install
  // call has returned.
  std::mutex events_mu_;
  std::vector<InstallProgress> events_;
};

}  // namespace

// Installs the same manifest twice. The first run must download, unpack and swap; the second must
// find the version in place and answer from disk with the same executable path.
TEST_F(Installer, InstallsThenTakesFastPathEvenForNestedExecutable) {
  // The executable sits one folder down: the status finds it, and so must the fast path.
  auto m = manifest_with("0.2.3", artifact_for("g.tar.gz", game_build("bin/Tovek.x86_64"), 700));
  auto r = install_game_update_blocking(m, options());
  ASSERT_TRUE(r.ok()) << r.error();
  const fs::path exe = install_dir() / "bin" / "Tovek.x86_64";
  EXPECT_EQ(r->version, "0.2.3");
  EXPECT_EQ(r->executable, exe.string());
  EXPECT_EQ(fixtures::read_file((install_dir() / ".tovek-version").string()), "0.2.3");
  EXPECT_EQ(fs::status(exe).permissions() & fs::perms::all, fs::perms(0755));
  // The verified archive stays under patches after a successful install, whereas the staging
  // folder is gone because its content became the install directory.
  EXPECT_TRUE(fs::exists(root() / "patches" / "0.2.3" / "tovek-game.tar.gz"));
  EXPECT_FALSE(fs::exists(root() / "game-staging"));
  auto status = installed_game_status();
  ASSERT_TRUE(status.ok() && status->has_value());
  EXPECT_EQ((*status)->executable, exe.string());

  std::string log = log_text();
  for (const char* line :
       {"waiting for game installer lock", "acquired game installer lock",
        "selected game artifact platform=linux format=tar.gz url=",
        "downloading game archive to ", "download complete; verifying checksum",
        "checksum verified", "extracting tar.gz game archive", "game install complete version=0.2.3 executable="})
    EXPECT_NE(log.find(line), std::string::npos) << line;

  // Phases arrive in order and each first event is sent.
  std::vector<std::string> phases;
  // Collapses runs of equal phases, so downloading, downloading, verifying becomes downloading,
  // verifying. A phase that came back later would show up again and fail the comparison.
  for (auto& e : events_)
    if (phases.empty() || phases.back() != e.phase) phases.push_back(e.phase);
  EXPECT_EQ(phases, (std::vector<std::string>{"downloading", "verifying", "extracting",
                                              "installing"}));

  // Taken after the first install, so whatever that one requested is already counted and any
  // growth comes from the second call.
  std::size_t fetched = server_->requests().size();
  auto again = install_game_update_blocking(m, options());
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(again->executable, exe.string());
  EXPECT_EQ(server_->requests().size(), fetched);  // nothing downloaded
  EXPECT_NE(log_text().find("game already installed version=0.2.3 executable=" + exe.string()),
            std::string::npos);
}

TEST_F(Installer, ZipReleaseAndVersionChange) {
  fs::path zip = tmp_ / "g.zip";
  // The zip holds the executable and nothing else. The assets folder of build "1" can therefore
  // survive only if the new build were merged into the old folder instead of replacing it.
  fixtures::write_zip(zip.string(), {ArchiveEntry::file("Tovek.x86_64", "v2")},
                      fixtures::ZipMethod::Zstd);
  ASSERT_TRUE(install_game_update_blocking(manifest_with("1", artifact_for("a.tar.gz", game_build())),
                                           options())
                  .ok());
  auto r = install_game_update_blocking(
      manifest_with("2", artifact_for("g.zip", fixtures::read_file(zip.string()), 0, "zip")),
      options());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(fixtures::read_file((install_dir() / "Tovek.x86_64").string()), "v2");
  EXPECT_FALSE(fs::exists(install_dir() / "assets"));  // the old build is gone as a whole
  EXPECT_TRUE(fs::exists(root() / "patches" / "2" / "tovek-game.zip"));
  EXPECT_NE(log_text().find("extracting zip game archive"), std::string::npos);
}

// Each bad release is tried over an installed build "1", which must still be reported afterwards.
// The cases stop at different points: choosing an artifact, downloading, and choosing an
// extractor.
TEST_F(Installer, FailuresBeforeExtractionKeepThePreviousBuild) {
  ASSERT_TRUE(
      install_game_update_blocking(manifest_with("1", artifact_for("a.tar.gz", game_build())),
                                   options())
          .ok());
  ReleaseArtifact windows = artifact_for("w.zip", "zip bytes");
  windows.platform = "windows";
  // The format says exe while the served bytes are a sound tar.gz, so download and checksum
  // succeed and the format alone causes the refusal.
  ReleaseArtifact exe = artifact_for("setup.tar.gz", game_build(), 0, "exe");
  ReleaseArtifact missing = artifact_for("m.tar.gz", game_build());
  // The suffix makes the URL one the server has no file for, which yields the 404; size and
  // checksum still describe the real archive.
  missing.url += "-gone";
  ReleaseArtifact no_exe = artifact_for("n.tar.gz", tar_gz({ArchiveEntry::file("readme", "r")}));

  struct Case {
    ReleaseArtifact artifact;
    std::string error;
  } cases[] = {
      {windows, "No game artifact for linux"},
      {exe, "Unsupported game archive format: exe"},
      {missing, "Download failed with status 404 Not Found for " + missing.url},
  };
  // All three cases reuse version "2", so each one also starts from whatever the previous failure
  // left behind.
  for (auto& c : cases) {
    auto r = install_game_update_blocking(manifest_with("2", c.artifact), options());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.error);
    auto status = installed_game_status();
    ASSERT_TRUE(status.ok() && status->has_value()) << c.error;
    EXPECT_EQ((*status)->version, "1") << c.error;
  }
  // "exe" was downloaded and verified under the tar.gz name before being refused, and the refused
  // archive went with the failed installation.
  EXPECT_NE(log_text().find("patches/2/tovek-game.tar.gz"), std::string::npos);
  EXPECT_FALSE(fs::exists(root() / "patches" / "2"));

  // This archive unpacks without trouble but lacks the executable, so it fails later than the
  // cases above. The message names the path in the install directory, not the one in staging.
  auto r = install_game_update_blocking(manifest_with("3", no_exe), options());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(),
            "Patched game executable was not found at " + (install_dir() / "Tovek.x86_64").string());
  EXPECT_NE(log_text().find("install_game_update failed: Patched game executable was not found"),
            std::string::npos);
}

TEST_F(Installer, RefusesVersionsThatAreNotOneFolderName) {
  // The version becomes a folder name under patches. There ".." would mean the parent, "a/b" two
  // levels, "/abs" would replace the whole path when joined, and an empty string would mean
  // patches itself.
  for (const char* v : {"..", ".", "a/b", "/abs", ""}) {
    auto r = install_game_update_blocking(manifest_with(v, artifact_for("g.tar.gz", game_build())),
                                          options());
    ASSERT_FALSE(r.ok()) << v;
    EXPECT_NE(r.error().find("cannot name a folder"), std::string::npos) << r.error();
  }
  // The refusal has to come before any folder is made and before any request is sent, so both are
  // checked after the loop over all versions.
  EXPECT_FALSE(fs::exists(root() / "patches"));
  EXPECT_FALSE(fs::exists(tmp_ / "abs"));
  EXPECT_TRUE(archive_requests().empty());
}

TEST_F(Installer, MaliciousArchiveLeavesPreviousBuildAndOutsideAlone) {
  ASSERT_TRUE(
      install_game_update_blocking(manifest_with("1", artifact_for("a.tar.gz", game_build())),
                                   options())
          .ok());
  // The first entry is a normal executable, so the archive is refused because of the second one,
  // whose name climbs two levels above the extraction folder.
  auto r = install_game_update_blocking(
      manifest_with("2", artifact_for("evil.tar.gz",
                                      tar_gz({ArchiveEntry::file("Tovek.x86_64", "x"),
                                              ArchiveEntry::file("../../escaped", "x")}))),
      options());
  ASSERT_FALSE(r.ok());
  EXPECT_FALSE(fs::exists(tmp_ / "data" / "escaped"));
  EXPECT_FALSE(fs::exists(root() / "escaped"));
  EXPECT_EQ(fixtures::read_file((install_dir() / ".tovek-version").string()), "1");
}

TEST_F(Installer, FailedSwapRestoresThePreviousBuild) {
  ASSERT_TRUE(
      install_game_update_blocking(manifest_with("1", artifact_for("a.tar.gz", game_build())),
                                   options())
          .ok());
  InstallOptions o = options();
  // Replaces the rename step: moving the staging folder fails with EXDEV while other renames
  // really happen. The old build can thus be moved aside and back, which is the path under test.
  // The hook returns 0 or an errno value.
  o.rename = [&](const std::string& from, const std::string& to) -> int {
    if (from == (root() / "game-staging").string()) return EXDEV;  // the new build cannot move
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
  };
  auto r = install_game_update_blocking(
      manifest_with("2", artifact_for("b.tar.gz", game_build("Tovek.x86_64", "two"))), o);
  ASSERT_FALSE(r.ok());
  // EXDEV is 18 on Linux, so the code returned by the hook must reach the caller as text.
  EXPECT_EQ(r.error(), "Invalid cross-device link (os error 18)");
  auto status = installed_game_status();
  ASSERT_TRUE(status.ok() && status->has_value());
  EXPECT_EQ((*status)->version, "1");
  EXPECT_EQ(fixtures::read_file((install_dir() / "assets" / "data.txt").string()), "build");
  // Nothing is left aside next to the install directory.
  std::vector<std::string> names;
  for (auto& e : fs::directory_iterator(root())) names.push_back(e.path().filename());
  EXPECT_EQ(std::count(names.begin(), names.end(), ".game.tovek-previous"), 0);

  // The next attempt succeeds and leaves no copy of the old build behind.
  r = install_game_update_blocking(
      manifest_with("2", artifact_for("b.tar.gz", game_build("Tovek.x86_64", "two"))), options());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(fixtures::read_file((install_dir() / "assets" / "data.txt").string()), "two");
  EXPECT_FALSE(fs::exists(root() / ".game.tovek-previous"));
}

TEST_F(Installer, GameDirOnAnotherFileSystemStillSwapsByRename) {
  struct stat tmp_st {}, shm_st {};
  // The test means something only if the two folders have different device numbers, since rename
  // cannot cross file systems. If they share one, or /dev/shm is missing or not writable, it is
  // skipped.
  if (::stat(tmp_.c_str(), &tmp_st) != 0 || ::stat("/dev/shm", &shm_st) != 0 ||
      tmp_st.st_dev == shm_st.st_dev || ::access("/dev/shm", W_OK) != 0)
    GTEST_SKIP() << "no second writable file system";
  char tmpl[] = "/dev/shm/tovek-install-test-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  fs::path other = tmpl;
  use_game_dir(other / "game");
  auto m1 = manifest_with("1", artifact_for("a.tar.gz", game_build()));
  auto m2 = manifest_with("2", artifact_for("b.tar.gz", game_build("Tovek.x86_64", "two")));
  auto r1 = install_game_update_blocking(m1, options());
  auto r2 = install_game_update_blocking(m2, options());
  // EXPECT instead of ASSERT here, because an early return would skip the removal of the folder in
  // /dev/shm at the end.
  EXPECT_TRUE(r1.ok()) << r1.error();
  EXPECT_TRUE(r2.ok()) << r2.error();
  if (r2.ok()) {
    EXPECT_EQ(fixtures::read_file((other / "game" / "assets" / "data.txt").string()), "two");
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(other)) names.push_back(e.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"game"});  // no staging or old build left over
  }
  fs::remove_all(other);
}

TEST_F(Installer, ConcurrentInstallsSerialiseAndTheSecondTakesTheFastPath) {
  auto m = manifest_with("0.2.3", artifact_for("g.tar.gz", game_build(), 500));
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  // Holds back every server response until release is set, which keeps the first install in its
  // download, with the installer lock held, for as long as the test needs.
  server_->set_before_response([&](const std::string&) {
    std::unique_lock lk(mu);
    cv.wait(lk, [&] { return release; });
  });
  auto first = std::async(std::launch::async, [&] { return install_game_update_blocking(m, options()); });
  ASSERT_TRUE(wait_until([&] { return !server_->requests().empty(); }));  // first is downloading
  auto second = std::async(std::launch::async, [&] { return install_game_update_blocking(m, options()); });
  // Two waiting lines but one acquired line prove that the second install is queued behind the
  // first, not merely not yet started.
  ASSERT_TRUE(wait_until([&] { return count_in_log("waiting for game installer lock") == 2; }));
  EXPECT_EQ(count_in_log("acquired game installer lock"), 1u);
  {
    // The flag changes under the mutex the waiting handlers use, so none can check it, miss the
    // notification and sleep on.
    std::lock_guard lk(mu);
    release = true;
  }
  cv.notify_all();
  auto r1 = first.get();
  auto r2 = second.get();
  ASSERT_TRUE(r1.ok()) << r1.error();
  ASSERT_TRUE(r2.ok()) << r2.error();
  EXPECT_EQ(r1->executable, r2->executable);
  // Once the first install lets go of the lock, the second must look at the installed version
  // again; a decision made before waiting would have led to another download.
  EXPECT_EQ(count_in_log("game already installed version=0.2.3"), 1u);
  std::size_t chunk_count = m.artifacts[0].chunks.size();
  // One request per chunk. A second download would double the number.
  EXPECT_EQ(archive_requests().size(), chunk_count);  // downloaded once
}

TEST_F(Installer, EscapingFailurePoisonsTheLock) {
  InstallOptions o = options();
  // A thrown exception, unlike a returned error code, leaves the installer while it holds the
  // lock, and that is what marks the lock as poisoned.
  o.rename = [](const std::string&, const std::string&) -> int {
    throw std::runtime_error("disk vanished");
  };
  auto m = manifest_with("1", artifact_for("a.tar.gz", game_build()));
  EXPECT_THROW(install_game_update_blocking(m, o), std::runtime_error);
  EXPECT_TRUE(lock_.poisoned());
  // Ordinary options with the same lock: the refusal now comes from the poisoned state, not from
  // the throwing hook.
  auto r = install_game_update_blocking(m, options());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Game installer lock was poisoned.");
  // The process-wide lock is a different one and stays usable.
  EXPECT_FALSE(INSTALL_GAME_UPDATE_LOCK.poisoned());
}

TEST(InstallProgressThrottle, SendsPhaseChangesForcedAndSpacedUpdates) {
  // Fake clock in milliseconds, captured by reference, so adding to it moves time for the throttle
  // without sleeping.
  uint64_t now = 1000;
  std::vector<InstallProgress> sent;
  ProgressThrottle t([&](const InstallProgress& p) { sent.push_back(p); }, "v",
                     [&] { return now; });
  t.report("downloading", 0, 100);         // first: sent
  t.report("downloading", 10, 100);        // same instant: dropped
  now += 100;
  t.report("downloading", 20, 100);        // 100 ms later: dropped
  now += 150;
  t.report("downloading", 30, 100);        // 250 ms after the last send: sent
  t.report("downloading", 100, 100, 0, 1, true);  // forced: sent
  t.report("verifying", 0, 100);           // new phase: sent
  // Six reports were made and two dropped, at 0 ms and 100 ms after the first. The indexes below
  // rely on exactly these four.
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[1].bytes_done, 30u);
  EXPECT_EQ(sent[2].bytes_done, 100u);
  EXPECT_EQ(sent[3].phase, "verifying");
  EXPECT_EQ(boost::json::serialize(to_json(sent[3])),
            R"({"phase":"verifying","bytesDone":0,"bytesTotal":100,"chunkIndex":0,"chunkCount":1,"gameVersion":"v",)"
            R"("rateBytesPerSecond":0,"secondsLeft":null})");
  // Rate and time left over the phase once half a second has passed.
  now += 1000;
  // 50 bytes in the 1000 ms since the phase began give 50 bytes per second, and the remaining 50
  // bytes then take 1 second. The rate counts from the start of verifying, not from the download.
  t.report("verifying", 50, 100);
  EXPECT_EQ(sent.back().rate_bytes_per_second, 50u);
  EXPECT_EQ(sent.back().seconds_left, std::optional<uint64_t>(1));
}
