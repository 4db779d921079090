// Installing, verifying and repairing a game build from its content index.
//
// Cache layout below the data root:
//   patches/chunks/<sha256>.zst            verified chunk files as downloaded (kept across failed
//                                          or interrupted attempts, so a new attempt resumes at
//                                          the first chunk it lacks; removed after a success)
//   patches/<version>/content-index.json   the index of the installed build (verify and repair
//                                          read it, the next update finds unchanged content by it)
//   patches/<version>/content-index.source {"chunksUrl": ...}: where repair fetches chunks
//
// Chunks come from, in this order: the chunk cache, the installed build (where the installed
// build's own index places the same digest; each piece is re-hashed before use), the release's
// chunk folder (a few at a time, each verified by its digest before it is kept). Unchanged files
// are hard-linked (same mode) or copied (reflinked where the file system can) into staging.
//
// Threading: blocking, on the installer's worker thread under INSTALL_GAME_UPDATE_LOCK; the
// downloads run on a few threads of their own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/result.h"
#include "install/content_index.h"
#include "install/control.h"
#include "install/installer.h"
#include "install/manifest.h"
#include "install/progress.h"

namespace tovek::launcher {

struct DeltaPlan {
  std::string version;
  std::string root;         // data root
  std::string install_dir;  // the installed build (may be absent)
  std::string staging;      // exists and is empty
  ContentIndexRef ref;
  ProgressThrottle* progress = nullptr;
  InstallControl* control = nullptr;
  FreeBytesQuery free_bytes;
  int parallel_downloads = 4;
};

struct DeltaOutcome {
  std::string index_text;
  uint64_t downloaded_bytes = 0;  // compressed chunk bytes fetched over the network
  uint64_t reused_files = 0;
};

// Fetches and checks the index, then writes the complete new build into `plan.staging` and
// verifies every file against the index. Errors are texts for the log (the caller falls back to
// the archive), kInstallCancelledText on cancel, or the free-space refusal.
Result<DeltaOutcome> build_from_content_index(const DeltaPlan& plan);

// Saves the index beside the cache (patches/<version>/) for verify, repair and the next update.
Result<Unit> save_installed_index(const std::string& root, const std::string& version,
                                  const std::string& index_text, const std::string& chunks_url);

// After a successful installation: removes the chunk cache and the folders of other versions.
void clean_cache_after_install(const std::string& root, const std::string& version);

struct FileProblem {
  std::string path;
  std::string problem;  // "missing", "changed"
};

struct VerifyReport {
  std::string version;
  uint64_t files = 0;
  uint64_t bytes = 0;
  std::vector<FileProblem> problems;
  uint64_t repaired = 0;
  uint64_t downloaded_bytes = 0;
};
boost::json::value to_json(const VerifyReport& report);

// verify_game_files / repair_game_files: checks the installed build against its saved index;
// repair also rebuilds each damaged or missing file from chunks (fetched as above) and checks it
// again. Errors: "No game is installed.", "This game build has no content index to check
// against; install it again to enable the check.", OS and download texts.
Result<VerifyReport> verify_installed_game(ProgressThrottle* progress, InstallControl* control);
Result<VerifyReport> repair_installed_game(ProgressThrottle* progress, InstallControl* control);

}  // namespace tovek::launcher
