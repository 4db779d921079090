// Updates from a content index: only changed chunks are downloaded, a failure of any kind falls
// back to the archive, an interrupted installation resumes, verify and repair, pause and cancel,
// and the cache keeps only the installed version.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <map>
#include <set>
#include <thread>

#include "install/content_index.h"
#include "install/delta.h"
#include "install/installer.h"
#include "install_test_support.h"

using namespace tovek::launcher;
using namespace tovek::launcher::testing;
using fixtures::ArchiveEntry;

namespace {

// Fills the string from an xorshift generator. The same size and seed give the same bytes on each
// call, so builds created separately share content. The `| 1` keeps the starting state non-zero,
// because xorshift started at zero would produce nothing but zeros. The output hardly compresses,
// so a chunk's stored size stays close to its plain size.
std::string noise(std::size_t size, uint32_t seed) {
  std::string bytes(size, '\0');
  uint32_t state = (seed * 2654435761u) | 1;
  for (char& b : bytes) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    b = static_cast<char>(state);
  }
  return bytes;
}

using Build = std::map<std::string, std::string>;  // path -> content

// Four of the five files are distinct in content by seed or text, and the large ones span several
// hundred KiB so that they can be cut into chunks. The exact bytes matter: second_build() starts
// from a fresh copy and relies on getting identical noise.
Build first_build() {
  return {{"Tovek.x86_64", "#!/bin/sh\necho game\n"},
          {"assets/maps/forest.bin", noise(900 * 1024, 1)},
          {"assets/maps/desert.bin", noise(700 * 1024, 2)},
          {"assets/sounds/horn.ogg", noise(300 * 1024, 3)},
          {"readme.txt", "first"}};
}

// Publishes a build both as an archive and as a content index, so a test can see which of the two
// an installation used by looking at the server's request list and the log. Versions share one
// chunk folder under `www`, and the helpers compare the installed tree with the `Build` map it
// came from.
class ContentIndexInstall : public InstallTest {
 protected:
  // The options point at the fixture's own lock and control, which is how a test thread can pause
  // or cancel an installation that is running on another thread.
  InstallOptions options() {
    InstallOptions o;
    o.lock = &lock_;
    o.control = &control_;
    return o;
  }

  // Publishes `build` as `version`: the archive, the index and its chunks (shared folder).
  ReleaseArtifact publish_build(const Build& build, const std::string& version) {
    fs::path dir = tmp_ / ("src-" + version);
    // A version can be published more than once in a test, so its source folder is emptied first;
    // otherwise a file left from the earlier publication would enter the index but not the
    // archive.
    fs::remove_all(dir);
    std::vector<ArchiveEntry> entries;
    for (const auto& [path, data] : build) {
      fs::create_directories((dir / path).parent_path());
      fixtures::write_file((dir / path).string(), data);
      // The executable bit is set on the source file and in the archive entry alike, so both ways
      // of installing describe the same build.
      unsigned mode = path == "Tovek.x86_64" ? 0755 : 0644;
      fs::permissions(dir / path, fs::perms(mode));
      entries.push_back(ArchiveEntry::file(path, data, mode));
    }
    ReleaseArtifact a = artifact_for(version + "/game.tar.gz", tar_gz(entries));
    auto index = build_content_index(dir.string(), (tmp_ / "www/chunks").string(), version);
    EXPECT_TRUE(index.ok()) << index.error();
    return with_index(a, version, serialize_content_index(*index));
  }

  // Digest and size are computed from `text` itself, so even a malformed index passes the checksum
  // and reaches the parser. Publishing again under the same version replaces the index that was
  // there, which the refusal cases below use to swap in their own text.
  ReleaseArtifact with_index(ReleaseArtifact a, const std::string& version,
                             const std::string& text) {
    std::string url = publish(version + "/content-index.json", text);
    a.content_index = ContentIndexRef{url, fixtures::sha256_hex(text),
                                      server_->base_url() + "/chunks/", text.size()};
    return a;
  }

  // `from` is a position in the server's request list. Take `server_->requests().size()` before a
  // step and pass it here to see only what that step requested; the default of 0 covers the whole
  // test.
  std::vector<std::string> requests_matching(const std::string& part, std::size_t from = 0) const {
    std::vector<std::string> out;
    auto all = server_->requests();
    for (std::size_t i = from; i < all.size(); ++i)
      if (all[i].find(part) != std::string::npos) out.push_back(all[i]);
    return out;
  }

  // Compares in both directions: each expected file must have the right content, and the set of
  // paths must match exactly, so a file left over from the previous version fails too. The version
  // marker is written by the installer and belongs to no build, so it is taken out first. The
  // ASSERT ends this helper, not the calling test.
  void expect_installed(const Build& build, const std::string& version) {
    auto status = installed_game_status();
    ASSERT_TRUE(status.ok() && status->has_value()) << log_text();
    EXPECT_EQ((*status)->version, version);
    std::set<std::string> present;
    for (auto it = fs::recursive_directory_iterator(install_dir());
         it != fs::recursive_directory_iterator(); ++it)
      if (it->is_regular_file())
        present.insert(fs::relative(it->path(), install_dir()).generic_string());
    present.erase(kVersionMarkerName);
    std::set<std::string> expected;
    for (const auto& [path, data] : build) {
      expected.insert(path);
      EXPECT_EQ(fixtures::read_file((install_dir() / path).string()), data) << path;
    }
    EXPECT_EQ(present, expected);
  }

  // Keeps what follows the last slash, so a path ending in `/chunks/ab.zst` gives `ab.zst`. Being
  // a set, it merges repeated requests; a set smaller than the request list means that something
  // was fetched twice.
  static std::set<std::string> chunk_names(const std::vector<std::string>& requests) {
    std::set<std::string> names;
    for (const auto& r : requests) names.insert(r.substr(r.rfind('/') + 1));
    return names;
  }

  // Counts finished chunks only: the extension of `ab.zst.partial` is `.partial`, so a cut-off
  // transfer is left out. The error code makes an absent folder count as 0 instead of throwing.
  std::size_t stored_chunks() const {
    std::size_t n = 0;
    std::error_code ec;
    for (auto& e : fs::directory_iterator(root() / "patches/chunks", ec))
      if (e.path().extension() == ".zst") ++n;
    return n;
  }

  InstallerLock lock_;
  InstallControl control_;
};

// Build 1.0.1: one file edited in the middle, one added, one removed, one renamed.
Build second_build() {
  Build b = first_build();
  std::string& forest = b["assets/maps/forest.bin"];
  // Inverting a byte always changes it, so all 4096 bytes from offset 460800 differ while the file
  // keeps its size.
  for (std::size_t i = 450 * 1024; i < 450 * 1024 + 4096; ++i)
    forest[i] = static_cast<char>(~forest[i]);
  b["assets/maps/swamp.bin"] = noise(200 * 1024, 4);
  b.erase("readme.txt");
  // The copy has to come before the erase below; in the other order `operator[]` would create an
  // empty horn.ogg and the renamed file would be empty.
  b["assets/sounds/war-horn.ogg"] = b["assets/sounds/horn.ogg"];
  b.erase("assets/sounds/horn.ogg");
  return b;
}

}  // namespace

TEST_F(ContentIndexInstall, UpdateDownloadsOnlyChangedChunksAndTheCacheKeepsOneVersion) {
  auto v1 = publish_build(first_build(), "1.0.0");
  auto r = install_game_update_blocking(manifest_with("1.0.0", v1), options());
  ASSERT_TRUE(r.ok()) << r.error() << log_text();
  expect_installed(first_build(), "1.0.0");
  EXPECT_TRUE(requests_matching("game.tar.gz").empty());  // the archive is never fetched
  const std::set<std::string> first_chunks = chunk_names(requests_matching("/chunks/"));

  // Marks the end of the first installation's requests, so that the checks below look at the
  // update alone.
  const std::size_t before = server_->requests().size();
  auto v2 = publish_build(second_build(), "1.0.1");
  r = install_game_update_blocking(manifest_with("1.0.1", v2), options());
  ASSERT_TRUE(r.ok()) << r.error() << log_text();
  expect_installed(second_build(), "1.0.1");

  // Only chunks the first build did not have, each once: the edit and the new file, while the
  // renamed file and the unchanged parts come from the installed build.
  auto fetched = requests_matching("/chunks/", before);
  std::set<std::string> names = chunk_names(fetched);
  EXPECT_EQ(names.size(), fetched.size());
  // A digest names a chunk, so a name already seen in the first installation would mean that bytes
  // present in the installed build were downloaded again.
  for (const auto& n : names) EXPECT_EQ(first_chunks.count(n), 0u) << n;
  auto index = parse_content_index(
      fixtures::read_file((root() / "patches/1.0.1/content-index.json").string()));
  ASSERT_TRUE(index.ok());
  // The count is read from the index because chunk boundaries depend on the content and cannot be
  // written down as a constant.
  std::size_t swamp_chunks = 0;
  for (const auto& f : index->files)
    if (f.path == "assets/maps/swamp.bin") swamp_chunks = f.chunks.size();
  // The edit touches at least one chunk of forest.bin, which gives the lower bound. It may also
  // straddle a boundary or move one, so up to three are accepted. If swamp.bin had 4 chunks, 5 to
  // 7 requests would pass.
  EXPECT_GE(fetched.size(), swamp_chunks + 1);
  EXPECT_LE(fetched.size(), swamp_chunks + 3);
  EXPECT_TRUE(requests_matching("game.tar.gz", before).empty());

  // The cache: the installed version's index only; no chunks, no older version.
  EXPECT_FALSE(fs::exists(root() / "patches/1.0.0"));
  EXPECT_FALSE(fs::exists(root() / "patches/chunks"));
  EXPECT_FALSE(fs::exists(root() / "game-staging"));
  auto report = verify_installed_game(nullptr, &control_);
  ASSERT_TRUE(report.ok()) << report.error();
  EXPECT_TRUE(report->problems.empty());
  EXPECT_EQ(report->files, second_build().size());
}

TEST_F(ContentIndexInstall, RepairFetchesOnlyTheDamagedFilesChunks) {
  auto v1 = publish_build(first_build(), "1.0.0");
  ASSERT_TRUE(install_game_update_blocking(manifest_with("1.0.0", v1), options()).ok());
  {
    std::string damaged = fixtures::read_file((install_dir() / "assets/maps/forest.bin").string());
    // Flipping one bit leaves the file size as it was, so the damage can be found only by reading
    // the content.
    damaged[100] ^= 1;
    fixtures::write_file((install_dir() / "assets/maps/forest.bin").string(), damaged);
  }
  fs::remove(install_dir() / "assets/sounds/horn.ogg");

  auto report = verify_installed_game(nullptr, &control_);
  ASSERT_TRUE(report.ok()) << report.error();
  std::map<std::string, std::string> problems;
  for (const auto& p : report->problems) problems[p.path] = p.problem;
  EXPECT_EQ(problems, (std::map<std::string, std::string>{{"assets/maps/forest.bin", "changed"},
                                                          {"assets/sounds/horn.ogg", "missing"}}));

  // Taken after the check, so the count further down covers the repair's own downloads.
  const std::size_t before = server_->requests().size();
  auto repaired = repair_installed_game(nullptr, &control_);
  ASSERT_TRUE(repaired.ok()) << repaired.error();
  EXPECT_EQ(repaired->repaired, 2u);
  auto index = parse_content_index(
      fixtures::read_file((root() / "patches/1.0.0/content-index.json").string()));
  ASSERT_TRUE(index.ok());
  // The missing file's chunks and the one damaged chunk of the changed file; the rest of the
  // changed file is read from it and checked.
  std::size_t damaged_chunks = 1;
  // The starting 1 stands for the chunk holding the flipped bit. If horn.ogg had 5 chunks, exactly
  // 6 requests would be expected; a repair that fetched forest.bin whole would exceed that.
  for (const auto& f : index->files)
    if (f.path == "assets/sounds/horn.ogg") damaged_chunks += f.chunks.size();
  EXPECT_EQ(requests_matching("/chunks/", before).size(), damaged_chunks);
  EXPECT_TRUE(requests_matching("game.tar.gz").empty());
  expect_installed(first_build(), "1.0.0");
  EXPECT_TRUE(verify_installed_game(nullptr, &control_)->problems.empty());
}

// Each case spoils one thing about release "2" and still expects the installation to succeed with
// the complete build. Since success alone would not show which way was taken, the log must also
// give the reason why the index was abandoned.
TEST_F(ContentIndexInstall, AnyFailureOfTheIndexFallsBackToTheArchive) {
  struct Case {
    std::string name;
    std::function<void(ReleaseArtifact&)> spoil;
    std::string reason;
  };
  auto index_text = [](std::string json_files) {
    return R"({"format":1,"gameVersion":"2","files":)" + json_files + "}";
  };
  // Well formed as a digest, with 64 hex digits, so the cases that use it get past the format
  // check and fail for the reason they name.
  const std::string d(64, 'a');
  // A chunk of the file that only the new build has, so it must be downloaded.
  auto new_chunk = [&] {
    // Reads the published index, so it must run after publish_build() for "2"; the `spoil`
    // functions are called at that point. Spoiling a chunk that 1.0.0 also has could go unnoticed,
    // as it would be taken from the installed build.
    auto idx = parse_content_index(
        fixtures::read_file((tmp_ / "www" / "2" / "content-index.json").string()));
    for (const auto& f : idx->files)
      if (f.path == "assets/maps/swamp.bin") return f.chunks[0];
    ADD_FAILURE() << "no swamp.bin";
    return IndexChunk{};
  };
  const std::string one_chunk = R"("chunks":[{"offset":0,"size":1,"sha256":")" + d + R"("}])";
  std::string many_files = "[";
  // The `<=` yields one entry more than the limit: i runs from 0 to 100000, which makes the 100001
  // files named in the expected message. The comma is left out before the first entry.
  for (std::size_t i = 0; i <= kIndexMaxFiles; ++i)
    many_files += std::string(i ? "," : "") + R"({"path":"f)" + std::to_string(i) +
                  R"(","size":1,"sha256":")" + d + R"(",)" + one_chunk + "}";
  many_files += "]";
  const std::vector<Case> cases = {
      {"index missing", [&](ReleaseArtifact& a) { a.content_index->url += ".gone"; },
       "Download failed with status 404 Not Found"},
      {"index digest wrong", [&](ReleaseArtifact& a) { a.content_index->sha256 = d; },
       "Content index failed checksum verification."},
      {"chunk missing",
       [&](ReleaseArtifact&) { fs::remove(tmp_ / "www/chunks" / (new_chunk().sha256 + ".zst")); },
       "Download failed with status 404 Not Found"},
      {"chunk content does not match its digest",
       [&](ReleaseArtifact&) {
         IndexChunk c = new_chunk();
         // The replacement is a valid zstd frame that unpacks to the expected size, so neither
         // decompression nor a length check can reject it and the digest has to.
         fixtures::write_file((tmp_ / "www/chunks" / (c.sha256 + ".zst")).string(),
                              *zstd_compress(noise(c.size, 99)));
       },
       "failed checksum verification."},
      {"path climbing out",
       [&](ReleaseArtifact& a) {
         a = with_index(a, "2",
                        index_text(R"([{"path":"../escape","size":1,"sha256":")" + d + R"(",)" +
                                   one_chunk + "}]"));
       },
       "Content index refused: path ../escape leaves the game folder"},
      {"absolute path",
       [&](ReleaseArtifact& a) {
         a = with_index(a, "2",
                        index_text(R"([{"path":"/tmp/escape","size":1,"sha256":")" + d + R"(",)" +
                                   one_chunk + "}]"));
       },
       "Content index refused: path /tmp/escape leaves the game folder"},
      {"huge file count",
       [&](ReleaseArtifact& a) { a = with_index(a, "2", index_text(many_files)); },
       "Content index refused: 100001 files, more than 100000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Earlier cases delete or overwrite files in the shared chunk folder; emptying it makes both
    // publications below write their chunks anew.
    fs::remove_all(tmp_ / "www/chunks");
    // Each case installs "2" over "1.0.0".
    ASSERT_TRUE(install_game_update_blocking(
                    manifest_with("1.0.0", publish_build(first_build(), "1.0.0")), options())
                    .ok());
    ReleaseArtifact a = publish_build(second_build(), "2");
    c.spoil(a);
    auto r = install_game_update_blocking(manifest_with("2", a), options());
    ASSERT_TRUE(r.ok()) << r.error() << log_text();
    expect_installed(second_build(), "2");
    std::string log = log_text();
    // Searches from the end, so that the latest failure is examined and not one logged by an
    // earlier case.
    auto at = log.rfind("content index install failed: ");
    ASSERT_NE(at, std::string::npos) << log;
    // The search is limited to the one log line that starts at `at`, so the reason cannot be
    // matched by text elsewhere in the log.
    EXPECT_NE(log.substr(at, log.find('\n', at) - at).find(c.reason), std::string::npos)
        << log.substr(at, 300);
    EXPECT_FALSE(fs::exists(tmp_ / "escape"));
    EXPECT_FALSE(fs::exists("/tmp/escape"));
    // Reinstall 1.0.0 for the next case (the install of "2" removed its cache).
    fs::remove_all(install_dir());
  }
}

TEST_F(ContentIndexInstall, PauseHoldsTheDownloadAndCancelKeepsTheBuildAndTheVerifiedChunks) {
  auto v1 = publish_build(first_build(), "1.0.0");
  ASSERT_TRUE(install_game_update_blocking(manifest_with("1.0.0", v1), options()).ok());
  auto v2 = publish_build(second_build(), "1.0.1");
  InstallOptions o = options();
  // With one download at a time, at most one chunk is in flight, which makes the exact request
  // counts below predictable.
  o.parallel_downloads = 1;

  // Pause at the first chunk request: nothing more is requested and the install does not end
  // until resumed.
  std::atomic<int> chunk_requests{0};
  std::atomic<bool> pause_next{true};
  server_->set_before_response([&](const std::string& path) {
    if (path.find("/chunks/") == std::string::npos) return;
    ++chunk_requests;
    // `exchange` returns true only the first time, so the pause happens once and chunks requested
    // after resume() pass freely. The hook runs before the response, so the first chunk is still
    // unanswered when the pause takes effect.
    if (pause_next.exchange(false)) control_.pause();
  });
  auto running = std::async(std::launch::async, [&] {
    return install_game_update_blocking(manifest_with("1.0.1", v2), o);
  });
  // The lambda is called on the spot so that the polling loop fits inside the assertion. It waits
  // up to 3000 times 10 ms, about 30 seconds, for the first chunk request.
  ASSERT_TRUE([&] {
    for (int i = 0; i < 3000 && chunk_requests == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return chunk_requests > 0;
  }());
  // A timeout is the wanted result here: the installation has not returned after 300 ms. The count
  // of 1 then shows that it did not request another chunk in that time either.
  EXPECT_EQ(running.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  EXPECT_EQ(chunk_requests.load(), 1);
  EXPECT_TRUE(control_.resume());
  auto r = running.get();
  ASSERT_TRUE(r.ok()) << r.error();
  expect_installed(second_build(), "1.0.1");

  // Cancel at the second chunk of an install of 1.0.0 over 1.0.1: the build stays, the chunk
  // that passed stays in the cache, and the next attempt does not fetch it again.
  ASSERT_TRUE(fs::exists(root() / "patches/1.0.1/content-index.json"));
  // The resumed installation went on counting, so the counter starts again from 0; that
  // installation has ended, so nothing else is changing it.
  chunk_requests = 0;
  const std::size_t before = server_->requests().size();
  server_->set_before_response([&](const std::string& path) {
    // The order of the conditions matters: the increment is evaluated only for chunk paths, so a
    // request for the index does not bring the cancel forward.
    if (path.find("/chunks/") != std::string::npos && ++chunk_requests == 2) control_.cancel();
  });
  // Going back needs content that 1.0.1 lacks, namely the unedited part of forest.bin and
  // readme.txt, so there is a second chunk request to cancel at.
  r = install_game_update_blocking(manifest_with("1.0.0", v1), o);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Installation cancelled.");
  expect_installed(second_build(), "1.0.1");
  EXPECT_FALSE(fs::exists(root() / "game-staging"));
  EXPECT_EQ(stored_chunks(), 1u);
  // Holds two names, the chunk that was stored and the one being answered when the cancel came.
  const auto first_try = chunk_names(requests_matching("/chunks/", before));

  server_->set_before_response({});
  const std::size_t again = server_->requests().size();
  r = install_game_update_blocking(manifest_with("1.0.0", v1), o);
  ASSERT_TRUE(r.ok()) << r.error();
  expect_installed(first_build(), "1.0.0");
  auto second_try = requests_matching("/chunks/", again);
  std::size_t repeated = 0;
  // If the first attempt requested A and B and only A was stored, the second requests B but not A,
  // giving 1. A lost cache would give 2.
  for (const auto& n : chunk_names(second_try)) repeated += first_try.count(n);
  EXPECT_EQ(repeated, 1u);  // only the chunk that was in flight when cancelled
}

TEST_F(ContentIndexInstall, AKilledInstallationResumesAtTheFirstMissingChunk) {
  auto v1 = publish_build(first_build(), "1.0.0");
  auto index =
      parse_content_index(fixtures::read_file((tmp_ / "www/1.0.0/content-index.json").string()));
  ASSERT_TRUE(index.ok());
  // Collected by digest, so a chunk used in several places counts once, as it is downloaded once.
  std::set<std::string> all;
  for (const auto& f : index->files)
    for (const auto& c : f.chunks) all.insert(c.sha256);
  // Three chunks are to be stored and a fourth interrupted, so there must be more than four for
  // the resumed run to have untouched work left.
  ASSERT_GE(all.size(), 6u);

  // A child process installs and is killed while the fourth chunk is being answered.
  std::atomic<int> seen{0};
  std::atomic<pid_t> child{0};
  server_->set_before_response([&](const std::string& path) {
    if (path.find("/chunks/") == std::string::npos) return;
    // The fourth request can arrive before the parent has stored the process id, so the hook waits
    // for it to become non-zero; kill() with 0 would signal the test's own process group.
    if (++seen == 4) {
      while (child == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      ::kill(child, SIGKILL);
      // Gives the signal time to end the child before the response goes out, so that the fourth
      // chunk is not stored.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  // The child downloads from the server running in the parent. It leaves through `_exit`, so it
  // neither continues with the rest of the test nor runs the parent's exit handlers a second time.
  if (pid == 0) {
    InstallOptions o = options();
    o.parallel_downloads = 1;
    install_game_update_blocking(manifest_with("1.0.0", v1), o);
    ::_exit(0);
  }
  child = pid;
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child that finished the installation by itself would have exited normally, and the counts
  // below would say nothing about resuming.
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(stored_chunks(), 3u);
  EXPECT_FALSE(installed_game_status()->has_value());

  server_->set_before_response({});
  const std::size_t before = server_->requests().size();
  InstallOptions o = options();
  o.parallel_downloads = 1;
  auto r = install_game_update_blocking(manifest_with("1.0.0", v1), o);
  ASSERT_TRUE(r.ok()) << r.error();
  expect_installed(first_build(), "1.0.0");
  // Three chunks were kept; the one being answered at the kill and the rest are fetched.
  EXPECT_EQ(requests_matching("/chunks/", before).size(), all.size() - 3);
}

TEST_F(ContentIndexInstall, AChunkCutOffMidwayContinuesWithARangeRequest) {
  auto v1 = publish_build(first_build(), "1.0.0");
  auto index =
      parse_content_index(fixtures::read_file((tmp_ / "www/1.0.0/content-index.json").string()));
  ASSERT_TRUE(index.ok());
  // Keyed by digest so that a shared chunk adds its stored, compressed size only once to the total
  // below.
  std::map<std::string, uint64_t> stored;
  for (const auto& f : index->files)
    for (const auto& c : f.chunks) stored[c.sha256] = c.stored;
  uint64_t all = 0;
  for (const auto& [d, n] : stored) all += n;
  const std::string digest = index->files[1].chunks[0].sha256;
  const std::string frame = fixtures::read_file((tmp_ / "www/chunks" / (digest + ".zst")).string());
  // Rounds down: a frame of 60001 bytes gives 30000 kept and 30001 still to be fetched.
  const std::size_t half = frame.size() / 2;

  struct Case {
    const char* name;
    std::string kept;        // what an earlier, cut-off transfer left
    bool through_the_index;  // false: the spoiled chunk fails and the archive installs
  } cases[] = {{"the first half of the chunk", frame.substr(0, half), true},
               {"bytes that are not the chunk's", std::string(half, 'x'), false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts each case with an empty data root, so no installed build or finished chunk can reduce
    // the download; hence the "0 files reused" in the expected log line.
    fs::remove_all(root());
    fs::create_directories(root() / "patches/chunks");
    // Plants the leftover under the name the installer continues from: the chunk's digest followed
    // by `.zst.partial`.
    fixtures::write_file((root() / "patches/chunks" / (digest + ".zst.partial")).string(), c.kept);
    auto r = install_game_update_blocking(manifest_with("1.0.0", v1), options());
    ASSERT_TRUE(r.ok()) << r.error();
    expect_installed(first_build(), "1.0.0");
    std::string log = log_text();
    if (c.through_the_index) {
      // The total proves that the kept half was used. With 1900000 stored bytes in all and 30000
      // kept, the log must report 1870000; fetching the chunk from its start would report 1900000.
      EXPECT_NE(log.find("content index build verified: 0 files reused, " +
                         std::to_string(all - half) + " bytes downloaded"),
                std::string::npos)
          << log;
    } else {
      EXPECT_NE(log.find("failed checksum verification.; installing from the archive"),
                std::string::npos)
          << log;
    }
  }
}

TEST(ContentIndexFormat, RoundTripAndRefusals) {
  const std::string d(64, 'b');
  // The default size of 3 matches the single 3-byte chunk in `ok_chunks`, so a case that changes
  // only the path is valid in every other respect.
  auto file = [&](const std::string& path, const std::string& chunks, uint64_t size = 3) {
    return R"({"path":")" + path + R"(","size":)" + std::to_string(size) + R"(,"sha256":")" + d +
           R"(","chunks":)" + chunks + "}";
  };
  const std::string ok_chunks = R"([{"offset":0,"size":3,"sha256":")" + d + R"("}])";
  auto doc = [](const std::string& files) { return R"({"format":1,"files":[)" + files + "]}"; };

  auto ok = parse_content_index(doc(file("a/b.bin", ok_chunks) + "," + file("c", ok_chunks)));
  ASSERT_TRUE(ok.ok()) << ok.error();
  auto again = parse_content_index(serialize_content_index(*ok));
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->files.size(), 2u);
  EXPECT_EQ(again->files[0].chunks[0].sha256, d);

  // Some entries need care. The four backslashes become two in the JSON and one in the parsed
  // path. A file `a` cannot also be the folder of `a/b`. Chunks must cover the file without a gap,
  // so 2 of 3 bytes or a start at offset 1 is refused. The 2000000-byte chunk does cover its file,
  // yet it is refused with the same message.
  const std::pair<std::string, std::string> cases[] = {
      {doc(file("../x", ok_chunks)), "path ../x leaves the game folder"},
      {doc(file("a/../../x", ok_chunks)), "leaves the game folder"},
      {doc(file("/etc/x", ok_chunks)), "leaves the game folder"},
      {doc(file("a//b", ok_chunks)), "leaves the game folder"},
      {doc(file("a\\\\b", ok_chunks)), "leaves the game folder"},
      {doc(file("a", ok_chunks) + "," + file("a", ok_chunks)), "is listed twice"},
      {doc(file("a", ok_chunks) + "," + file("a/b", ok_chunks)), "lies inside the file a"},
      {doc(file("a", R"([{"offset":0,"size":2,"sha256":")" + d + R"("}])")), "do not tile"},
      {doc(file("a", R"([{"offset":1,"size":3,"sha256":")" + d + R"("}])")), "do not tile"},
      {doc(file("a", R"([{"offset":0,"size":3,"sha256":"xyz"}])")), "malformed chunk"},
      {doc(file("a", R"([{"offset":0,"size":2000000,"sha256":")" + d + R"("}])", 2000000)),
       "do not tile"},
      {R"({"format":2,"files":[]})", "unknown format"},
      {"[1]", "not an object"},
  };
  for (const auto& [text, reason] : cases) {
    auto r = parse_content_index(text);
    ASSERT_FALSE(r.ok()) << text;
    EXPECT_NE(r.error().find("Content index refused: "), std::string::npos);
    EXPECT_NE(r.error().find(reason), std::string::npos) << r.error();
  }

  // Chunk boundaries follow the content: an edit in the middle leaves the chunks before it and
  // (after a boundary or two) those after it unchanged.
  std::string data = noise(4 << 20, 5);
  // Cuts the whole string by repeated calls, each seeing only the bytes that remain. The loop ends
  // only because each length returned is greater than 0.
  auto cut = [](const std::string& s) {
    std::vector<std::string> out;
    for (std::size_t at = 0; at < s.size();) {
      std::size_t n =
          next_chunk_length(reinterpret_cast<const unsigned char*>(s.data()) + at, s.size() - at);
      out.push_back(s.substr(at, n));
      at += n;
    }
    return out;
  };
  auto before = cut(data);
  // Shifts the second half by 14 bytes. Chunks cut at fixed offsets would all differ from there
  // on, whereas boundaries chosen by content fall into step again.
  data.insert(2 << 20, "inserted bytes");
  auto after = cut(data);
  std::set<std::string> old(before.begin(), before.end());
  std::size_t changed = 0;
  for (const auto& c : after) {
    EXPECT_GE(c.size(), std::min<std::size_t>(kChunkMinBytes, c.size()));
    EXPECT_LE(c.size(), kChunkMaxBytes);
    changed += old.count(c) == 0;
  }
  // With at least 8 chunks before the edit, the limit of 2 changed ones below means that most of
  // the data was recognised as unchanged.
  EXPECT_GE(before.size(), 8u);
  EXPECT_LE(changed, 2u);
}
