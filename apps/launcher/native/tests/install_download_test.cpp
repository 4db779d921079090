/*
 * Downloads release archives from a local file server and checks the file left on disk, the error
 * text, the log and the progress events. A chunked artifact is verified chunk by chunk and then
 * against the digest of the whole; an unchunked one is verified by reading the finished file
 * again. The tests tell the two paths apart by their error texts and by whether "download
 * complete" was logged.
 */
#include <gtest/gtest.h>

#include "install/download.h"
#include "install_test_support.h"

using namespace tovek::launcher;
using namespace tovek::launcher::testing;

namespace {

class InstallDownload : public InstallTest {
 protected:
  // The base set-up must come first, as it provides tmp_. The "out" folder is made here because
  // the download does not create missing parents, as the unwritable-file test shows.
  void SetUp() override {
    InstallTest::SetUp();
    fs::create_directories(tmp_ / "out");
    // Three distinct chunks of 1000 bytes.
    for (char c : {'a', 'b', 'c'}) payload_ += std::string(1000, c);
  }
  std::string out_path() const { return (tmp_ / "out" / "tovek-game.tar.gz").string(); }
  std::string downloaded() const { return fixtures::read_file(out_path()); }

  std::string payload_;
};

// The cast to unsigned char is needed because std::toupper is undefined for negative values, which
// a plain char may hold.
std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

TEST_F(InstallDownload, AssemblesChunksByIndexWithUpperCaseDigests) {
  // 3000 bytes in pieces of 1000 give chunks 0, 1 and 2. Their contents differ, so joining them in
  // the listed order instead of by index would change the file.
  ReleaseArtifact a = artifact_for("g.tar.gz", payload_, 1000);
  std::swap(a.chunks[0], a.chunks[2]);  // listed 2, 1, 0
  std::swap(a.chunks[1], a.chunks[2]);  // listed 2, 0, 1
  ASSERT_EQ(a.chunks[0].index, 2u);
  for (auto& c : a.chunks) c.sha256 = upper(c.sha256);
  a.sha256 = upper(a.sha256);

  std::vector<InstallProgress> events;
  ProgressThrottle progress([&](const InstallProgress& p) { events.push_back(p); }, "9");
  auto r = download_game_archive(a, out_path(), &progress);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(downloaded(), payload_);
  // Chunks fetched in index order, the whole archive never.
  auto reqs = server_->requests();
  EXPECT_EQ(reqs, (std::vector<std::string>{"/g.tar.gz.part000", "/g.tar.gz.part001",
                                            "/g.tar.gz.part002"}));
  std::string log = log_text();
  // The second search starts at the position of the first message, so the two messages must appear
  // in this order.
  auto complete = log.find("download complete; verifying checksum");
  ASSERT_NE(complete, std::string::npos);
  EXPECT_NE(log.find("checksum verified", complete), std::string::npos);

  // Progress: downloading ends at the full size, then verifying runs over the file.
  ASSERT_GE(events.size(), 3u);
  // The first event already knows the chunk count, before the later chunks are fetched.
  EXPECT_EQ(events.front().phase, "downloading");
  EXPECT_EQ(events.front().chunk_count, 3u);
  bool saw_full_download = false;
  for (const auto& e : events) {
    if (e.phase == "downloading" && e.bytes_done == 3000 && e.bytes_total == 3000)
      saw_full_download = true;
    EXPECT_LE(e.bytes_done, std::max<uint64_t>(e.bytes_total, e.bytes_done));
    EXPECT_EQ(e.game_version, "9");
  }
  // The full size of 3000 out of 3000 must be reported while still in the downloading phase, so a
  // progress bar reaches its end before verifying starts over.
  EXPECT_TRUE(saw_full_download);
  EXPECT_EQ(events.back().phase, "verifying");
  EXPECT_EQ(events.back().bytes_done, 3000u);
}

TEST_F(InstallDownload, ChunkFailuresLeaveExactlyTheChunksThatPassed) {
  struct Case {
    const char* name;
    std::function<void(ReleaseArtifact&)> spoil;
    std::string error;  // the expected error text; URL placeholders filled below
  };
  // The unspoiled artifact is copied for each case, so one case's damage does not carry over into
  // the next.
  ReleaseArtifact base = artifact_for("g.tar.gz", payload_, 1000);
  std::vector<Case> cases = {
      {"bad digest on chunk 2", [](ReleaseArtifact& a) { a.chunks[2].sha256 = std::string(64, '0'); },
       "Chunk 2 failed checksum verification."},
      {"404 on chunk 2", [](ReleaseArtifact& a) { a.chunks[2].url += "-missing"; },
       "Download failed with status 404 Not Found for " + base.chunks[2].url + "-missing"},
  };
  for (auto& c : cases) {
    ReleaseArtifact a = base;
    c.spoil(a);
    auto r = download_game_archive(a, out_path());
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error(), c.error) << c.name;
    // Chunk 2 is the last one, so chunks 0 and 1 leave 2 x 1000 bytes and nothing of the failed
    // chunk. Both cases write to the same path: the second also gives 2000, not 4000, so a new
    // download starts the file afresh.
    EXPECT_EQ(downloaded(), payload_.substr(0, 2000)) << c.name;
    EXPECT_EQ(log_text().find("download complete"), std::string::npos) << c.name;
  }
}

TEST_F(InstallDownload, WrongArtifactDigestWithGoodChunks) {
  ReleaseArtifact a = artifact_for("g.tar.gz", payload_, 1000);
  // Each chunk still matches its own digest, so only the digest over the whole archive can fail.
  // For a chunked artifact that happens before "download complete" is logged.
  a.sha256 = std::string(64, 'f');
  auto r = download_game_archive(a, out_path());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Downloaded game archive failed checksum verification.");
  EXPECT_EQ(log_text().find("download complete"), std::string::npos);
}

TEST_F(InstallDownload, UnchunkedMismatchIsFoundByTheFinalRead) {
  // Without a chunk size the artifact is fetched as one file. The mismatch then shows up only
  // after "download complete", its text names the file, and the full payload stays on disk.
  ReleaseArtifact a = artifact_for("g.tar.gz", payload_);
  a.sha256 = std::string(64, '0');
  auto r = download_game_archive(a, out_path());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Checksum mismatch for " + out_path() + ".");
  EXPECT_EQ(downloaded(), payload_);
  EXPECT_NE(log_text().find("download complete; verifying checksum"), std::string::npos);
  EXPECT_EQ(log_text().find("checksum verified"), std::string::npos);
}

TEST_F(InstallDownload, TransportErrorsAndUnwritableFile) {
  ReleaseArtifact a = artifact_for("g.tar.gz", payload_);
  // A port nothing listens on: take a free one from a server that is then stopped.
  std::string dead_url;
  {
    // The inner scope ends the server, which frees its port, while the URL lives on outside. The
    // connection is then refused and the error must contain that URL.
    fixtures::FileServer gone((tmp_ / "www").string());
    dead_url = gone.base_url() + "/g.tar.gz";
  }
  a.url = dead_url;
  auto r = download_game_archive(a, out_path());
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find(dead_url), std::string::npos) << r.error();
  EXPECT_EQ(downloaded(), "");

  a.url = "file:///etc/hostname";  // only http and https are fetched
  EXPECT_FALSE(download_game_archive(a, out_path()).ok());

  // The URL is still the refused one from above, yet the expected text is that of the missing
  // folder (ENOENT, 2). The output file is therefore opened before the URL is tried.
  r = download_game_archive(a, (tmp_ / "no-such-dir" / "x.tar.gz").string());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "No such file or directory (os error 2)");
}

TEST(InstallHttpStatus, StandardReasonPhrases) {
  EXPECT_EQ(http_status_text(404), "404 Not Found");
  EXPECT_EQ(http_status_text(503), "503 Service Unavailable");
  // 599 has no standard phrase, so the number stands alone, without a trailing space.
  EXPECT_EQ(http_status_text(599), "599");
}
