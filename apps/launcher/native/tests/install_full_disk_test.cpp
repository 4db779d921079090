// A full disk never passes for an install: the data root lies on a small tmpfs (a private mount
// namespace of one thread, so nothing outside the test sees it) and each case tries an archive
// that cannot fit one way or another.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <functional>
#include <random>
#include <thread>

#include "install/installer.h"
#include "install_test_support.h"

using namespace tovek::launcher;
using namespace tovek::launcher::testing;
using fixtures::ArchiveEntry;

namespace {

constexpr uint64_t kDiskBytes = 4ull << 20;

class FullDisk : public InstallTest {
 protected:
  // Runs `body` on a thread with a tmpfs of `bytes` mounted at the data folder. The threads the
  // installer starts inherit the mount namespace. Returns false when mounts are not allowed here.
  bool on_small_disk(uint64_t bytes, const std::function<void()>& body) {
    bool mounted = false;
    std::thread t([&] {
      if (::unshare(CLONE_NEWNS) != 0) return;
      if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return;
      fs::create_directories(tmp_ / "data");
      std::string opts = "size=" + std::to_string(bytes);
      if (::mount("tmpfs", (tmp_ / "data").c_str(), "tmpfs", 0, opts.c_str()) != 0) return;
      mounted = true;
      body();
      ::umount2((tmp_ / "data").c_str(), MNT_DETACH);
    });
    t.join();
    return mounted;
  }

  InstallOptions options() {
    InstallOptions o;
    o.lock = &lock_;
    return o;
  }

  static std::string random_bytes(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(rng());
    return s;
  }

  InstallerLock lock_;
};

struct Case {
  const char* name;
  const char* format;                    // "tar.gz" or "zip"
  bool previous_build;                   // a build "1" is installed first
  std::string payload;                   // the big member of build "2"
  std::size_t chunk_size;                // 0: one piece
  std::optional<uint64_t> claimed_size;  // the manifest's sizeBytes (default: the truth)
  int duplicate_chunks;                  // copies of chunk 0 appended to the chunk list
  const char* error;                     // expected in the error text
  bool downloads;                        // whether anything of build "2" may be requested
};

}  // namespace

TEST_F(FullDisk, NothingThatCannotFitIsInstalledAndNothingIsLeftBehind) {
  const std::string zeros(16u << 20, '\0');  // expands 16 MiB from a few KiB
  const char* kBigFull = "Could not write assets/big.bin: No space left on device (os error 28)";
  const std::vector<Case> cases = {
      {"tar.gz bomb over a build", "tar.gz", true, zeros, 0, {}, 0, kBigFull, true},
      {"zip bomb over a build", "zip", true, zeros, 0, {}, 0, kBigFull, true},
      {"tar.gz bomb on an empty disk", "tar.gz", false, zeros, 0, {}, 0, kBigFull, true},
      {"chunked zip bomb on an empty disk", "zip", false, zeros, 4096, {}, 0, kBigFull, true},
      {"honest size larger than the disk", "tar.gz", true, "small", 0, 3ull << 20, 0,
       "Not enough disk space to install the game: 6.0 MiB needed in ", false},
      {"understated size, archive larger than the disk", "tar.gz", true, random_bytes(6u << 20, 7),
       1u << 20, 1000, 0, "No space left on device", true},
      {"one chunk listed 2,000 times",
       "tar.gz",
       true,
       "small",
       512,
       {},
       2000,
       "Release lists archive chunk 0 more than once",
       false},
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bool ran = on_small_disk(kDiskBytes, [&] {
      if (c.previous_build) {
        auto first = install_game_update_blocking(
            manifest_with("1", artifact_for("b1.tar.gz", game_build("Tovek.x86_64", "one"))),
            options());
        ASSERT_TRUE(first.ok()) << first.error();
      }
      const uint64_t free_before = free_disk_bytes((tmp_ / "data").string()).value_or(0);
      const std::size_t requests_before = server_->requests().size();

      std::vector<ArchiveEntry> entries = {
          ArchiveEntry::file("Tovek.x86_64", "#!/bin/sh\necho two\n", 0755),
          ArchiveEntry::file("assets/big.bin", c.payload)};
      std::string bytes;
      const std::string scratch = (tmp_ / "scratch.archive").string();
      if (std::string(c.format) == "zip") {
        fixtures::write_zip(scratch, entries, fixtures::ZipMethod::Deflate);
        bytes = fixtures::read_file(scratch);
        fs::remove(scratch);
      } else {
        bytes = tar_gz(entries, scratch);
      }
      ReleaseArtifact a =
          artifact_for(std::string("b2.") + c.format, bytes, c.chunk_size, c.format);
      a.size_bytes = c.claimed_size.value_or(bytes.size());
      for (int i = 0; i < c.duplicate_chunks; ++i) a.chunks.push_back(a.chunks.front());

      auto r = install_game_update_blocking(manifest_with("2", a), options());
      ASSERT_FALSE(r.ok());
      EXPECT_NE(r.error().find(c.error), std::string::npos) << r.error();
      if (!c.downloads) {
        EXPECT_EQ(server_->requests().size(), requests_before);
      }

      // The previous build (or none) is still what is installed and reported.
      auto status = installed_game_status();
      ASSERT_TRUE(status.ok()) << status.error();
      if (c.previous_build) {
        ASSERT_TRUE(status->has_value());
        EXPECT_EQ((*status)->version, "1");
        EXPECT_EQ(fixtures::read_file((install_dir() / "assets/data.txt").string()), "one");
      } else {
        EXPECT_FALSE(status->has_value());
      }
      // No staging, no archive (complete or partial), and the space is given back.
      EXPECT_FALSE(fs::exists(root() / "game-staging"));
      EXPECT_FALSE(fs::exists(root() / "patches" / "2"));
      EXPECT_GE(free_disk_bytes((tmp_ / "data").string()).value_or(0) + 64 * 1024, free_before);
    });
    if (!ran) GTEST_SKIP() << "mounting a tmpfs is not allowed here";
    fs::remove_all(tmp_ / "www");
    fs::create_directories(tmp_ / "www");
  }
}

TEST(FreeSpace, NeedsOnOneFileSystemAddUpAndTheMessageNamesBoth) {
  char tmpl[] = "/tmp/tovek-space-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  auto free_mib = [](uint64_t mib) {
    return [mib](const std::string&) { return std::optional<uint64_t>(mib << 20); };
  };
  // 60 + 60 MiB on one file system do not fit in 100 MiB, each alone would.
  auto refusal = check_free_space(
      {{dir + "/patches/2", 60ull << 20}, {dir + "/game-staging", 60ull << 20}}, free_mib(100));
  ASSERT_TRUE(refusal.has_value());
  EXPECT_EQ(*refusal, "Not enough disk space to install the game: 120 MiB needed in " + dir +
                          "/patches/2, 100 MiB free.");
  EXPECT_FALSE(check_free_space({{dir + "/patches/2", 60ull << 20}}, free_mib(100)));
  // A file system whose free space is unknown is not held against the install.
  EXPECT_FALSE(check_free_space({{dir, 1ull << 40}},
                                [](const std::string&) { return std::optional<uint64_t>(); }));
  EXPECT_EQ(format_byte_size(512), "512 bytes");
  EXPECT_EQ(format_byte_size(3u << 20 | 1u << 19), "3.5 MiB");
  fs::remove_all(dir);
}
