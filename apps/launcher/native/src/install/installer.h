// install_game_update: makes the installed game match a release manifest.
//
// Order of work: take INSTALL_GAME_UPDATE_LOCK; pick the Linux game artifact; answer at once when
// the installed build already has the manifest's gameVersion (fast path); otherwise download and
// verify the archive into data root/patches/<gameVersion>, unpack it into a staging folder, swap
// the staging folder in as the install directory, write the version marker and make the
// executable 0755. When the artifact names a content index the new build is made from chunks
// instead (install/delta.h) and the archive is the fallback. A failed installation removes its
// staging folder and its archive; a successful one removes the cache of every other version.
//
// The swap never loses the previous build: the old install directory is renamed aside next to
// itself, the staging folder renamed into its place, and the old build is put back if that
// rename fails; it is deleted only once the new build stands in place. The staging folder lies
// below the data root, or next to the install directory when that sits on another file system,
// so the swap is always a rename.
//
// Threading: blocking; run it on a worker thread, never on the GTK main thread. Installations
// are serialised by the lock; callers waiting for it block.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "install/control.h"
#include "install/layout.h"
#include "install/manifest.h"
#include "install/progress.h"

namespace tovek::launcher {

// One installation at a time. An exception that leaves an installation while it holds the lock
// poisons it for the rest of the process: every later acquisition fails.
class InstallerLock {
 public:
  class Guard {
   public:
    explicit Guard(InstallerLock& lock);
    ~Guard();
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

   private:
    InstallerLock& lock_;
    int exceptions_at_entry_;
  };

  bool poisoned() const { return poisoned_.load(); }

 private:
  friend class Guard;
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
};

extern InstallerLock INSTALL_GAME_UPDATE_LOCK;

// Seams for tests; defaults are the real thing.
struct InstallOptions {
  // Receives progress updates (already rate-limited). May be empty.
  ProgressSink progress;
  // The lock to take; nullptr means INSTALL_GAME_UPDATE_LOCK.
  InstallerLock* lock = nullptr;
  // rename(2) used for the swap; returns 0 or an errno.
  std::function<int(const std::string& from, const std::string& to)> rename;
  // Free bytes for an unprivileged user on the file system holding a path (statvfs); empty means
  // the real query.
  std::function<std::optional<uint64_t>(const std::string& path)> free_bytes;
  // Pause and cancel; nullptr means GAME_INSTALL_CONTROL.
  InstallControl* control = nullptr;
  // Chunk downloads at once on the content-index path.
  int parallel_downloads = 4;
};

// The whole installation. With a content index named by the artifact, the build is made from
// chunks (install/delta.h): what the installed build already holds is reused and only the other
// chunks are downloaded; any failure there but a cancel or a lack of space falls back to the
// archive. After a success the cache keeps only the installed version's files. Errors are the texts the page shows (download errors, "Game installer
// lock was poisoned.", "No game artifact for linux", "Unsupported game archive format: F",
// "Patched game executable was not found at P", the OS's and the archive reader's texts).
Result<InstallResult> install_game_update_blocking(const ReleaseManifest& manifest,
                                                   const InstallOptions& options = {});

// Bytes that must be free below `path` (a folder that may not exist yet).
struct SpaceNeed {
  std::string path;
  uint64_t bytes = 0;
};
using FreeBytesQuery = std::function<std::optional<uint64_t>(const std::string& path)>;

// Empty when every need fits, else "Not enough disk space to install the game: 1.5 GiB needed in
// PATH, 200 MiB free." Needs on the same file system are added up; a file system whose free space
// cannot be read is not checked. `free_bytes` empty: statvfs.
std::optional<std::string> check_free_space(const std::vector<SpaceNeed>& needs,
                                            const FreeBytesQuery& free_bytes = {});

// statvfs of the nearest existing folder at or above `path`: bytes an unprivileged user may use.
std::optional<uint64_t> free_disk_bytes(const std::string& path);

// "512 bytes", "3.5 MiB", "120 GiB".
std::string format_byte_size(uint64_t bytes);

// Empty when no chunk index repeats, else the refusal text.
std::optional<std::string> check_chunk_list(const ReleaseArtifact& artifact);

// Empty when `version` can name one folder (not empty, not "." or "..", no '/', no NUL), else
// the refusal text.
std::optional<std::string> check_game_version_name(const std::string& version);

}  // namespace tovek::launcher
