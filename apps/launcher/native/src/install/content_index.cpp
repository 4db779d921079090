/*
 * Cuts a game folder into content-defined chunks, describes them in an index, and reads such an
 * index back under strict checks. build_content_index walks the folder, lets next_chunk_length
 * choose the cuts, and stores the compressed pieces under their digests; serialize_content_index
 * and parse_content_index convert the result to and from JSON. The parser returns an index only if
 * paths, sizes and chunk layout all fit together, and otherwise a refusal text.
 */
#include "install/content_index.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zstd.h>

#include <algorithm>
#include <array>
#include <boost/json.hpp>
#include <cerrno>
#include <filesystem>
#include <set>

#include "install/layout.h"
#include "install/sha256.h"

namespace tovek::launcher {

namespace json = boost::json;
namespace fs = std::filesystem;
using install_internal::io_error_text;

namespace {

Error refused(const std::string& why) { return Error{"Content index refused: " + why}; }

// Accepts both letter cases and leaves the text as it is, so a comparison with a computed digest
// has to allow for upper case.
bool is_digest(std::string_view s) {
  if (s.size() != 64) return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
}

// A path of the build: relative, '/'-separated, no "." / ".." / empty component.
bool is_safe_path(std::string_view p) {
  if (p.empty() || p.size() > kIndexMaxPathBytes || p.front() == '/') return false;
  if (p.find('\0') != std::string_view::npos || p.find('\\') != std::string_view::npos)
    return false;
  std::size_t i = 0;
  // The bound is inclusive so that a trailing slash is caught: for "a/" the second round starts at
  // 2, the size, and finds an empty component.
  while (i <= p.size()) {
    std::size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    std::string_view c = p.substr(i, j - i);
    if (c.empty() || c == "." || c == "..") return false;
    i = j + 1;
  }
  return install_internal::is_valid_utf8(p);
}

// Integers only: a negative number or one written as 5.0 gives nullopt, just like a missing key.
// Non-negative values may be held as int64 or uint64, so both kinds are accepted.
std::optional<uint64_t> get_u64(const json::object& o, const char* key) {
  const json::value* v = o.if_contains(key);
  if (!v) return std::nullopt;
  if (v->is_uint64()) return v->get_uint64();
  if (v->is_int64() && v->get_int64() >= 0) return static_cast<uint64_t>(v->get_int64());
  return std::nullopt;
}

std::optional<std::string> get_str(const json::object& o, const char* key) {
  const json::value* v = o.if_contains(key);
  if (!v || !v->is_string()) return std::nullopt;
  return std::string(v->get_string());
}

// Gear table: fixed pseudo-random values (splitmix64 from a constant seed). Publisher and tests
// must agree on it; the launcher itself never cuts chunks.
const std::array<uint64_t, 256>& gear() {
  // Built once, on first use. Changing any constant moves the cuts, and with them the digests and
  // names of the chunks.
  static const std::array<uint64_t, 256> table = [] {
    std::array<uint64_t, 256> t{};
    uint64_t x = 0x746f76656b636463ull;
    for (auto& v : t) {
      x += 0x9e3779b97f4a7c15ull;
      uint64_t z = x;
      z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
      z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
      v = z ^ (z >> 31);
    }
    return t;
  }();
  return table;
}

// Top bits of the hash: they depend on the last 64 bytes. Two bits more than the average's
// before it (cuts rarer), two fewer after it (cuts likelier), which keeps sizes near the average.
constexpr uint64_t kMaskStrict = ~0ull << (64 - 19);
// On evenly spread hashes a cut falls at a given byte with chance 1 in 524288 (19 bits) under the
// strict mask and 1 in 32768 (15 bits) under the loose one.
constexpr uint64_t kMaskLoose = ~0ull << (64 - 15);

// Closes its descriptor on scope exit, including the early error returns. Do not copy it, as both
// copies would close the same number.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

// Length of the first chunk of `data`. Input up to the minimum size is returned whole, including 0
// for empty input. The caller must pass at least kChunkMaxBytes unless the file ends sooner,
// because the end of the buffer is otherwise taken as a cut.
std::size_t next_chunk_length(const unsigned char* data, std::size_t size) {
  if (size <= kChunkMinBytes) return size;
  const auto& g = gear();
  std::size_t end = std::min<std::size_t>(size, kChunkMaxBytes);
  // When the input is shorter than the average, this equals `end` and the loose loop does not run.
  std::size_t normal = std::min<std::size_t>(end, kChunkAvgBytes);
  uint64_t h = 0;
  std::size_t i = kChunkMinBytes - 64;  // warm the window up so the first test sees 64 bytes
  for (; i < kChunkMinBytes; ++i) h = (h << 1) + g[data[i]];
  for (; i < normal; ++i) {
    h = (h << 1) + g[data[i]];
    if (!(h & kMaskStrict)) return i + 1;
  }
  for (; i < end; ++i) {
    h = (h << 1) + g[data[i]];
    if (!(h & kMaskLoose)) return i + 1;
  }
  // No byte matched, so the chunk ends at the maximum size or at the end of the input.
  return end;
}

Result<std::string> zstd_compress(std::string_view data, int level) {
  // compressBound is the worst case for this input size, so the output buffer cannot be too small.
  std::string out(ZSTD_compressBound(data.size()), '\0');
  std::size_t n = ZSTD_compress(out.data(), out.size(), data.data(), data.size(), level);
  if (ZSTD_isError(n)) return Error{std::string("zstd: ") + ZSTD_getErrorName(n)};
  out.resize(n);
  return out;
}

Result<std::string> zstd_decompress(std::string_view frame, uint64_t expected_size) {
  // Checked before the allocation, so a huge stated size cannot claim memory.
  if (expected_size > kChunkMaxBytes) return Error{"chunk larger than allowed"};
  std::string out(expected_size + 1, '\0');  // one spare byte: a longer frame is noticed
  // With 10 bytes expected the buffer holds 11: a frame of 11 bytes decodes and fails the
  // comparison below, while a longer one fails inside zstd.
  std::size_t n = ZSTD_decompress(out.data(), out.size(), frame.data(), frame.size());
  if (ZSTD_isError(n)) return Error{std::string("zstd: ") + ZSTD_getErrorName(n)};
  if (n != expected_size)
    return Error{"chunk decodes to " + std::to_string(n) + " bytes, not " +
                 std::to_string(expected_size)};
  out.resize(n);
  return out;
}

Result<ContentIndex> parse_content_index(std::string_view text) {
  if (text.size() > kIndexMaxTextBytes)
    return refused("larger than " + std::to_string(kIndexMaxTextBytes) + " bytes");
  json::error_code ec;
  json::parse_options opts;
  // A valid index nests five levels: object, files list, file, chunk list, chunk.
  opts.max_depth = 8;
  json::value v = json::parse(json::string_view(text.data(), text.size()), ec, {}, opts);
  if (ec) return refused(ec.message());
  const json::object* o = v.if_object();
  if (!o) return refused("not an object");
  auto format = get_u64(*o, "format");
  if (!format || *format != 1) return refused("unknown format");
  ContentIndex index;
  index.game_version = get_str(*o, "gameVersion").value_or("");
  const json::value* files = o->if_contains("files");
  if (!files || !files->is_array()) return refused("no files list");
  if (files->get_array().size() > kIndexMaxFiles)
    return refused(std::to_string(files->get_array().size()) + " files, more than " +
                   std::to_string(kIndexMaxFiles));
  // Holds views into the path strings of index.files, so it is filled only after that list is
  // complete; moving a string could leave its view dangling.
  std::set<std::string_view> paths;
  std::size_t total_chunks = 0;
  index.files.reserve(files->get_array().size());
  for (const json::value& fv : files->get_array()) {
    const json::object* fo = fv.if_object();
    if (!fo) return refused("a file entry is not an object");
    IndexFile f;
    auto path = get_str(*fo, "path");
    auto size = get_u64(*fo, "size");
    auto mode = get_u64(*fo, "mode");
    auto sha = get_str(*fo, "sha256");
    // Only `mode` may be absent; it then becomes 0644 below.
    if (!path || !size || !sha) return refused("a file entry lacks path, size or sha256");
    if (!is_safe_path(*path))
      return refused("path " + display_path(*path) + " leaves the game folder or is malformed");
    if (*size > kIndexMaxFileBytes) return refused(*path + " is too large");
    if (!is_digest(*sha)) return refused(*path + " has a malformed digest");
    // 0755 passes, while 04755 is refused because of its set-user-ID bit.
    if (mode && (*mode & ~0777ull)) return refused(*path + " has mode bits beyond 0777");
    f.path = std::move(*path);
    f.size = *size;
    f.mode = mode ? static_cast<uint32_t>(*mode) : 0644;
    f.sha256 = std::move(*sha);
    const json::value* chunks = fo->if_contains("chunks");
    if (!chunks || !chunks->is_array()) return refused(f.path + " has no chunk list");
    // Counted across all files and before this file's entries are decoded, so the limit bounds the
    // whole index.
    total_chunks += chunks->get_array().size();
    if (total_chunks > kIndexMaxChunks)
      return refused("more than " + std::to_string(kIndexMaxChunks) + " chunks");
    // The offset at which the next chunk must start. Chunks (0, 100) and (100, 50) bring it to
    // 150, which must equal the file size; a gap, overlap or reordering fails. An empty file
    // passes with an empty list.
    uint64_t next = 0;
    for (const json::value& cv : chunks->get_array()) {
      const json::object* co = cv.if_object();
      if (!co) return refused(f.path + " has a chunk that is not an object");
      auto off = get_u64(*co, "offset");
      auto csize = get_u64(*co, "size");
      auto csha = get_str(*co, "sha256");
      auto stored = get_u64(*co, "stored");
      if (!off || !csize || !csha || !is_digest(*csha))
        return refused(f.path + " has a malformed chunk");
      if (*off != next || *csize == 0 || *csize > kChunkMaxBytes)
        return refused(f.path + " has chunks that do not tile the file");
      next += *csize;
      // Without a stored size, the uncompressed size stands in for it.
      f.chunks.push_back(IndexChunk{*off, *csize, std::move(*csha), stored.value_or(*csize)});
    }
    if (next != f.size) return refused(f.path + " has chunks that do not tile the file");
    index.files.push_back(std::move(f));
  }
  // Duplicates, and a file standing where another file needs a folder ("a" and "a/b").
  for (const IndexFile& f : index.files) {
    if (!paths.insert(f.path).second) return refused("path " + f.path + " is listed twice");
  }
  // Needs the full set from the loop above, as "a" may be listed after "a/b". For "a/b/c" it looks
  // up "a" and "a/b".
  for (const IndexFile& f : index.files) {
    for (std::size_t slash = f.path.find('/'); slash != std::string::npos;
         slash = f.path.find('/', slash + 1)) {
      if (paths.count(std::string_view(f.path).substr(0, slash)))
        return refused("path " + f.path + " lies inside the file " + f.path.substr(0, slash));
    }
  }
  return index;
}

// Keys and the format number must stay in step with parse_content_index.
std::string serialize_content_index(const ContentIndex& index) {
  json::array files;
  for (const IndexFile& f : index.files) {
    json::array chunks;
    for (const IndexChunk& c : f.chunks)
      chunks.push_back(json::object{
          {"offset", c.offset}, {"size", c.size}, {"sha256", c.sha256}, {"stored", c.stored}});
    files.push_back(json::object{{"path", f.path},
                                 {"size", f.size},
                                 {"mode", f.mode},
                                 {"sha256", f.sha256},
                                 {"chunks", std::move(chunks)}});
  }
  return json::serialize(json::object{
      {"format", 1}, {"gameVersion", index.game_version}, {"files", std::move(files)}});
}

// Chunks go to chunks_dir as "DIGEST.zst". Keep that folder outside game_dir, or chunk files
// already there would be indexed as game files.
Result<ContentIndex> build_content_index(const std::string& game_dir, const std::string& chunks_dir,
                                         const std::string& game_version, int level) {
  std::error_code ec;
  fs::create_directories(chunks_dir, ec);
  if (ec) return Error{io_error_text(ec)};
  std::vector<std::string> paths;
  for (fs::recursive_directory_iterator it(game_dir, ec), end; !ec && it != end; it.increment(ec)) {
    // Does not follow links, so a symlink is reported as not a regular file.
    fs::file_status st = it->symlink_status(ec);
    if (ec) break;
    std::string rel = fs::relative(it->path(), game_dir, ec).generic_string();
    if (ec) break;
    // Folders are not recorded themselves, so an empty one leaves no trace in the index.
    if (fs::is_directory(st)) continue;
    if (!fs::is_regular_file(st)) return Error{rel + " is not a regular file"};
    paths.push_back(rel);
  }
  if (ec) return Error{io_error_text(ec)};
  // Directory order is arbitrary; sorting gives the same folder the same index order.
  std::sort(paths.begin(), paths.end());

  ContentIndex index;
  index.game_version = game_version;
  std::string buffer;
  for (const std::string& rel : paths) {
    std::string full = (fs::path(game_dir) / rel).string();
    Fd in{::open(full.c_str(), O_RDONLY | O_CLOEXEC)};
    if (in.fd < 0) return Error{rel + ": " + io_error_text(errno)};
    struct stat st {};
    if (::fstat(in.fd, &st) != 0) return Error{rel + ": " + io_error_text(errno)};
    IndexFile f;
    f.path = rel;
    // Drops the file type and special bits, which the parser would refuse.
    f.mode = static_cast<uint32_t>(st.st_mode & 0777);
    Sha256 whole;
    // A window of a few maximum chunks; refilled as chunks are cut from its front.
    std::vector<unsigned char> window;
    std::size_t start = 0;
    bool eof = false;
    uint64_t offset = 0;
    for (;;) {
      // Refills until a maximum chunk is available or the file ends, so that cuts depend on the
      // content and not on how much a read returned.
      if (!eof && window.size() - start < kChunkMaxBytes) {
        window.erase(window.begin(), window.begin() + static_cast<std::ptrdiff_t>(start));
        start = 0;
        std::size_t have = window.size();
        window.resize(have + 4 * kChunkMaxBytes);
        ssize_t n;
        do n = ::read(in.fd, window.data() + have, 4 * kChunkMaxBytes);
        while (n < 0 && errno == EINTR);
        if (n < 0) return Error{rel + ": " + io_error_text(errno)};
        window.resize(have + static_cast<std::size_t>(n));
        if (n == 0) eof = true;
        continue;
      }
      std::size_t avail = window.size() - start;
      if (avail == 0) break;
      std::size_t len = next_chunk_length(window.data() + start, avail);
      std::string_view piece(reinterpret_cast<const char*>(window.data() + start), len);
      whole.update(piece.data(), piece.size());
      Sha256 part;
      part.update(piece.data(), piece.size());
      IndexChunk c{offset, len, part.finish_hex(), 0};
      std::string target = (fs::path(chunks_dir) / (c.sha256 + ".zst")).string();
      struct stat cst {};
      // The name is the digest of the uncompressed bytes, so an existing file already holds this
      // chunk. Its size is read from disk, since it may have been compressed at another level.
      if (::stat(target.c_str(), &cst) == 0) {
        c.stored = static_cast<uint64_t>(cst.st_size);
      } else {
        auto frame = zstd_compress(piece, level);
        if (!frame) return Error{frame.error()};
        // Written aside and renamed, because a half-written file under the final name would be
        // taken as finished by the stat above.
        std::string tmp = target + ".tmp";
        Fd out{::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)};
        if (out.fd < 0) return Error{io_error_text(errno)};
        if (auto w = install_internal::write_all(out.fd, *frame); !w) return Error{w.error()};
        ::close(out.fd);
        // Keeps the destructor from closing the descriptor a second time.
        out.fd = -1;
        if (::rename(tmp.c_str(), target.c_str()) != 0) return Error{io_error_text(errno)};
        c.stored = frame->size();
      }
      f.chunks.push_back(std::move(c));
      offset += len;
      start += len;
    }
    // Taken from the bytes actually cut rather than from fstat, so the chunks add up to the size
    // as the parser demands.
    f.size = offset;
    f.sha256 = whole.finish_hex();
    index.files.push_back(std::move(f));
  }
  return index;
}

}  // namespace tovek::launcher
