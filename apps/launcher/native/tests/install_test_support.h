// Shared scaffolding of the installer tests: a temporary data root (XDG_DATA_HOME), an optional
// TOVEK_GAME_DIR, a local file server for release files and helpers to publish archives.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <boost/json.hpp>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "file_server.h"
#include "fixtures.h"
#include "install/manifest.h"

namespace tovek::launcher::testing {

namespace fs = std::filesystem;
namespace fixtures = tovek::fixtures;

// Sets or unsets an environment variable for the lifetime of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) ::setenv(name, value->c_str(), 1);
    else ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

class InstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tovek-install-test-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    tmp_ = tmpl;
    fs::create_directories(tmp_ / "www");
    xdg_ = std::make_unique<ScopedEnv>("XDG_DATA_HOME", (tmp_ / "data").string());
    game_dir_ = std::make_unique<ScopedEnv>("TOVEK_GAME_DIR", std::nullopt);
    server_ = std::make_unique<fixtures::FileServer>((tmp_ / "www").string());
  }
  void TearDown() override {
    server_.reset();
    game_dir_.reset();
    xdg_.reset();
    std::error_code ec;
    fs::remove_all(tmp_, ec);
  }

  fs::path root() const { return tmp_ / "data" / "com.tovek.launcher"; }
  fs::path install_dir() const { return root() / "game"; }
  fs::path log_path() const { return root() / "logs" / "tovek-launcher.log"; }
  std::string log_text() const {
    std::error_code ec;
    return fs::exists(log_path(), ec) ? fixtures::read_file(log_path().string()) : std::string();
  }
  void use_game_dir(const fs::path& dir) {
    game_dir_.reset();  // restore first, then set: the old guard must not undo the new value
    game_dir_ = std::make_unique<ScopedEnv>("TOVEK_GAME_DIR", dir.string());
  }

  // Serves `bytes` at /name; returns its URL.
  std::string publish(const std::string& name, const std::string& bytes) {
    fs::path p = tmp_ / "www" / name;
    fs::create_directories(p.parent_path());
    fixtures::write_file(p.string(), bytes);
    return server_->base_url() + "/" + name;
  }

  // A game artifact whose archive is `bytes`; split into `chunk_size` pieces when given.
  ReleaseArtifact artifact_for(const std::string& name, const std::string& bytes,
                               std::size_t chunk_size = 0, const std::string& format = "tar.gz") {
    ReleaseArtifact a;
    a.platform = "linux";
    a.kind = "game";
    a.url = publish(name, bytes);
    a.sha256 = fixtures::sha256_hex(bytes);
    a.archive_format = format;
    if (chunk_size > 0) {
      for (std::size_t off = 0, i = 0; off < bytes.size(); off += chunk_size, ++i) {
        std::string part = bytes.substr(off, chunk_size);
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, ".part%03zu", i);
        a.chunks.push_back(ReleaseArtifactChunk{static_cast<uint32_t>(i),
                                                publish(name + suffix, part),
                                                fixtures::sha256_hex(part), part.size()});
      }
    }
    return a;
  }

  static std::string tar_gz(const std::vector<fixtures::ArchiveEntry>& entries,
                            const fs::path& scratch) {
    fixtures::write_tar_gz(scratch.string(), entries);
    std::string bytes = fixtures::read_file(scratch.string());
    fs::remove(scratch);
    return bytes;
  }
  std::string tar_gz(const std::vector<fixtures::ArchiveEntry>& entries) {
    return tar_gz(entries, tmp_ / "scratch.tar.gz");
  }

  // A game build with the executable at `exe_path` and a data file.
  std::string game_build(const std::string& exe_path = "Tovek.x86_64",
                         const std::string& tag = "build") {
    return tar_gz({fixtures::ArchiveEntry::file(exe_path, "#!/bin/sh\necho " + tag + "\n", 0644),
                   fixtures::ArchiveEntry::file("assets/data.txt", tag)});
  }

  static ReleaseManifest manifest_with(const std::string& version, ReleaseArtifact artifact) {
    ReleaseManifest m;
    m.game_version = version;
    m.artifacts.push_back(std::move(artifact));
    return m;
  }

  fs::path tmp_;
  std::unique_ptr<ScopedEnv> xdg_;
  std::unique_ptr<ScopedEnv> game_dir_;
  std::unique_ptr<fixtures::FileServer> server_;
};

}  // namespace tovek::launcher::testing
