/*
 * Brings the installed game to the version a release manifest names, under one lock held for the
 * whole run. After the lock, a matching version marker ends the run early; otherwise a staging
 * folder is filled, from content-index chunks or from the downloaded archive, then renamed into
 * place. Both routes share the same staging setup, marker writer, swap and finishing step, and
 * both write the marker before the swap. Failures travel back as Result errors, while scope
 * objects remove staging and the archive unless the run reaches the point of keeping them. The
 * free-space and name checks come before the archive download, so a refusal there leaves the
 * installed build untouched.
 */
#include "install/installer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <set>

#include "core/logs.h"
#include "install/delta.h"
#include "install/download.h"
#include "install/extract.h"

namespace tovek::launcher {

namespace fs = std::filesystem;
using install_internal::io_error_text;

InstallerLock INSTALL_GAME_UPDATE_LOCK;

// Blocks until the mutex is free but does not look at the poison flag, so the caller must test
// poisoned() once the guard exists. The count of exceptions in flight is taken as a baseline,
// which lets a guard created during some other unwinding still end normally.
InstallerLock::Guard::Guard(InstallerLock& lock)
    : lock_(lock), exceptions_at_entry_(std::uncaught_exceptions()) {
  lock_.mutex_.lock();
}

InstallerLock::Guard::~Guard() {
  // An installation that starts with 0 exceptions in flight and is left by a throw sees 1 here and
  // poisons the lock; a returned Error leaves the count at 0 and does not. The flag is set before
  // the unlock so that the next holder is sure to see it.
  if (std::uncaught_exceptions() > exceptions_at_entry_) lock_.poisoned_ = true;
  lock_.mutex_.unlock();
}

// The version becomes one path component below patches, where ".." would mean the data root itself
// and a slash would reach into another folder. A NUL would cut the path short once it is passed to
// the OS as a C string.
std::optional<std::string> check_game_version_name(const std::string& version) {
  if (version.empty() || version == "." || version == ".." ||
      version.find('/') != std::string::npos || version.find('\0') != std::string::npos)
    return "Release gameVersion \"" + version + "\" cannot name a folder.";
  return std::nullopt;
}

namespace {

// Follows symbolic links, so a dangling link counts as absent here, unlike in entry_exists.
bool path_exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// Present as any kind of entry, a dangling symbolic link included.
bool entry_exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// A bare name such as "game" has an empty parent, which stat would reject, so "." stands for the
// current folder.
std::string parent_of(const std::string& path) {
  fs::path parent = fs::path(path).parent_path();
  return parent.empty() ? std::string(".") : parent.string();
}

// Staging below the data root, unless the install directory's parent is on another file system:
// then next to the install directory, so that moving it into place stays a rename.
std::string choose_staging(const std::string& root, const std::string& install_dir) {
  std::string beside_root = root + "/game-staging";
  struct stat root_st {}, parent_st {};
  // Without both device numbers there is nothing to compare, and the data root location is used.
  if (::stat(root.c_str(), &root_st) != 0) return beside_root;
  if (::stat(parent_of(install_dir).c_str(), &parent_st) != 0) return beside_root;
  // rename(2) fails with EXDEV between file systems, so equal device numbers are what allow
  // staging to stay below the data root.
  if (root_st.st_dev == parent_st.st_dev) return beside_root;
  return (fs::path(parent_of(install_dir)) / ".tovek-game-staging").string();
}

// A path that does not exist counts as success, and a symbolic link is removed itself without
// touching its target.
Result<Unit> remove_tree(const std::string& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
  if (ec) return Error{io_error_text(ec)};
  return Unit{};
}

// Writes the bare version with no newline, replacing any earlier content. The fast path compares
// the trimmed text with the manifest's version.
Result<Unit> write_marker(const std::string& path, const std::string& version) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return Error{io_error_text(errno)};
  const char* p = version.data();
  std::size_t left = version.size();
  while (left > 0) {
    // write may take fewer bytes than asked, so the loop advances by what was accepted; a call
    // interrupted by a signal is simply repeated.
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      // close may overwrite errno, so the write's error is saved first.
      int err = errno;
      ::close(fd);
      return Error{io_error_text(err)};
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  // Some file systems report a failed write only at close, so its result counts too.
  if (::close(fd) != 0) return Error{io_error_text(errno)};
  return Unit{};
}

// Moves the new build from staging into place; the previous build survives a failed move.
Result<Unit> swap_into_place(const std::string& staging, const std::string& install_dir,
                             const InstallOptions& options) {
  // Gives 0 or an errno value, the same convention as the replaceable options.rename, so callers
  // can test the result directly.
  auto rename = [&](const std::string& from, const std::string& to) -> int {
    if (options.rename) return options.rename(from, to);
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
  };
  fs::path install(install_dir);
  // The old build is parked in the same parent folder, which keeps that move a rename as well:
  // "/opt/game" goes to "/opt/.game.tovek-previous".
  std::string aside =
      (fs::path(parent_of(install_dir)) / ("." + install.filename().string() + ".tovek-previous"))
          .string();
  bool moved_aside = false;
  if (entry_exists(install_dir)) {
    // An earlier run may have left this folder behind, and rename cannot replace a directory that
    // is not empty.
    if (entry_exists(aside)) {
      if (auto r = remove_tree(aside); !r) return r;
    }
    // A failure here has moved nothing, so the installed build is still in its place.
    if (int err = rename(install_dir, aside)) return Error{io_error_text(err)};
    moved_aside = true;
  }
  if (int err = rename(staging, install_dir)) {
    // The old build goes back under its own name. If that fails too, it stays in the aside folder
    // and the log says where; the caller still gets the error of the first failed rename.
    if (moved_aside && rename(aside, install_dir) != 0)
      append_launcher_log("could not restore the previous game build from " + display_path(aside));
    return Error{io_error_text(err)};
  }
  if (moved_aside) {
    // The new build already stands, so a failed deletion is only logged; the next swap clears the
    // leftover.
    if (auto r = remove_tree(aside); !r)
      append_launcher_log("could not remove the previous game build at " + display_path(aside) +
                          ": " + r.error());
  }
  return Unit{};
}

// Removes a path when the installation ends without success; dismissed once it has succeeded.
class RemoveUnlessKept {
 public:
  RemoveUnlessKept() = default;
  RemoveUnlessKept(const RemoveUnlessKept&) = delete;
  RemoveUnlessKept& operator=(const RemoveUnlessKept&) = delete;
  // A destructor cannot return an error, so failures to remove are dropped.
  ~RemoveUnlessKept() {
    if (path_.empty()) return;
    std::error_code ec;
    fs::remove_all(path_, ec);
    if (!empty_parent_.empty()) fs::remove(empty_parent_, ec);  // only removes an empty folder
  }
  // The path need not exist yet, so this can be called before the file or folder is created and
  // then covers a half-finished creation too.
  void arm(std::string path, std::string empty_parent = {}) {
    path_ = std::move(path);
    empty_parent_ = std::move(empty_parent);
  }
  // The destructor stops at an empty path_, so this spares the parent folder as well.
  void keep() { path_.clear(); }

 private:
  std::string path_;
  std::string empty_parent_;
};

}  // namespace

// Divides by 1024 until the value is below 1024 or the unit is TiB, and shows one decimal only
// below 10. For example 3670016 bytes becomes 3584, then 3.5, giving "3.5 MiB".
std::string format_byte_size(uint64_t bytes) {
  const char* units[] = {"bytes", "KiB", "MiB", "GiB", "TiB"};
  if (bytes < 1024) return std::to_string(bytes) + " bytes";
  double v = static_cast<double>(bytes);
  int u = 0;
  while (v >= 1024 && u < 4) {
    v /= 1024;
    ++u;
  }
  char buf[32];
  std::snprintf(buf, sizeof buf, v < 10 ? "%.1f %s" : "%.0f %s", v, units[u]);
  return buf;
}

std::optional<uint64_t> free_disk_bytes(const std::string& path) {
  // The nearest folder that exists: the cache folders may not have been created yet.
  fs::path p(path);
  for (;;) {
    struct statvfs st {};
    // f_bavail leaves out blocks reserved for privileged users and is counted in units of
    // f_frsize, hence the product. The casts make the multiplication 64-bit.
    if (::statvfs(p.c_str(), &st) == 0)
      return static_cast<uint64_t>(st.f_bavail) * static_cast<uint64_t>(st.f_frsize);
    // The climb ends at "/", which is its own parent, or at the first component of a relative
    // path; then there is no answer.
    if (!p.has_parent_path() || p.parent_path() == p) return std::nullopt;
    p = p.parent_path();
  }
}

// Climbs to the nearest readable ancestor as free_disk_bytes does, so a folder not yet created is
// assigned to the file system it would be created on.
std::optional<uint64_t> device_of(const std::string& path) {
  fs::path p(path);
  for (;;) {
    struct stat st {};
    if (::stat(p.c_str(), &st) == 0) return static_cast<uint64_t>(st.st_dev);
    if (!p.has_parent_path() || p.parent_path() == p) return std::nullopt;
    p = p.parent_path();
  }
}

std::optional<std::string> check_free_space(const std::vector<SpaceNeed>& needs,
                                            const FreeBytesQuery& free_bytes) {
  // Needs on one file system add up; each file system is checked once.
  std::vector<std::pair<std::optional<uint64_t>, SpaceNeed>> by_device;
  for (const SpaceNeed& need : needs) {
    auto dev = device_of(need.path);
    bool merged = false;
    for (auto& [d, n] : by_device) {
      // A need whose device is unknown is never merged, since two unknown devices cannot be taken
      // as the same one.
      if (dev && d == dev) {
        // The first need's path stays, so it is the one queried and named in the refusal. With 2
        // GiB for the archive and 2 GiB for staging on one device, 3 GiB free is refused although
        // each need alone would fit.
        n.bytes += need.bytes;
        merged = true;
        break;
      }
    }
    if (!merged) by_device.emplace_back(dev, need);
  }
  for (const auto& [dev, need] : by_device) {
    std::optional<uint64_t> avail = free_bytes ? free_bytes(need.path) : free_disk_bytes(need.path);
    if (!avail || *avail >= need.bytes) continue;
    return "Not enough disk space to install the game: " + format_byte_size(need.bytes) +
           " needed in " + display_path(need.path) + ", " + format_byte_size(*avail) + " free.";
  }
  return std::nullopt;
}

// Stops at the first repeat: indexes 0, 1, 1 are refused naming chunk 1. An empty list passes.
std::optional<std::string> check_chunk_list(const ReleaseArtifact& artifact) {
  std::set<uint32_t> seen;
  for (const ReleaseArtifactChunk& c : artifact.chunks) {
    if (!seen.insert(c.index).second)
      return "Release lists archive chunk " + std::to_string(c.index) +
             " more than once; refusing the download.";
  }
  return std::nullopt;
}

namespace {

// Ends the control's installation however the installation ends.
struct ControlScope {
  InstallControl& control;
  explicit ControlScope(InstallControl& c) : control(c) { control.begin(); }
  ~ControlScope() { control.end(); }
};

// Tells the errors that must not lead to the archive fallback: a cancel, or a lack of space. The
// match is by text, so the prefix has to stay in step with the wording in check_free_space.
bool is_final_delta_error(const std::string& error) {
  return error == kInstallCancelledText || error.rfind("Not enough disk space", 0) == 0;
}

// The executable after the swap, made runnable; the installation's result.
Result<InstallResult> finish_after_swap(const std::string& install_dir, const std::string& version,
                                        const std::string& root) {
  // Runs when the previous build has already been replaced, so an error from here on does not
  // bring it back.
  const std::string expected_exe = (fs::path(install_dir) / kGameExecutableName).string();
  // When no executable is found, the expected path is used so that the error can name a location.
  std::string exe = installed_executable_path(install_dir).value_or(expected_exe);
  if (!path_exists(exe)) {
    std::string text = "Patched game executable was not found at " + display_path(exe);
    append_launcher_log("install_game_update failed: " + text);
    return Error{text};
  }
  if (::chmod(exe.c_str(), 0755) != 0) return Error{io_error_text(errno)};
  append_launcher_log("game install complete version=" + version +
                      " executable=" + display_path(exe));
  // Reached only after the executable has been found and made runnable, so a failure above leaves
  // the cache alone.
  clean_cache_after_install(root, version);
  return InstallResult{version, display_path(exe)};
}

// An empty staging folder (whatever an earlier attempt left is removed), taken away again by
// `cleanup` unless the installation keeps it.
Result<Unit> fresh_staging(const std::string& staging, RemoveUnlessKept& cleanup) {
  if (entry_exists(staging)) {
    if (auto r = remove_tree(staging); !r) return r;
  }
  // Armed before the folder is made, so a creation that fails halfway is cleared as well.
  cleanup.arm(staging);
  std::error_code ec;
  fs::create_directories(staging, ec);
  if (ec) return Error{io_error_text(ec)};
  return Unit{};
}

// The content-index path: the new build made in staging from chunks, then swapped in.
Result<InstallResult> install_from_index(const ReleaseArtifact& artifact, const std::string& version,
                                         const std::string& root, const std::string& install_dir,
                                         const std::string& staging, ProgressThrottle& progress,
                                         InstallControl& control, const InstallOptions& options,
                                         bool& swapped) {
  append_launcher_log("installing from content index " + artifact.content_index->url);
  RemoveUnlessKept staging_cleanup;
  if (auto r = fresh_staging(staging, staging_cleanup); !r) return Error{r.error()};
  DeltaPlan plan;
  plan.version = version;
  plan.root = root;
  plan.install_dir = install_dir;
  plan.staging = staging;
  plan.ref = *artifact.content_index;
  // The plan only borrows progress and control; both belong to the caller and outlive the build
  // call.
  plan.progress = &progress;
  plan.control = &control;
  plan.free_bytes = options.free_bytes;
  plan.parallel_downloads = options.parallel_downloads;
  auto built = build_from_content_index(plan);
  if (!built) return Error{built.error()};
  // The marker and the saved index are written while the previous build still stands, so a failure
  // in either leaves it in place.
  if (auto r = write_marker((fs::path(staging) / kVersionMarkerName).string(), version); !r)
    return Error{r.error()};
  if (auto r = save_installed_index(root, version, built->index_text, plan.ref.chunks_url); !r)
    return Error{r.error()};
  append_launcher_log("content index build verified: " + std::to_string(built->reused_files) +
                      " files reused, " + std::to_string(built->downloaded_bytes) +
                      " bytes downloaded");
  progress.report("installing", 0, 0);
  if (auto r = swap_into_place(staging, install_dir, options); !r) return Error{r.error()};
  // Set before finishing, so that a failure in finish_after_swap is returned as it is and not
  // followed by an archive install over the new build.
  swapped = true;
  // The rename has already taken the staging folder away under its new name, so nothing is left to
  // remove.
  staging_cleanup.keep();
  return finish_after_swap(install_dir, version, root);
}

}  // namespace

Result<InstallResult> install_game_update_blocking(const ReleaseManifest& manifest,
                                                   const InstallOptions& options) {
  InstallerLock& lock = options.lock ? *options.lock : INSTALL_GAME_UPDATE_LOCK;
  append_launcher_log("waiting for game installer lock");
  InstallerLock::Guard guard(lock);
  // Tested only after the lock is held, so a caller that was waiting while another installation
  // threw is refused too.
  if (lock.poisoned()) return Error{"Game installer lock was poisoned."};
  append_launcher_log("acquired game installer lock");

  auto selected = select_game_artifact(manifest);
  if (!selected) return Error{selected.error()};
  const ReleaseArtifact& artifact = *selected->artifact;
  const std::string& format = selected->format;
  const std::string& version = manifest.game_version;
  append_launcher_log("selected game artifact platform=" + artifact.platform +
                      " format=" + format + " url=" + artifact.url);

  auto root = data_root();
  if (!root) return Error{root.error()};
  auto install_dir = game_install_dir();
  if (!install_dir) return Error{install_dir.error()};
  const std::string marker = (fs::path(*install_dir) / kVersionMarkerName).string();

  // Fast path: the executable is looked up the way the status commands do, so a build whose
  // executable sits in a subfolder is recognised too.
  if (auto exe = installed_executable_path(*install_dir)) {
    // A missing, unreadable or different marker is no error; it just leads to a full installation.
    auto text = install_internal::read_utf8_file(marker);
    if (text && install_internal::trim(*text) == version) {
      append_launcher_log("game already installed version=" + version +
                          " executable=" + display_path(*exe));
      return InstallResult{version, display_path(*exe)};
    }
  }

  // From here on the version is used to build paths, so it must be checked before version_dir is
  // formed.
  if (auto refusal = check_game_version_name(version)) return Error{*refusal};
  if (auto refusal = check_chunk_list(artifact)) return Error{*refusal};
  const std::string version_dir = *root + "/patches/" + version;
  const std::string archive_path =
      version_dir + (format == "zip" ? "/tovek-game.zip" : "/tovek-game.tar.gz");
  const std::string staging = choose_staging(*root, *install_dir);
  InstallControl& control = options.control ? *options.control : GAME_INSTALL_CONTROL;
  // Begun after the fast path, which therefore never touches the control. Being declared after the
  // guard, it is destroyed first, so end() runs while the lock is still held.
  ControlScope control_scope(control);
  ProgressThrottle progress(options.progress, version);

  if (artifact.content_index) {
    bool swapped = false;
    auto r = install_from_index(artifact, version, *root, *install_dir, staging, progress, control,
                                options, swapped);
    // Once the new build stands in place its outcome is the installation's; before that, the
    // previous build is untouched and the archive may still do.
    if (r || swapped || is_final_delta_error(r.error())) return r;
    append_launcher_log("content index install failed: " + r.error() +
                        "; installing from the archive");
  }

  // The archive, and the build unpacked from it (assumed at least as large), must fit before
  // anything is downloaded. An archive of this version left from an earlier attempt is replaced,
  // so its space counts as free.
  if (uint64_t archive_bytes = expected_archive_bytes(artifact); archive_bytes > 0) {
    std::error_code ec;
    uint64_t reusable = fs::is_regular_file(archive_path, ec) ? fs::file_size(archive_path, ec) : 0;
    // A failed file_size returns the largest possible value, which would make the archive need
    // look like zero.
    if (ec) reusable = 0;
    // The comparison keeps the unsigned subtraction from wrapping: 800 MiB with 300 MiB left over
    // needs 500 MiB, and with 900 MiB left over needs 0.
    uint64_t archive_need = archive_bytes > reusable ? archive_bytes - reusable : 0;
    if (auto refusal = check_free_space(
            {SpaceNeed{version_dir, archive_need}, SpaceNeed{staging, archive_bytes}},
            options.free_bytes)) {
      append_launcher_log("install_game_update refused: " + *refusal);
      return Error{*refusal};
    }
  }

  {
    std::error_code ec;
    fs::create_directories(version_dir, ec);
    if (ec) return Error{io_error_text(ec)};
  }
  // A failed installation takes its archive with it (complete or partial), so a full disk is
  // left as it was found.
  RemoveUnlessKept archive_cleanup;
  // The version folder goes too, but only if removing the archive leaves it empty.
  archive_cleanup.arm(archive_path, version_dir);
  append_launcher_log("downloading game archive to " + display_path(archive_path));

  auto downloaded = download_game_archive(artifact, archive_path, &progress, &control);
  if (!downloaded) return Error{downloaded.error()};

  RemoveUnlessKept staging_cleanup;
  if (auto r = fresh_staging(staging, staging_cleanup); !r) return Error{r.error()};

  if (format != "tar.gz" && format != "zip")
    return Error{"Unsupported game archive format: " + format};
  append_launcher_log(format == "zip" ? "extracting zip game archive"
                                      : "extracting tar.gz game archive");
  auto extracted = extract_game_archive(archive_path, format, staging, &progress);
  if (!extracted) {
    append_launcher_log("install_game_update failed: " + extracted.error());
    return Error{extracted.error()};
  }
  // The marker goes in before the swap: a disk too full for it fails while the previous build
  // still stands.
  if (auto r = write_marker((fs::path(staging) / kVersionMarkerName).string(), version); !r)
    return Error{r.error()};

  progress.report("installing", 0, 0);
  if (auto swapped = swap_into_place(staging, *install_dir, options); !swapped)
    return Error{swapped.error()};
  // Both cleanups are dismissed only after the swap succeeded; until then each early return
  // removes staging and the archive.
  staging_cleanup.keep();
  archive_cleanup.keep();
  return finish_after_swap(*install_dir, version, *root);
}

}  // namespace tovek::launcher
