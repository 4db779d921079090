#include "install/extract.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <thread>
#include <vector>

#include "install/layout.h"

namespace tovek::launcher {

using install_internal::io_error_text;

namespace install_internal {

// Works on the text alone and looks nothing up on disk. `parts` is a stack of folders below the
// root, filled from the link's own folder and then moved by the target. For the link "a/b/l" it
// starts as [a, b]: the target "../../x" ends at [x] and is accepted, while "../../../x" has to
// pop an empty stack and is refused.
bool link_target_stays_inside(std::string_view link_path, std::string_view target) {
  if (target.empty() || target.front() == '/') return false;
  // Depth of the folder holding the link, then walk the target's components from there.
  std::vector<std::string_view> parts;
  auto push_components = [&](std::string_view path, bool drop_last) -> bool {
    std::vector<std::string_view> comps;
    std::size_t i = 0;
    // The inclusive bound gives a path ending in '/' one last empty component, which the loop
    // below skips.
    while (i <= path.size()) {
      std::size_t j = path.find('/', i);
      if (j == std::string_view::npos) j = path.size();
      comps.push_back(path.substr(i, j - i));
      i = j + 1;
    }
    // A relative target is read from the folder holding the link, so the link's own name goes.
    // With a trailing slash the empty last component would be dropped instead, leaving the depth
    // one too high.
    if (drop_last && !comps.empty()) comps.pop_back();
    for (std::string_view c : comps) {
      if (c.empty() || c == ".") continue;
      if (c == "..") {
        if (parts.empty()) return false;
        parts.pop_back();
      } else {
        parts.push_back(c);
      }
    }
    return true;
  };
  // A link path is "dir/name" or "dir/name/" (trailing slash: still the same entry).
  while (!link_path.empty() && link_path.back() == '/') link_path.remove_suffix(1);
  if (!push_components(link_path, true)) return false;
  return push_components(target, false);
}

}  // namespace install_internal

namespace {

struct ReadDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteDeleter {
  void operator()(archive* a) const { archive_write_free(a); }
};

// archive_error_string may return null when no message is set, and a std::string must not be built
// from null.
std::string archive_text(archive* a, const char* fallback) {
  const char* s = archive_error_string(a);
  return s ? std::string(s) : std::string(fallback);
}

// Errors of the disk itself rather than of the archive.
bool is_write_errno(int err) {
  return err == ENOSPC || err == EDQUOT || err == EFBIG || err == EIO || err == EROFS;
}

// "Could not write NAME: No space left on device (os error 28)".
std::string write_error_text(archive* out, const std::string& name) {
  int err = archive_errno(out);
  if (err > 0) return "Could not write " + name + ": " + io_error_text(err);
  return "Could not write " + name + ": " + archive_text(out, "write failed");
}

// Compares whole components, so "a..b" passes while "a/../b" is caught.
bool has_dotdot_component(std::string_view path) {
  std::size_t i = 0;
  while (i <= path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    if (path.substr(i, j - i) == "..") return true;
    i = j + 1;
  }
  return false;
}

// Runs with the calling thread's working directory already set to staging, so every entry path
// is written relative to it.
Result<Unit> extract_here(int archive_fd, uint64_t archive_size, const std::string& format,
                          ProgressThrottle* progress) {
  std::unique_ptr<archive, ReadDeleter> in(archive_read_new());
  if (format == "zip") {
    archive_read_support_format_zip_seekable(in.get());
  } else {
    archive_read_support_filter_gzip(in.get());
    archive_read_support_format_tar(in.get());
  }
  if (archive_read_open_fd(in.get(), archive_fd, 1 << 16) != ARCHIVE_OK)
    return Error{archive_text(in.get(), "could not read the game archive")};

  std::unique_ptr<archive, WriteDeleter> out(archive_write_disk_new());
  archive_write_disk_set_options(
      out.get(), ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                     ARCHIVE_EXTRACT_SECURE_NOABSOLUTEPATHS | ARCHIVE_EXTRACT_PERM |
                     ARCHIVE_EXTRACT_TIME);

  if (progress) progress->report("extracting", 0, archive_size);
  for (;;) {
    archive_entry* entry = nullptr;
    int r = archive_read_next_header(in.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    if (r < ARCHIVE_WARN) return Error{archive_text(in.get(), "corrupt game archive")};

    const char* name_c = archive_entry_pathname(entry);
    std::string name = name_c ? name_c : "";
    if (const char* target = archive_entry_symlink(entry)) {
      if (!install_internal::link_target_stays_inside(name, target))
        return Error{"Refused archive entry " + name + ": symbolic link to " + target +
                     " leads outside the game folder"};
    }
    if (const char* target = archive_entry_hardlink(entry)) {
      std::string_view t(target);
      if (t.empty() || t.front() == '/' || has_dotdot_component(t))
        return Error{"Refused archive entry " + name + ": hard link to " + target +
                     " leads outside the game folder"};
    }
    archive_entry_set_perm(entry, archive_entry_perm(entry) & 0777);

    r = archive_write_header(out.get(), entry);
    if (r <= ARCHIVE_WARN && is_write_errno(archive_errno(out.get())))
      return Error{write_error_text(out.get(), name)};
    if (r < ARCHIVE_WARN) return Error{archive_text(out.get(), "could not write an archive entry")};
    // Members without data are not read: libarchive fails reading an empty LZMA member.
    bool has_data = !archive_entry_size_is_set(entry) || archive_entry_size(entry) > 0;
    if (has_data && archive_entry_filetype(entry) == AE_IFREG &&
        archive_entry_hardlink(entry) == nullptr) {
      const void* block;
      size_t size;
      la_int64_t offset;
      for (;;) {
        r = archive_read_data_block(in.get(), &block, &size, &offset);
        if (r == ARCHIVE_EOF) break;
        if (r < ARCHIVE_WARN) return Error{archive_text(in.get(), "corrupt game archive")};
        // The disk writer reports a failed write(2) (a full disk, a quota) only as a warning.
        if (archive_write_data_block(out.get(), block, size, offset) != ARCHIVE_OK)
          return Error{write_error_text(out.get(), name)};
        if (progress)
          progress->report("extracting",
                           static_cast<uint64_t>(archive_filter_bytes(in.get(), -1)),
                           archive_size);
      }
    }
    r = archive_write_finish_entry(out.get());
    if (r < ARCHIVE_WARN || (r == ARCHIVE_WARN && is_write_errno(archive_errno(out.get()))))
      return Error{write_error_text(out.get(), name)};
    // What stands on disk must be the whole member: a short file is never taken for a build.
    if (archive_entry_filetype(entry) == AE_IFREG && archive_entry_hardlink(entry) == nullptr &&
        archive_entry_size_is_set(entry)) {
      struct stat st {};
      if (::lstat(name.c_str(), &st) != 0)
        return Error{"Could not write " + name + ": " + io_error_text(errno)};
      if (static_cast<uint64_t>(st.st_size) != static_cast<uint64_t>(archive_entry_size(entry)))
        return Error{"Could not write " + name + ": " + std::to_string(st.st_size) + " of " +
                     std::to_string(archive_entry_size(entry)) + " bytes written"};
    }
  }
  if (archive_write_close(out.get()) != ARCHIVE_OK)
    return Error{archive_text(out.get(), "could not finish extraction")};
  if (progress) progress->report("extracting", archive_size, archive_size, 0, 1, true);
  return Unit{};
}

}  // namespace

Result<Unit> extract_game_archive(const std::string& archive_path, const std::string& format,
                                  const std::string& staging, ProgressThrottle* progress) {
  int fd = ::open(archive_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Error{io_error_text(errno)};
  struct stat st {};
  // A failed fstat only costs the progress total, which is then 0.
  uint64_t size = ::fstat(fd, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;

  // libarchive's disk writer resolves entry paths against the working directory. A dedicated
  // thread with its own file-system context may change directory into staging without moving the
  // rest of the process.
  Result<Unit> result = Error{"extraction did not run"};
  std::thread worker([&] {
    try {
      // Has to come before chdir, because threads share one working directory until CLONE_FS is
      // unshared.
      if (::unshare(CLONE_FS) != 0) {
        result = Error{io_error_text(errno)};
        return;
      }
      if (::chdir(staging.c_str()) != 0) {
        result = Error{io_error_text(errno)};
        return;
      }
      result = extract_here(fd, size, format, progress);
    } catch (const std::exception& e) {
      // An exception leaving a thread function would end the process, so it becomes an ordinary
      // Error.
      result = Error{e.what()};
    }
  });
  // The worker uses the locals by reference, so it must finish before fd is closed and `result` is
  // read.
  worker.join();
  ::close(fd);
  return result;
}

}  // namespace tovek::launcher
