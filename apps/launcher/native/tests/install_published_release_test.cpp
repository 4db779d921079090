// Releases written by tools/publish-release, installed by the real installer from a local file
// server: the chunked manifest and the one-piece manifest both give back the game folder.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>

#include "install/content_index.h"
#include "install/installer.h"
#include "install_test_support.h"

// The process environment, handed to posix_spawn so the tool runs with the same variables as the
// test.
extern char** environ;

namespace tovek::launcher::testing {
namespace {

// The path comes from a macro the build must define, as does the content index tool passed further
// down.
const fs::path kPublish = TOVEK_PUBLISH_RELEASE;

// Bytes that do not compress, so the archive spans several chunks.
std::string noise(const std::string& tag, std::size_t size = 300000) {
  std::string bytes(size, '\0');
  // A xorshift generator needs a nonzero start, as zero would stay zero. The start is fixed, so
  // the same tag and size give the same bytes again, and two tags differ only in the text appended
  // at the end.
  uint32_t state = 2463534242u;
  for (char& b : bytes) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    b = static_cast<char>(state);
  }
  return bytes + tag;
}

// Publishes with the real tool as a child process, then installs from the manifest file it wrote,
// so both sides have to agree on the format.
class PublishedRelease : public InstallTest {
 protected:
  // Runs publish-release; its exit status, with standard error in `errors`.
  int publish_release(std::vector<std::string> args, std::string* errors = nullptr) {
    args.insert(args.begin(), kPublish.string());
    args.push_back("--content-index-tool");
    args.push_back(TOVEK_CONTENT_INDEX_TOOL);
    std::vector<char*> argv;
    // Pointers into the strings of args are taken only after the last push_back, since growing the
    // vector could move the strings. The list must end with a null pointer.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string err_path = (tmp_ / "publish.err").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard output is discarded and standard error goes to a file, which avoids a pipe that
    // would have to be drained while the child runs.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns its error number directly. Both this failure and a child ended by a
    // signal give -1, which no normal exit status can equal.
    if (rc != 0) return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (errors) *errors = fixtures::read_file(err_path);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // Builds a minimal game folder that can be published; the tag names the folder and also goes
  // into both files, so builds with different tags can be told apart.
  fs::path game_folder(const std::string& tag) {
    fs::path dir = tmp_ / ("game-" + tag);
    fs::create_directories(dir / "assets/maps");
    fixtures::write_file((dir / "Tovek.x86_64").string(), "#!/bin/sh\necho " + tag + "\n");
    fs::permissions(dir / "Tovek.x86_64", fs::perms(0755));
    fixtures::write_file((dir / "assets/maps/forest.bin").string(), noise(tag));
    return dir;
  }

  // A manifest that does not decode comes back as an error through the same result type as a
  // failed install, so callers check one place.
  Result<InstallResult> install_from(const fs::path& manifest_file) {
    auto manifest = decode_release_manifest_text(fixtures::read_file(manifest_file.string()));
    if (!manifest) return Error{manifest.error()};
    return install_game_update_blocking(*manifest);
  }
};

TEST_F(PublishedRelease, ChunkedAndWholeManifestsInstallTheGameFolder) {
  const fs::path www = tmp_ / "www";
  // The second pass publishes into the same output folder and installs over the first build, so it
  // also covers an update from 1.0.0 to 1.0.1.
  for (const auto& [version, manifest] : {std::pair{"1.0.0", "manifest.json"},
                                          std::pair{"1.0.1", "manifest-whole.json"}}) {
    SCOPED_TRACE(manifest);
    // forest.bin alone holds just over 300000 incompressible bytes, so with 65536 bytes per chunk
    // the archive needs at least five chunks.
    ASSERT_EQ(publish_release({"--game-dir", game_folder(version).string(), "--version", version,
                               "--out", www.string(), "--base-url", server_->base_url(),
                               "--chunk-bytes", "65536"}),
              0);
    const fs::path release = www / "releases" / version;
    auto published = boost::json::parse(fixtures::read_file((release / manifest).string()));
    const auto& artifact = published.at("artifacts").at(0);
    const std::string archive = (release / "game/linux-x64/tovek-game-linux-x64.tar.gz").string();
    EXPECT_EQ(artifact.at("sha256").as_string(), fixtures::sha256_file_hex(archive));
    // Both sides are booleans: the chunk list must be empty exactly when the whole manifest is
    // being looked at.
    EXPECT_EQ(artifact.at("chunks").as_array().empty(), std::string(manifest) != "manifest.json");

    // The content index beside the archive, its chunks in the shared folder.
    const auto& index_ref = artifact.at("contentIndex");
    const fs::path index_file = release / "game/linux-x64/content-index.json";
    EXPECT_EQ(index_ref.at("url").as_string(),
              server_->base_url() + "/releases/" + version + "/game/linux-x64/content-index.json");
    EXPECT_EQ(index_ref.at("sha256").as_string(), fixtures::sha256_file_hex(index_file.string()));
    EXPECT_EQ(index_ref.at("chunksUrl").as_string(), server_->base_url() + "/releases/chunks/");
    auto index = parse_content_index(fixtures::read_file(index_file.string()));
    ASSERT_TRUE(index.ok()) << index.error();
    // Chunk files are named by their hash and lie outside the version's folder, so different
    // versions can refer to the same file.
    for (const auto& f : index->files)
      for (const auto& c : f.chunks)
        EXPECT_TRUE(fs::exists(www / "releases/chunks" / (c.sha256 + ".zst"))) << f.path;

    auto installed = install_from(release / manifest);
    ASSERT_TRUE(installed.ok()) << installed.error() << "\n" << log_text();
    EXPECT_NE(log_text().find("content index build verified"), std::string::npos) << log_text();
    EXPECT_EQ(installed->version, version);
    EXPECT_EQ(installed->executable, (install_dir() / "Tovek.x86_64").string());
    // The expected bytes are generated again from the version. Only the tail differs between the
    // two passes, so a file left from 1.0.0 would be noticed there.
    EXPECT_EQ(fixtures::read_file((install_dir() / "assets/maps/forest.bin").string()),
              noise(version));
    EXPECT_EQ(fs::status(install_dir() / "Tovek.x86_64").permissions() & fs::perms::owner_exec,
              fs::perms::owner_exec);
  }
  // The latest publication is also the top-level manifest; the chunked one lists every part.
  auto latest = boost::json::parse(fixtures::read_file((www / "manifest.json").string()));
  // The loop published 1.0.1 last. Its second pass installed from the whole manifest, yet the
  // top-level one must still carry the chunk list.
  EXPECT_EQ(latest.at("gameVersion").as_string(), "1.0.1");
  EXPECT_GT(latest.at("artifacts").at(0).at("chunks").as_array().size(), 1u);
}

// Each case breaks one thing and keeps the rest valid, so the message found in standard error
// points to the rule that refused it.
TEST_F(PublishedRelease, RefusesWhatWouldNotMakeAPlayableRelease) {
  fs::path no_executable = tmp_ / "empty-game";
  fs::create_directories(no_executable);
  fs::path leaking = game_folder("leak");
  // The rest of this folder could be published; the link's target outside the folder is its one
  // defect.
  fs::create_symlink("/etc/passwd", leaking / "passwd");
  struct Case {
    std::string name, game_dir, version, message;
  } cases[] = {
      {"version leaving the folder", game_folder("a").string(), "../1.0", "may hold only"},
      {"empty version", game_folder("b").string(), "", "may hold only"},
      {"no executable", no_executable.string(), "1.0", "no executable Tovek.x86_64"},
      {"missing folder", (tmp_ / "nowhere").string(), "1.0", "does not exist"},
      {"link out of the folder", leaking.string(), "1.0", "links outside the game folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string errors;
    // Status 1 is the tool's own refusal. A tool that could not be started or was killed gives -1
    // and fails here.
    EXPECT_EQ(publish_release({"--game-dir", c.game_dir, "--version", c.version, "--out",
                               (tmp_ / "out").string()},
                              &errors),
              1);
    EXPECT_NE(errors.find(c.message), std::string::npos) << errors;
    // A refusal must leave no top-level manifest, because that would announce a release that was
    // not made.
    EXPECT_FALSE(fs::exists(tmp_ / "out" / "manifest.json"));
  }
}

}  // namespace
}  // namespace tovek::launcher::testing
