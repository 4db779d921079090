/*
 * Writes small zip and tar.gz archives, unpacks them into a staging folder and checks what lands
 * inside and outside it. The fixture puts staging two levels below the temporary folder, next to a
 * file that no archive may change, so an entry that climbs out has a visible place to land.
 * Ordinary archives check contents, modes and links. Escaping ones must fail as a whole, and the
 * rule for link targets is also tested directly as a function.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "install/extract.h"
#include "install_test_support.h"

using namespace tovek::launcher;
using namespace tovek::launcher::testing;
using fixtures::ArchiveEntry;

namespace {

class InstallExtract : public InstallTest {
 protected:
  // Staging is tmp_/stage/inner, so "../x" would land in tmp_/stage and "../../outside" reaches
  // the folder with the secret file. Both places are listed by expect_outside_untouched.
  void SetUp() override {
    InstallTest::SetUp();
    staging_ = tmp_ / "stage" / "inner";
    fs::create_directories(staging_);
    fs::create_directories(tmp_ / "outside");
    secret_ = tmp_ / "outside" / "secret";
    fixtures::write_file(secret_.string(), "secret");
  }

  // The archive is written to tmp_ itself, outside the folders whose listings are compared, and
  // each call overwrites the last one of the same format. The method matters only for zip.
  Result<Unit> extract(const std::vector<ArchiveEntry>& entries, const std::string& format,
                       fixtures::ZipMethod method = fixtures::ZipMethod::Deflate) {
    fs::path archive = tmp_ / ("archive." + format);
    if (format == "zip") fixtures::write_zip(archive.string(), entries, method);
    else fixtures::write_tar_gz(archive.string(), entries);
    return extract_game_archive(archive.string(), format, staging_.string());
  }

  // Everything outside staging is as the test set it up.
  void expect_outside_untouched(const std::string& what) {
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(tmp_ / "stage")) names.push_back(e.path().filename());
    // The full listing is compared, so a stray file of any name fails the test. With a single
    // expected entry, the unspecified order of directory_iterator does not matter.
    EXPECT_EQ(names, std::vector<std::string>{"inner"}) << what;
    names.clear();
    for (auto& e : fs::directory_iterator(tmp_ / "outside")) names.push_back(e.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"secret"}) << what;
    EXPECT_EQ(fixtures::read_file(secret_.string()), "secret") << what;
    struct stat st {};
    ASSERT_EQ(::stat(secret_.c_str(), &st), 0);
    // A hard link would leave the name and the contents of the secret file unchanged; only its
    // link count would rise from 1 to 2.
    EXPECT_EQ(st.st_nlink, 1u) << what;  // no hard link made to it
  }

  fs::path staging_;
  fs::path secret_;
};

}  // namespace

TEST_F(InstallExtract, ZipWithEveryCompressionMethod) {
  using fixtures::ZipMethod;
  const std::string big(20000, 'z');
  for (ZipMethod m : {ZipMethod::Stored, ZipMethod::Deflate, ZipMethod::Lzma, ZipMethod::Xz,
                      ZipMethod::Zstd}) {
    // Staging is emptied for each method, so a file unpacked by the previous method cannot make
    // this one pass.
    fs::remove_all(staging_);
    fs::create_directories(staging_);
    auto r = extract({ArchiveEntry::directory("game"),
                      ArchiveEntry::file("game/Tovek.x86_64", "#!/bin/sh\n", 0755),
                      ArchiveEntry::file("game/empty.dat", ""),  // zero-size member
                      ArchiveEntry::file("game/big.dat", big)},
                     "zip", m);
    ASSERT_TRUE(r.ok()) << "method " << int(m) << ": " << r.error();
    EXPECT_EQ(fixtures::read_file((staging_ / "game/Tovek.x86_64").string()), "#!/bin/sh\n");
    EXPECT_EQ(fixtures::read_file((staging_ / "game/big.dat").string()), big);
    EXPECT_EQ(fs::file_size(staging_ / "game/empty.dat"), 0u);
  }
}

TEST_F(InstallExtract, TarGzKeepsStructureModesAndInsideLinks) {
  // Mode 04755 is 0755 plus the set-user-id bit. The link at data/up is resolved from its own
  // folder, so "../Tovek.x86_64" stays within staging and is allowed, although it contains "..".
  auto r = extract({ArchiveEntry::file("Tovek.x86_64", "exe", 04755),  // set-id bit dropped
                    ArchiveEntry::file("data/a.txt", "a", 0640),
                    ArchiveEntry::symlink("data/up", "../Tovek.x86_64"),
                    ArchiveEntry::hardlink("data/copy", "data/a.txt")},
                   "tar.gz");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(fs::status(staging_ / "Tovek.x86_64").permissions() & fs::perms::set_uid,
            fs::perms::none);
  // Reading goes through the symbolic link, so getting "exe" proves that its target resolves.
  EXPECT_EQ(fixtures::read_file((staging_ / "data/up").string()), "exe");
  EXPECT_EQ(fixtures::read_file((staging_ / "data/copy").string()), "a");
  // A count of 2 shows that data/copy is a second name for the same file and not a copy of its
  // bytes.
  EXPECT_EQ(fs::hard_link_count(staging_ / "data/a.txt"), 2u);
}

TEST_F(InstallExtract, MaliciousArchivesWriteNothingOutsideStaging) {
  const std::string outside = (tmp_ / "outside").string();
  // For each case, the entries to pack and the format. Climbing is counted from staging:
  // "a/../../../outside/secret" goes into a, back to inner, up to stage, up to tmp_, and so would
  // hit the secret file.
  struct Case {
    const char* name;
    std::vector<ArchiveEntry> entries;
    const char* format;
  } cases[] = {
      {"dot-dot path", {ArchiveEntry::file("../x", "pwned")}, "tar.gz"},
      {"dot-dot deeper", {ArchiveEntry::file("a/../../../outside/secret", "pwned")}, "tar.gz"},
      {"absolute path", {ArchiveEntry::file(outside + "/abs", "pwned")}, "tar.gz"},
      {"write through symlink (relative)",
       {ArchiveEntry::symlink("link", "../../outside"), ArchiveEntry::file("link/pwned", "x")},
       "tar.gz"},
      {"write through symlink (absolute)",
       {ArchiveEntry::symlink("link", outside), ArchiveEntry::file("link/pwned", "x")}, "tar.gz"},
      {"write through an inside-looking symlink chain",
       {ArchiveEntry::symlink("here", "."), ArchiveEntry::file("here/../../x", "x")}, "tar.gz"},
      {"symlink to /", {ArchiveEntry::symlink("root", "/")}, "tar.gz"},
      {"hard link to a system file", {ArchiveEntry::hardlink("passwd", "/etc/passwd")}, "tar.gz"},
      {"hard link climbing out", {ArchiveEntry::hardlink("s", "../../outside/secret")}, "tar.gz"},
      {"hard link to absolute outside file", {ArchiveEntry::hardlink("s", outside + "/secret")},
       "tar.gz"},
      {"zip dot-dot", {ArchiveEntry::file("../x", "pwned")}, "zip"},
      {"zip symlink to /", {ArchiveEntry::symlink("root", "/")}, "zip"},
      {"zip write through symlink",
       {ArchiveEntry::symlink("link", outside), ArchiveEntry::file("link/pwned", "x")}, "zip"},
  };
  for (auto& c : cases) {
    // A link left by an earlier case would change where the paths of the next one lead, so each
    // case starts with an empty staging folder.
    fs::remove_all(staging_);
    fs::create_directories(staging_);
    auto r = extract(c.entries, c.format);
    EXPECT_FALSE(r.ok()) << c.name;
    expect_outside_untouched(c.name);
    // This covers the chain case. As "here" points to staging itself, the system resolves
    // "here/../../x" to inner, stage, tmp_ and then tmp_/x, which the listings above do not
    // include.
    EXPECT_FALSE(fs::exists(tmp_ / "x")) << c.name;
    EXPECT_FALSE(fs::exists(staging_ / "passwd")) << c.name;
    // is_symlink looks at the link itself, while fs::exists would follow it and report on "/".
    EXPECT_FALSE(fs::is_symlink(staging_ / "root")) << c.name;
  }
}

TEST_F(InstallExtract, CorruptArchiveFailsWithReaderText) {
  fs::path archive = tmp_ / "bad.tar.gz";
  fixtures::write_file(archive.string(), "this is not gzip");
  auto r = extract_game_archive(archive.string(), "tar.gz", staging_.string());
  ASSERT_FALSE(r.ok());
  // The wording comes from the archive reader, so only its presence is checked. The missing file
  // below has a fixed text instead.
  EXPECT_FALSE(r.error().empty());
  r = extract_game_archive((tmp_ / "missing.zip").string(), "zip", staging_.string());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "No such file or directory (os error 2)");
}

TEST(InstallLinkTargets, StayInsideRoot) {
  using install_internal::link_target_stays_inside;
  // A target is counted from the folder that holds the link. For "a/b/l" that folder is two deep,
  // so "../../x" ends at the root and is inside, while "../../../x" goes one step too far.
  // "b/../../.." from "a/l" goes down once and up three times from depth 1, which ends at -1.
  // Absolute targets and an empty one are refused.
  struct Case {
    const char* link;
    const char* target;
    bool inside;
  } cases[] = {
      {"a", "b", true},           {"a/b/l", "../../x", true}, {"a/b/l", "../../../x", false},
      {"l", "..", false},         {"l", "/", false},          {"l", "/etc/passwd", false},
      {"a/l", "./../b/./c", true}, {"a/l/", "..", true},       {"l", "", false},
      {"a/l", "b/../../..", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(link_target_stays_inside(c.link, c.target), c.inside) << c.link << " -> " << c.target;
}
