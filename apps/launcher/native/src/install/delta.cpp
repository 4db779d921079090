/*
 * Builds a new game build in a staging folder from a content index, taking what it can from the
 * installed build and downloading the chunks it lacks; it also checks and repairs the installed
 * build. build_from_content_index runs its numbered steps in order, and the last one hashes the
 * finished files, so earlier steps may choose reuse on cheaper evidence. save_installed_index
 * stores the index that load_saved_index reads back for the next update, a check or a repair.
 * Installing and repairing both get their bytes through ChunkProvider, which compares each chunk
 * with its digest before returning it. Long loops ask InstallControl between blocks, so a pause or
 * cancel takes effect there.
 */
#include "install/delta.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <boost/json.hpp>
#include <cerrno>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>

#include "core/logs.h"
#include "install/download.h"
#include "install/layout.h"
#include "install/sha256.h"

namespace tovek::launcher {

namespace fs = std::filesystem;
namespace json = boost::json;
using install_internal::io_error_text;

namespace {

// Owns one descriptor and closes it on scope exit. Code that closes early to see the result of
// close must set fd to -1, or the destructor would close the same number again, which another
// thread may have been given by then.
struct Fd {
  int fd = -1;
  explicit Fd(int f = -1) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
};

std::string sha_of(std::string_view data) {
  Sha256 s;
  s.update(data.data(), data.size());
  return s.finish_hex();
}

// Lowers only A to F, which is enough for hex digests: "AB12" becomes "ab12". Cache names and map
// keys go through this, so two spellings of one digest meet in one entry.
std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// Reads to the end of the file instead of relying on its reported size. A file of exactly `limit`
// bytes passes; a longer one is refused after at most one 64 KiB buffer beyond the limit has been
// gathered.
Result<std::string> read_whole(const std::string& path, uint64_t limit) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.fd < 0) return Error{io_error_text(errno)};
  std::string out;
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd.fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error{io_error_text(errno)};
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
    if (out.size() > limit) return Error{"file larger than expected"};
  }
  return out;
}

// Allocates `size` bytes up front, so the size should come from a parsed index, where a chunk is
// at most kChunkMaxBytes. A file that ends inside the range is an error, never a short result.
Result<std::string> read_range(const std::string& path, uint64_t offset, uint64_t size) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.fd < 0) return Error{io_error_text(errno)};
  std::string out(size, '\0');
  uint64_t done = 0;
  while (done < size) {
    ssize_t n = ::pread(fd.fd, out.data() + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error{io_error_text(errno)};
    }
    if (n == 0) return Error{"file shorter than expected"};
    done += static_cast<uint64_t>(n);
  }
  return out;
}

// SHA-256 of a whole file, reporting bytes as it goes.
Result<std::string> hash_file(const std::string& path,
                              const std::function<void(uint64_t)>& on_bytes,
                              InstallControl* control) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.fd < 0) return Error{io_error_text(errno)};
  ::posix_fadvise(fd.fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  Sha256 sha;
  std::vector<char> buf(1 << 20);
  for (;;) {
    // Asked before each block of up to 1 MiB, so a cancel is noticed within one read. It comes
    // back as kInstallCancelledText, which callers compare against to tell a cancel from an
    // unreadable file.
    if (control && !control->wait_while_paused()) return Error{kInstallCancelledText};
    ssize_t n = ::read(fd.fd, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error{io_error_text(errno)};
    }
    if (n == 0) break;
    sha.update(buf.data(), static_cast<std::size_t>(n));
    if (on_bytes) on_bytes(static_cast<uint64_t>(n));
  }
  return sha.finish_hex();
}

// A GET into memory, refused past `limit` bytes; honours pause and cancel while data arrives.
Result<std::string> fetch(const std::string& url, uint64_t limit, InstallControl* control,
                          const std::function<void(uint64_t)>& on_bytes = {}) {
  std::string body;
  BodySink sink = [&](const char* data, std::size_t n) -> std::optional<std::string> {
    if (control && !control->wait_while_paused()) return std::string(kInstallCancelledText);
    // Checked before appending, so the body in memory never exceeds `limit`, whatever length the
    // server sends.
    if (body.size() + n > limit) return "Download of " + url + " is larger than announced.";
    body.append(data, n);
    if (on_bytes) on_bytes(n);
    return std::nullopt;
  };
  auto r = http_get_streaming(url, sink);
  if (!r) return Error{r.error()};
  return body;
}

// Joins with exactly one slash if the base ends in none or one: "base" and "base/" both give
// "base/<digest>.zst". An empty base gets no slash.
std::string chunk_url(const std::string& base, const std::string& digest) {
  std::string u = base;
  if (!u.empty() && u.back() != '/') u += '/';
  return u + lower(digest) + ".zst";
}

// The larger of the two sizes wins, so a wrong `stored` cannot make a legitimate frame fail. For a
// chunk of 131072 bytes with stored 40000 the limit is 131072 + 2048 + 1024 = 134144.
uint64_t frame_limit(const IndexChunk& c) {
  // A compressed chunk never needs more than zstd's bound of its content plus a little.
  return std::max<uint64_t>(c.stored, c.size + c.size / 64 + 1024);
}

// Where a chunk can be had without the network.
struct LocalPiece {
  std::string path;
  uint64_t offset = 0;
};

// Serves verified chunk bytes: the cache, then pieces of installed files, then the network.
class ChunkProvider {
 public:
  ChunkProvider(std::string store, std::string chunks_url, InstallControl* control)
      : store_(std::move(store)), chunks_url_(std::move(chunks_url)), control_(control) {}

  // Takes no lock, so add the pieces before other threads use the provider. The multimap keeps
  // several places for one digest, and get tries them in turn.
  void add_local(const std::string& digest, LocalPiece piece) {
    local_.emplace(lower(digest), std::move(piece));
  }
  std::string store_path(const std::string& digest) const {
    return store_ + "/" + lower(digest) + ".zst";
  }
  // Tells only that a file of that name exists; its content is checked in get. A transfer under
  // way does not count, because it lives under the ".partial" name until it has been verified.
  bool in_store(const std::string& digest) const {
    struct stat st {};
    return ::stat(store_path(digest).c_str(), &st) == 0;
  }
  bool has_local(const std::string& digest) const { return local_.count(lower(digest)) > 0; }
  uint64_t downloaded_bytes() const { return downloaded_.load(); }

  // Fetches one chunk, checks it and keeps the frame in the cache. The bytes are written to
  // "<sha256>.zst.partial" as they arrive, so a transfer cut off (a kill, a lost connection)
  // continues from where it stopped with a range request; a server that answers the whole file
  // instead simply starts it over.
  Result<std::string> download(const IndexChunk& c, const std::function<void(uint64_t)>& on_bytes) {
    // Two concurrent calls for one digest would write the same partial file, so the list given to
    // download_missing must hold each digest once.
    const std::string target = store_path(c.sha256);
    const std::string partial = target + ".partial";
    const uint64_t limit = frame_limit(c);
    std::error_code ec;
    fs::create_directories(store_, ec);
    struct stat st {};
    uint64_t have = ::stat(partial.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
    // A partial file that has reached the limit leaves no room for another byte, so it is dropped
    // and the transfer starts at zero.
    if (have >= limit) {
      ::unlink(partial.c_str());
      have = 0;
    }
    // Opened without O_TRUNC, since the bytes already there are the point of resuming; the seek
    // below places new data after them.
    Fd out(::open(partial.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666));
    if (out.fd < 0) return Error{io_error_text(errno)};
    if (::lseek(out.fd, static_cast<off_t>(have), SEEK_SET) < 0) return Error{io_error_text(errno)};
    long status = 0;
    bool first = true;
    BodySink sink = [&](const char* data, std::size_t n) -> std::optional<std::string> {
      if (control_ && !control_->wait_while_paused()) return std::string(kInstallCancelledText);
      if (first) {
        first = false;
        // Looked at on the first data only. 206 means the server honoured the range; with another
        // status the body starts at byte 0, so appending it to the kept bytes would corrupt the
        // frame. Both calls are needed: truncating alone leaves the write position at the old end
        // and would create a hole.
        if (status != 206 && have > 0) {  // the whole file after all
          if (::ftruncate(out.fd, 0) != 0 || ::lseek(out.fd, 0, SEEK_SET) < 0)
            return io_error_text(errno);
          have = 0;
        }
      }
      if (have + n > limit) return "Chunk " + lower(c.sha256) + " is larger than announced.";
      if (auto w = install_internal::write_all(out.fd, std::string_view(data, n)); !w)
        return w.error();
      have += n;
      // Counts bytes received in this run; what an earlier run left in the partial file is not
      // included.
      downloaded_ += n;
      if (on_bytes) on_bytes(n);
      return std::nullopt;
    };
    // Small reads: a kill loses at most what the client holds unwritten, a fraction of a chunk
    // for each transfer in flight.
    auto r = http_get_streaming(chunk_url(chunks_url_, c.sha256), sink, {}, have, &status,
                                32 * 1024);
    // 416: the range starts at the end, so what is kept is the whole file.
    if (!r && !(status == 416 && have > 0)) return Error{r.error()};
    // Closed by hand because a write error may only show up here, and the frame is about to be
    // read back through its path.
    int rc = ::close(out.fd);
    out.fd = -1;
    if (rc != 0) return Error{io_error_text(errno)};
    // The frame is read back from disk, because after a resume this call has seen only its tail.
    // The digest is that of the decompressed content, so it can be compared only after decoding. A
    // mismatch deletes the partial file; otherwise the next attempt would resume from the bad
    // bytes.
    auto frame = read_whole(partial, limit);
    auto data = frame ? zstd_decompress(*frame, c.size) : Result<std::string>(Error{frame.error()});
    if (!data || !digest_text_matches(sha_of(*data), c.sha256)) {
      ::unlink(partial.c_str());
      return Error{"Chunk " + lower(c.sha256) + " failed checksum verification."};
    }
    // Renaming last means a name ending in ".zst" appears in the cache only once its content has
    // been verified.
    if (::rename(partial.c_str(), target.c_str()) != 0) return Error{io_error_text(errno)};
    return std::move(*data);
  }

  // The chunk's bytes, verified. A cached frame or local piece that does not match is passed
  // over (a damaged cache entry is removed) and the chunk fetched.
  Result<std::string> get(const IndexChunk& c) {
    // Lowered once because it is compared directly with the computed hex below and is also the key
    // of local_.
    std::string digest = lower(c.sha256);
    if (in_store(digest)) {
      auto frame = read_whole(store_path(digest), frame_limit(c));
      if (frame) {
        auto data = zstd_decompress(*frame, c.size);
        if (data && sha_of(*data) == digest) return std::move(*data);
      }
      ::unlink(store_path(digest).c_str());
    }
    // A piece may no longer hold what its index recorded, for example in a damaged file. Reading
    // it and comparing the hash settles that, and a failure just moves on to the next place.
    auto range = local_.equal_range(digest);
    for (auto it = range.first; it != range.second; ++it) {
      auto data = read_range(it->second.path, it->second.offset, c.size);
      if (data && sha_of(*data) == digest) return std::move(*data);
    }
    // Bytes fetched here raise downloaded_bytes but reach no progress callback.
    return download(c, {});
  }

  // Downloads every listed chunk that is neither cached nor local, `parallel` at a time.
  Result<Unit> download_missing(const std::vector<IndexChunk>& chunks, int parallel,
                                const std::function<void(uint64_t, bool)>& on_bytes) {
    // Shared by the workers: each increment hands out one index, so no chunk is taken twice and a
    // slow transfer does not hold back the others.
    std::atomic<std::size_t> next{0};
    std::mutex mu;
    std::optional<std::string> first_error;
    auto work = [&] {
      for (;;) {
        {
          std::lock_guard lk(mu);
          // After a failure no worker starts another chunk, but transfers already running go on to
          // their own end. Only the first error is kept.
          if (first_error) return;
        }
        std::size_t i = next++;
        if (i >= chunks.size()) return;
        if (control_ && !control_->wait_while_paused()) {
          std::lock_guard lk(mu);
          if (!first_error) first_error = kInstallCancelledText;
          return;
        }
        // Called from several worker threads at once, so the callback has to do its own
        // synchronising. A call with n = 0 and true marks the end of one chunk.
        auto r = download(chunks[i], [&](uint64_t n) { on_bytes(n, false); });
        if (!r) {
          std::lock_guard lk(mu);
          if (!first_error) first_error = r.error();
          return;
        }
        on_bytes(0, true);
      }
    };
    std::vector<std::thread> threads;
    // No more threads than chunks and at least one: 4 allowed and 2 chunks give 2 threads. With an
    // empty list the single thread returns at once.
    int n = std::max(1, std::min<int>(parallel, static_cast<int>(chunks.size())));
    for (int t = 0; t < n; ++t) threads.emplace_back(work);
    // The workers refer to locals of this function, so all must be joined before it returns. After
    // that first_error can be read without the lock.
    for (auto& t : threads) t.join();
    if (first_error) return Error{*first_error};
    return Unit{};
  }

 private:
  std::string store_;
  std::string chunks_url_;
  InstallControl* control_;
  std::unordered_multimap<std::string, LocalPiece> local_;
  std::atomic<uint64_t> downloaded_{0};
};

// mkdir -p of the folders of `rel` below `base` (rel was checked by the index parser).
Result<Unit> make_parents(const std::string& base, const std::string& rel) {
  // Creates one level for each slash: "data/a/b.pak" makes "data" and then "data/a". `base` itself
  // must exist already, and a path without a slash creates nothing.
  for (std::size_t slash = rel.find('/'); slash != std::string::npos;
       slash = rel.find('/', slash + 1)) {
    std::string dir = base + "/" + rel.substr(0, slash);
    if (::mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) return Error{io_error_text(errno)};
    struct stat st {};
    // mkdir also reports EEXIST for a file or a symbolic link. lstat does not follow links, so a
    // link standing in for a folder is refused and cannot lead the writes out of `base`.
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
      return Error{"Could not create the folder " + rel.substr(0, slash)};
  }
  return Unit{};
}

// Copies `from` to the new file `to` (a reflink where the file system can), with `mode`.
Result<Unit> copy_file(const std::string& from, const std::string& to, uint32_t mode) {
  Fd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.fd < 0) return Error{io_error_text(errno)};
  // O_EXCL makes an existing target an error instead of overwriting it, which matters because that
  // name could be a hard link to an installed file.
  Fd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (out.fd < 0) return Error{io_error_text(errno)};
  // A failed clone is not an error: the file system may not support it, or the files may lie on
  // different ones. The plain copy then takes over.
  if (::ioctl(out.fd, FICLONE, in.fd) != 0) {
    std::vector<char> buf(1 << 20);
    for (;;) {
      ssize_t n = ::read(in.fd, buf.data(), buf.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return Error{io_error_text(errno)};
      }
      if (n == 0) break;
      if (auto w = install_internal::write_all(
              out.fd, std::string_view(buf.data(), static_cast<std::size_t>(n)));
          !w)
        return w;
    }
  }
  // Set through the descriptor at the end, so the umask does not reduce the mode and a copy that
  // is still incomplete stays at 0600.
  if (::fchmod(out.fd, mode) != 0) return Error{io_error_text(errno)};
  if (::close(out.fd) != 0) {
    out.fd = -1;
    return Error{io_error_text(errno)};
  }
  out.fd = -1;
  return Unit{};
}

// Writes one file of the index at `target` from chunks.
Result<Unit> write_from_chunks(const IndexFile& f, const std::string& target, ChunkProvider& chunks,
                               InstallControl* control,
                               const std::function<void(uint64_t)>& on_bytes) {
  // Truncates what is there, so `target` must not be a file whose old bytes are still wanted as a
  // chunk source. Repair therefore passes a temporary name.
  Fd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (out.fd < 0) return Error{"Could not write " + f.path + ": " + io_error_text(errno)};
  // The chunks are simply appended in order. That gives the right file because the index parser
  // accepts only chunks that tile the file exactly.
  for (const IndexChunk& c : f.chunks) {
    if (control && !control->wait_while_paused()) return Error{kInstallCancelledText};
    auto data = chunks.get(c);
    if (!data) return Error{data.error()};
    if (auto w = install_internal::write_all(out.fd, *data); !w)
      return Error{"Could not write " + f.path + ": " + w.error()};
    if (on_bytes) on_bytes(c.size);
  }
  if (::fchmod(out.fd, f.mode) != 0) return Error{io_error_text(errno)};
  int rc = ::close(out.fd);
  out.fd = -1;
  if (rc != 0) return Error{"Could not write " + f.path + ": " + io_error_text(errno)};
  return Unit{};
}

std::optional<ContentIndex> load_saved_index(const std::string& root, const std::string& version) {
  // A value from check_game_version_name means the name is refused. The version may come from the
  // marker file and becomes a folder name in the path below, so it is checked first.
  if (check_game_version_name(version)) return std::nullopt;
  auto text = read_whole(root + "/patches/" + version + "/content-index.json", kIndexMaxTextBytes);
  if (!text) return std::nullopt;
  auto index = parse_content_index(*text);
  if (!index) return std::nullopt;
  return std::move(*index);
}

// A build counts as installed only if its executable is found and the marker file holds something
// other than blanks.
std::optional<std::string> installed_version_at(const std::string& install_dir) {
  if (!installed_executable_path(install_dir)) return std::nullopt;
  auto text = install_internal::read_utf8_file(install_dir + "/" + kVersionMarkerName);
  if (!text) return std::nullopt;
  std::string v = install_internal::trim(*text);
  if (v.empty()) return std::nullopt;
  return v;
}

// Uses lstat, so a symbolic link does not count as a regular file. `out` is filled for any regular
// file, even when the size differs and the answer is false.
bool same_size_regular(const std::string& path, uint64_t size, struct stat* out = nullptr) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (out) *out = st;
  return static_cast<uint64_t>(st.st_size) == size;
}

// Progress from several threads into one throttle.
struct SharedProgress {
  ProgressThrottle* throttle;
  std::mutex mu;
  void report(const std::string& phase, uint64_t done, uint64_t total, uint32_t index = 0,
              uint32_t count = 1, bool force = false) {
    if (!throttle) return;
    std::lock_guard lk(mu);
    throttle->report(phase, done, total, index, count, force);
  }
};

}  // namespace

// plan.staging must exist and hold none of the files to be reused, because both ways of placing
// them fail on a name that is taken. On an error staging keeps what was written so far, and the
// chunk cache stays too, so a later attempt has less to download.
Result<DeltaOutcome> build_from_content_index(const DeltaPlan& plan) {
  InstallControl* control = plan.control;
  SharedProgress progress{plan.progress, {}};

  // 1. The index, checked against the manifest's digest and for hostile content.
  if (plan.ref.size_bytes && *plan.ref.size_bytes > kIndexMaxTextBytes)
    return Error{"Content index refused: larger than " + std::to_string(kIndexMaxTextBytes) +
                 " bytes"};
  auto text = fetch(plan.ref.url, kIndexMaxTextBytes, control);
  if (!text) return Error{text.error()};
  // The digest is compared before parsing, so the parser only sees the text the manifest named.
  if (!digest_text_matches(sha_of(*text), plan.ref.sha256))
    return Error{"Content index failed checksum verification."};
  auto parsed = parse_content_index(*text);
  if (!parsed) return Error{parsed.error()};
  const ContentIndex& index = *parsed;

  // 2. What the installed build offers: whole files, and pieces placed by its own index.
  const std::string store = plan.root + "/patches/chunks";
  ChunkProvider chunks(store, plan.ref.chunks_url, control);
  std::optional<ContentIndex> old_index;
  std::map<std::string, const IndexFile*> old_files;
  // Without an installed version or a saved index the maps stay empty. Files can then still be
  // reused by hashing them in step 3, but no single chunks come from the installed build.
  if (auto old_version = installed_version_at(plan.install_dir)) {
    old_index = load_saved_index(plan.root, *old_version);
    if (old_index) {
      for (const IndexFile& f : old_index->files) {
        std::string p = plan.install_dir + "/" + f.path;
        // Only the size is compared here. A file of another size has surely changed, so neither it
        // nor its pieces are offered.
        if (!same_size_regular(p, f.size)) continue;
        // Points into old_index, which must therefore stay unchanged and alive for the rest of the
        // function.
        old_files[f.path] = &f;
        for (const IndexChunk& c : f.chunks) chunks.add_local(c.sha256, LocalPiece{p, c.offset});
      }
    }
  }

  // 3. Checking: files unchanged in the installed build are reused whole.
  std::vector<bool> reuse(index.files.size(), false);
  uint64_t check_total = 0, check_done = 0;
  for (const IndexFile& f : index.files) {
    // Only files the saved index does not vouch for need hashing, so only these enter the total.
    // This loop must pick the same files as the next one, or the progress would not fit its total.
    auto it = old_files.find(f.path);
    if (it == old_files.end() && same_size_regular(plan.install_dir + "/" + f.path, f.size))
      check_total += f.size;
  }
  progress.report("checking", 0, check_total);
  for (std::size_t i = 0; i < index.files.size(); ++i) {
    const IndexFile& f = index.files[i];
    std::string p = plan.install_dir + "/" + f.path;
    auto it = old_files.find(f.path);
    if (it != old_files.end()) {
      // Compares the two recorded digests without reading the file. If its bytes were altered at
      // the same size, the hash in step 8 does not match and the build fails there.
      reuse[i] = digest_text_matches(it->second->sha256, f.sha256);
    } else if (same_size_regular(p, f.size)) {
      auto h = hash_file(
          p,
          [&](uint64_t n) {
            check_done += n;
            progress.report("checking", check_done, check_total);
          },
          control);
      if (!h && h.error() == kInstallCancelledText) return Error{h.error()};
      // A file that could not be read counts as not reusable and is rebuilt from chunks; only a
      // cancel ends the build here.
      reuse[i] = h && digest_text_matches(*h, f.sha256);
    }
  }
  progress.report("checking", check_total, check_total, 0, 1, true);

  // 4. The chunks to fetch: each distinct digest once, neither cached nor in the installed build.
  std::vector<IndexChunk> missing;
  std::set<std::string> seen;
  uint64_t download_total = 0, build_total = 0, reused_bytes = 0;
  for (std::size_t i = 0; i < index.files.size(); ++i) {
    if (reuse[i]) {
      reused_bytes += index.files[i].size;
      continue;
    }
    build_total += index.files[i].size;
    for (const IndexChunk& c : index.files[i].chunks) {
      std::string d = lower(c.sha256);
      // A digest that occurs in several files is listed once. This keeps the total right and
      // prevents two workers from writing the same partial file.
      if (!seen.insert(d).second) continue;
      // Neither test looks at the bytes. If a cached frame or local piece turns out bad, get
      // fetches that chunk during step 7.
      if (chunks.in_store(d) || chunks.has_local(d)) continue;
      missing.push_back(c);
      download_total += c.stored;
    }
  }
  append_launcher_log("content index: " + std::to_string(index.files.size()) + " files, " +
                      std::to_string(std::count(reuse.begin(), reuse.end(), true)) +
                      " unchanged, " + std::to_string(missing.size()) + " chunks to download (" +
                      std::to_string(download_total) + " bytes)");

  // 5. Room for the downloads and the files written anew (hard links cost nothing; copies made
  // across file systems count too).
  {
    struct stat a {
    }, b{};
    // If either stat fails, the folders count as being on different file systems, which asks for
    // more room. With 300 bytes to build and 700 reused, staging needs 300 on one file system and
    // 1000 otherwise.
    bool same_fs = ::stat(plan.install_dir.c_str(), &a) == 0 &&
                   ::stat(plan.staging.c_str(), &b) == 0 && a.st_dev == b.st_dev;
    uint64_t staging_need = build_total + (same_fs ? 0 : reused_bytes);
    if (auto refusal = check_free_space(
            {SpaceNeed{store, download_total}, SpaceNeed{plan.staging, staging_need}},
            plan.free_bytes)) {
      append_launcher_log("install_game_update refused: " + *refusal);
      return Error{*refusal};
    }
  }

  // 6. Downloading, a few chunks at a time.
  {
    std::atomic<uint64_t> done{0};
    std::atomic<uint32_t> finished{0};
    // At least 1 even when nothing is missing, so that `count - 1` below cannot wrap around.
    const uint32_t count = static_cast<uint32_t>(std::max<std::size_t>(missing.size(), 1));
    progress.report("downloading", 0, download_total, 0, count);
    auto r = chunks.download_missing(missing, plan.parallel_downloads, [&](uint64_t n, bool ended) {
      if (ended) ++finished;
      // The atomic addition returns the new sum, so each thread reports a value that includes its
      // own bytes. A frame may be larger than its announced `stored`, so the total is raised to
      // match and the progress never passes its end.
      uint64_t d = done += n;
      progress.report("downloading", d, std::max(download_total, d), finished.load(), count);
    });
    if (!r) return Error{r.error()};
    progress.report("downloading", done.load(), std::max(download_total, done.load()), count - 1,
                    count, true);
  }

  // 7. Building the new build in staging.
  uint64_t built = 0;
  progress.report("building", 0, build_total + reused_bytes);
  for (std::size_t i = 0; i < index.files.size(); ++i) {
    const IndexFile& f = index.files[i];
    if (control && !control->wait_while_paused()) return Error{kInstallCancelledText};
    if (auto r = make_parents(plan.staging, f.path); !r) return Error{r.error()};
    std::string target = plan.staging + "/" + f.path;
    if (reuse[i]) {
      std::string from = plan.install_dir + "/" + f.path;
      struct stat st {};
      // A hard link shares the mode with the installed file, so changing it afterwards would
      // change that file as well. Linking is therefore tried only when the mode already fits;
      // otherwise, or when link fails, a copy is made.
      bool linked = ::lstat(from.c_str(), &st) == 0 && (st.st_mode & 0777) == f.mode &&
                    ::link(from.c_str(), target.c_str()) == 0;
      if (!linked) {
        if (auto r = copy_file(from, target, f.mode); !r)
          return Error{"Could not write " + f.path + ": " + r.error()};
      }
    } else {
      auto r = write_from_chunks(f, target, chunks, control, [](uint64_t) {});
      if (!r) return Error{r.error()};
    }
    built += f.size;
    progress.report("building", built, build_total + reused_bytes);
  }
  progress.report("building", built, build_total + reused_bytes, 0, 1, true);

  // 8. Every file of the new build against the index.
  uint64_t total = build_total + reused_bytes, verified = 0;
  progress.report("verifying", 0, total);
  for (const IndexFile& f : index.files) {
    std::string p = plan.staging + "/" + f.path;
    // The size is compared first, as this costs no reading and gives a clearer error than a digest
    // mismatch.
    if (!same_size_regular(p, f.size))
      return Error{"Rebuilt file " + f.path + " has the wrong size."};
    auto h = hash_file(
        p,
        [&](uint64_t n) {
          verified += n;
          progress.report("verifying", verified, total);
        },
        control);
    if (!h) return Error{h.error()};
    if (!digest_text_matches(*h, f.sha256))
      return Error{"Rebuilt file " + f.path + " failed checksum verification."};
  }
  progress.report("verifying", total, total, 0, 1, true);

  DeltaOutcome out;
  // Hands back the exact text that was downloaded and verified, not a new serialization. The
  // parsed index has its own strings, so moving the text out does not disturb it.
  out.index_text = std::move(*text);
  out.downloaded_bytes = chunks.downloaded_bytes();
  out.reused_files = static_cast<uint64_t>(std::count(reuse.begin(), reuse.end(), true));
  return out;
}

Result<Unit> save_installed_index(const std::string& root, const std::string& version,
                                  const std::string& index_text, const std::string& chunks_url) {
  std::string dir = root + "/patches/" + version;
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return Error{io_error_text(ec)};
  // Writes beside the final name and renames, so a reader finds either the old file or the new
  // one. The inner block closes the descriptor before the rename.
  auto write = [&](const std::string& name, const std::string& text) -> Result<Unit> {
    std::string tmp = dir + "/" + name + ".tmp";
    {
      Fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
      if (fd.fd < 0) return Error{io_error_text(errno)};
      if (auto w = install_internal::write_all(fd.fd, text); !w) return w;
    }
    if (::rename(tmp.c_str(), (dir + "/" + name).c_str()) != 0) return Error{io_error_text(errno)};
    return Unit{};
  };
  // The index goes first. If only the second write fails, the build can still be checked, because
  // installed_with_index treats the source file as optional.
  if (auto r = write("content-index.json", index_text); !r) return r;
  return write("content-index.source", json::serialize(json::object{{"chunksUrl", chunks_url}}));
}

// Deletes everything under patches except the folder of `version`, the chunk cache included, so it
// belongs after the build is complete. Failures are only logged, and a missing patches folder ends
// the loop before it starts.
void clean_cache_after_install(const std::string& root, const std::string& version) {
  std::error_code ec;
  fs::path patches = fs::path(root) / "patches";
  for (fs::directory_iterator it(patches, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename() == version) continue;
    std::error_code rec;
    fs::remove_all(it->path(), rec);
    if (rec)
      append_launcher_log("could not remove " + display_path(it->path().string()) + ": " +
                          io_error_text(rec));
    else
      append_launcher_log("removed cached " + display_path(it->path().string()));
  }
}

json::value to_json(const VerifyReport& r) {
  json::array problems;
  for (const auto& p : r.problems)
    problems.push_back(json::object{{"path", p.path}, {"problem", p.problem}});
  return json::object{{"version", r.version},   {"files", r.files},
                      {"bytes", r.bytes},       {"problems", std::move(problems)},
                      {"repaired", r.repaired}, {"downloadedBytes", r.downloaded_bytes}};
}

namespace {

// What a check or repair needs to know about the current build. chunks_url is empty when the saved
// source is absent or unreadable; checking works without it, repairing does not.
struct Installed {
  std::string root, dir, version, chunks_url;
  ContentIndex index;
};

Result<Installed> installed_with_index() {
  auto root = data_root();
  if (!root) return Error{root.error()};
  auto dir = game_install_dir();
  if (!dir) return Error{dir.error()};
  auto version = installed_version_at(*dir);
  if (!version) return Error{"No game is installed."};
  auto index = load_saved_index(*root, *version);
  if (!index)
    return Error{
        "This game build has no content index to check against; install it again to enable the "
        "check."};
  Installed out{*root, *dir, *version, "", std::move(*index)};
  // An unreadable file, broken JSON or a value of another type leaves chunks_url empty instead of
  // failing the call.
  if (auto src = read_whole(*root + "/patches/" + *version + "/content-index.source", 1 << 16)) {
    json::error_code ec;
    json::value v = json::parse(*src, ec);
    if (!ec && v.is_object())
      if (auto* u = v.get_object().if_contains("chunksUrl"); u && u->is_string())
        out.chunks_url = std::string(u->get_string());
  }
  return out;
}

// Damaged files are a result, not an error: they are listed in `problems`, and an Error comes back
// only for a cancel.
Result<VerifyReport> check(const Installed& in, ProgressThrottle* progress,
                           InstallControl* control) {
  VerifyReport report;
  report.version = in.version;
  uint64_t total = 0;
  for (const auto& f : in.index.files) total += f.size;
  uint64_t done = 0;
  if (progress) progress->report("verifying", 0, total);
  for (const IndexFile& f : in.index.files) {
    ++report.files;
    report.bytes += f.size;
    std::string p = in.dir + "/" + f.path;
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) {
      report.problems.push_back({f.path, "missing"});
      // Files that are not hashed still count with their full size, so the progress reaches the
      // total.
      done += f.size;
      continue;
    }
    if (!S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) != f.size) {
      report.problems.push_back({f.path, "changed"});
      done += f.size;
      continue;
    }
    uint64_t before = done;
    auto h = hash_file(
        p,
        [&](uint64_t n) {
          done += n;
          if (progress) progress->report("verifying", done, total);
        },
        control);
    if (!h && h.error() == kInstallCancelledText) return Error{h.error()};
    // A file that cannot be read to its end is listed as "changed", just like one with a different
    // digest.
    if (!h || !digest_text_matches(*h, f.sha256)) report.problems.push_back({f.path, "changed"});
    // Sets the counter to the expected end of this file, even if reading stopped early or the file
    // grew meanwhile.
    done = before + f.size;
  }
  if (progress) progress->report("verifying", total, total, 0, 1, true);
  return report;
}

}  // namespace

Result<VerifyReport> verify_installed_game(ProgressThrottle* progress, InstallControl* control) {
  auto in = installed_with_index();
  if (!in) return Error{in.error()};
  auto report = check(*in, progress, control);
  if (report)
    append_launcher_log("verify_game_files version=" + in->version +
                        " files=" + std::to_string(report->files) +
                        " problems=" + std::to_string(report->problems.size()));
  return report;
}

Result<VerifyReport> repair_installed_game(ProgressThrottle* progress, InstallControl* control) {
  auto in = installed_with_index();
  if (!in) return Error{in.error()};
  auto report = check(*in, progress, control);
  if (!report) return report;
  if (report->problems.empty()) return report;
  // Tested only after problems were found, so an intact build without a known chunk address still
  // gets its report.
  if (in->chunks_url.empty()) return Error{"The chunk address of this game build is not known."};

  std::set<std::string> damaged;
  for (const auto& p : report->problems) damaged.insert(p.path);
  ChunkProvider chunks(in->root + "/patches/chunks", in->chunks_url, control);
  // Every piece of the installed files may serve, damaged files included: each is hashed before
  // use, so only the chunks that really differ are downloaded.
  for (const IndexFile& f : in->index.files)
    for (const IndexChunk& c : f.chunks)
      chunks.add_local(c.sha256, LocalPiece{in->dir + "/" + f.path, c.offset});
  uint64_t total = 0, done = 0;
  for (const IndexFile& f : in->index.files)
    if (damaged.count(f.path)) total += f.size;
  if (progress) progress->report("repairing", 0, total);
  for (const IndexFile& f : in->index.files) {
    if (!damaged.count(f.path)) continue;
    // A missing file may have lost its folders too, so they are created again.
    if (auto r = make_parents(in->dir, f.path); !r) return Error{r.error()};
    std::string target = in->dir + "/" + f.path;
    // The damaged file must stay in place while its replacement is written, because its intact
    // chunks are among the local pieces. The same folder also keeps the rename within one file
    // system.
    std::string tmp = target + ".tovek-repair";
    auto w = write_from_chunks(f, tmp, chunks, control, [&](uint64_t n) {
      done += n;
      if (progress) progress->report("repairing", done, total);
    });
    if (w) {
      // Each chunk was verified already; this hashes the file as a whole before it may replace the
      // installed one.
      auto h = hash_file(tmp, {}, control);
      if (!h)
        w = Error{h.error()};
      else if (!digest_text_matches(*h, f.sha256))
        w = Error{"Repaired file " + f.path + " failed checksum verification."};
    }
    // Replaces the directory entry and leaves the old inode alone, so another hard link to the
    // damaged file is not altered. If this fails, the temporary file is removed below and files
    // repaired earlier stay repaired.
    if (w && ::rename(tmp.c_str(), target.c_str()) != 0) w = Error{io_error_text(errno)};
    if (!w) {
      ::unlink(tmp.c_str());
      append_launcher_log("repair_game_files failed: " + w.error());
      return Error{w.error()};
    }
    // `problems` keeps listing what the check found; `repaired` tells how many of these files were
    // replaced.
    ++report->repaired;
  }
  if (progress) progress->report("repairing", total, total, 0, 1, true);
  if (auto exe = installed_executable_path(in->dir)) ::chmod(exe->c_str(), 0755);
  report->downloaded_bytes = chunks.downloaded_bytes();
  // Chunks fetched for the repair are not kept: the cache holds nothing the build does not need.
  std::error_code ec;
  // Reached only after success. A failed repair returns earlier and leaves the fetched chunks in
  // the cache for the next attempt.
  fs::remove_all(in->root + "/patches/chunks", ec);
  append_launcher_log("repair_game_files version=" + in->version +
                      " repaired=" + std::to_string(report->repaired) +
                      " downloaded=" + std::to_string(report->downloaded_bytes));
  return report;
}

}  // namespace tovek::launcher
