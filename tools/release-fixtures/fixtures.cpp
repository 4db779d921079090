/*
 * Writes test archives and computes the hashes and chunks that go with them. The tar writers
 * stream through libarchive, while write_zip lays out the ZIP records in memory and takes its
 * compressed data from the zlib, liblzma and zstd helpers. check turns libarchive errors into
 * exceptions, and the deleters release its handles on the way out. Sha serves both the hashing
 * functions and split_into_chunks, which hashes a chunk while writing it.
 */
#include "fixtures.h"

#include <archive.h>
#include <archive_entry.h>
#include <lzma.h>
#include <openssl/evp.h>
#include <zlib.h>
#include <zstd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

namespace tovek::fixtures {

ArchiveEntry ArchiveEntry::file(std::string path, std::string data, unsigned mode) {
  return {Type::File, std::move(path), std::move(data), {}, mode};
}
ArchiveEntry ArchiveEntry::directory(std::string path) {
  return {Type::Directory, std::move(path), {}, {}, 0755};
}
ArchiveEntry ArchiveEntry::symlink(std::string path, std::string target) {
  return {Type::Symlink, std::move(path), {}, std::move(target), 0777};
}
ArchiveEntry ArchiveEntry::hardlink(std::string path, std::string target) {
  return {Type::Hardlink, std::move(path), {}, std::move(target), 0644};
}

namespace {

// archive_write_free also closes an archive left open, so an exception midway releases everything.
// Its result is lost here, which is why the writers call archive_write_close themselves.
struct WriteDeleter {
  void operator()(archive* a) const { archive_write_free(a); }
};
struct EntryDeleter {
  void operator()(archive_entry* e) const { archive_entry_free(e); }
};

// libarchive's codes fall as severity rises: a warning (-20) passes, while ARCHIVE_FAILED (-25)
// and ARCHIVE_FATAL (-30) throw. The message is copied into the exception while the archive still
// exists.
void check(archive* a, int r) {
  if (r < ARCHIVE_WARN) {
    const char* s = archive_error_string(a);
    throw std::runtime_error(s ? s : "libarchive error");
  }
}

// The gzip filter must be added before its option can be set, and filter and format must be chosen
// before the file is opened. The caller owns the result and closes it to learn of late write
// errors.
std::unique_ptr<archive, WriteDeleter> open_tar_gz(const std::string& out_path) {
  std::unique_ptr<archive, WriteDeleter> a(archive_write_new());
  check(a.get(), archive_write_add_filter_gzip(a.get()));
  check(a.get(), archive_write_set_filter_option(a.get(), "gzip", "compression-level", "1"));
  check(a.get(), archive_write_set_format_pax_restricted(a.get()));
  check(a.get(), archive_write_open_filename(a.get(), out_path.c_str()));
  return a;
}

class Sha {
 public:
  Sha() : ctx_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr); }
  ~Sha() { EVP_MD_CTX_free(ctx_); }
  void update(const void* p, std::size_t n) { EVP_DigestUpdate(ctx_, p, n); }
  // Finishes the digest, so call it once, after the last update. Each byte gives two digits, high
  // half first: 0xaf becomes "af".
  std::string hex() {
    unsigned char d[32];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx_, d, &len);
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < len; ++i) {
      out += digits[d[i] >> 4];
      out += digits[d[i] & 15];
    }
    return out;
  }

 private:
  EVP_MD_CTX* ctx_;
};

// --- ZIP writing --------------------------------------------------------------------------------

void put16(std::string& s, uint32_t v) {
  s += char(v & 0xff);
  s += char((v >> 8) & 0xff);
}
// The low half goes first, and put16 writes its low byte first, so the result is little-endian on
// any host: 0x04034b50 becomes 50 4b 03 04.
void put32(std::string& s, uint32_t v) {
  put16(s, v & 0xffff);
  put16(s, v >> 16);
}

std::string deflate_raw(const std::string& in) {
  z_stream z{};
  // Negative window bits ask for raw deflate without the zlib header and checksum, as ZIP stores
  // it. The output buffer below exceeds deflateBound, so a single Z_FINISH call can complete the
  // stream.
  if (deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2");
  std::string out(deflateBound(&z, in.size()) + 16, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// ZIP method 14: LZMA SDK version, properties size, properties, raw LZMA1 data with an
// end-of-stream marker.
std::string lzma_zip(const std::string& in) {
  lzma_options_lzma opt;
  lzma_lzma_preset(&opt, 6);
  lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
  uint8_t props[5];
  // The raw encoder writes no header, so a decoder learns the dictionary size and literal settings
  // from these five bytes.
  if (lzma_properties_encode(&filters[0], props) != LZMA_OK)
    throw std::runtime_error("lzma_properties_encode");
  lzma_stream s = LZMA_STREAM_INIT;
  if (lzma_raw_encoder(&s, filters) != LZMA_OK) throw std::runtime_error("lzma_raw_encoder");
  std::string body(in.size() + in.size() / 2 + 1024, '\0');
  s.next_in = reinterpret_cast<const uint8_t*>(in.data());
  s.avail_in = in.size();
  s.next_out = reinterpret_cast<uint8_t*>(body.data());
  s.avail_out = body.size();
  // One call must finish the stream: 1000 bytes of input get a buffer of 2524. If the space ran
  // out, the result would not be LZMA_STREAM_END and the function would throw.
  lzma_ret r = lzma_code(&s, LZMA_FINISH);
  if (r != LZMA_STREAM_END) throw std::runtime_error("lzma_code");
  body.resize(s.total_out);
  lzma_end(&s);
  std::string out;
  out += char(9);
  out += char(20);
  put16(out, 5);
  out.append(reinterpret_cast<const char*>(props), 5);
  return out + body;
}

std::string xz_zip(const std::string& in) {
  std::string out(lzma_stream_buffer_bound(in.size()), '\0');
  size_t pos = 0;
  if (lzma_easy_buffer_encode(6, LZMA_CHECK_CRC64, nullptr,
                              reinterpret_cast<const uint8_t*>(in.data()), in.size(),
                              reinterpret_cast<uint8_t*>(out.data()), &pos, out.size()) != LZMA_OK)
    throw std::runtime_error("lzma_easy_buffer_encode");
  out.resize(pos);
  return out;
}

std::string zstd_zip(const std::string& in) {
  std::string out(ZSTD_compressBound(in.size()), '\0');
  size_t n = ZSTD_compress(out.data(), out.size(), in.data(), in.size(), 3);
  // One size_t carries either the length or an error code, so it must be tested before it is used
  // as a size.
  if (ZSTD_isError(n)) throw std::runtime_error(ZSTD_getErrorName(n));
  out.resize(n);
  return out;
}

}  // namespace

void write_tar_gz(const std::string& out_path, const std::vector<ArchiveEntry>& entries) {
  auto a = open_tar_gz(out_path);
  for (const ArchiveEntry& e : entries) {
    std::unique_ptr<archive_entry, EntryDeleter> entry(archive_entry_new());
    archive_entry_set_pathname(entry.get(), e.path.c_str());
    archive_entry_set_mtime(entry.get(), 1752627952, 0);
    switch (e.type) {
      case ArchiveEntry::Type::File:
        archive_entry_set_filetype(entry.get(), AE_IFREG);
        // The tar header precedes the data and records its length, so the size must be set before
        // archive_write_header.
        archive_entry_set_size(entry.get(), static_cast<la_int64_t>(e.data.size()));
        break;
      case ArchiveEntry::Type::Directory:
        archive_entry_set_filetype(entry.get(), AE_IFDIR);
        break;
      case ArchiveEntry::Type::Symlink:
        archive_entry_set_filetype(entry.get(), AE_IFLNK);
        archive_entry_set_symlink(entry.get(), e.link.c_str());
        break;
      case ArchiveEntry::Type::Hardlink:
        archive_entry_set_filetype(entry.get(), AE_IFREG);
        archive_entry_set_hardlink(entry.get(), e.link.c_str());
        break;
    }
    archive_entry_set_perm(entry.get(), e.mode);
    check(a.get(), archive_write_header(a.get(), entry.get()));
    if (e.type == ArchiveEntry::Type::File && !e.data.empty())
      if (archive_write_data(a.get(), e.data.data(), e.data.size()) < 0)
        check(a.get(), ARCHIVE_FATAL);
  }
  // The end of the archive and the gzip trailer are written on close, so its result needs checking
  // too.
  check(a.get(), archive_write_close(a.get()));
}

// Each entry adds a local header, name and data to out and a matching record to central, which is
// appended after the last entry. Nothing reaches the disk before the end, so an entry that throws
// leaves out_path untouched. Sizes and offsets must fit in 32 bits and the entry count in 16, as
// no ZIP64 records are written.
void write_zip(const std::string& out_path, const std::vector<ArchiveEntry>& entries,
               ZipMethod method) {
  std::string out, central;
  uint16_t count = 0;
  for (const ArchiveEntry& e : entries) {
    if (e.type == ArchiveEntry::Type::Hardlink)
      throw std::runtime_error("ZIP has no hard links");
    std::string name = e.path;
    std::string data;
    uint32_t unix_mode = e.mode;
    ZipMethod m = ZipMethod::Stored;
    if (e.type == ArchiveEntry::Type::Directory) {
      if (name.empty() || name.back() != '/') name += '/';
      unix_mode |= 0040000;
    } else if (e.type == ArchiveEntry::Type::Symlink) {
      // The target is stored as the entry's data, uncompressed, and the file type bits in the mode
      // mark it as a link. e.mode is not used.
      data = e.link;
      unix_mode = 0120777;
    } else {
      data = e.data;
      unix_mode |= 0100000;
      m = method;
    }
    uint32_t crc = static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
    std::string packed;
    uint16_t flags = 0;
    switch (m) {
      case ZipMethod::Stored: packed = data; break;
      case ZipMethod::Deflate: packed = deflate_raw(data); break;
      // Flag bit 1 tells the reader that the LZMA data ends with an end-of-stream marker.
      case ZipMethod::Lzma: packed = lzma_zip(data); flags |= 0x0002; break;
      case ZipMethod::Xz: packed = xz_zip(data); break;
      case ZipMethod::Zstd: packed = zstd_zip(data); break;
    }
    // Ten times the ZIP version a reader needs: 2.0 for stored and deflate, 6.3 for the others.
    uint16_t needed = (m == ZipMethod::Stored || m == ZipMethod::Deflate) ? 20 : 63;
    // Taken before the local header is appended, since the directory must point at that header. A
    // first entry "a.txt" with 3 stored bytes takes 30 + 5 + 3, so the next offset is 38.
    uint32_t offset = static_cast<uint32_t>(out.size());
    // Writes the 26 bytes that the local and central headers share, so the two agree.
    auto common = [&](std::string& s) {
      put16(s, needed);
      put16(s, flags);
      put16(s, static_cast<uint16_t>(m));
      put16(s, 0);       // time
      put16(s, 0x5AF0);  // date: 2025-07-16
      put32(s, crc);
      put32(s, static_cast<uint32_t>(packed.size()));
      put32(s, static_cast<uint32_t>(data.size()));
      put16(s, static_cast<uint16_t>(name.size()));
      put16(s, 0);  // extra
    };
    put32(out, 0x04034b50);
    common(out);
    out += name;
    out += packed;

    put32(central, 0x02014b50);
    put16(central, (3 << 8) | 63);  // made by: Unix
    common(central);
    put16(central, 0);  // comment
    put16(central, 0);  // disk
    put16(central, 0);  // internal attributes
    // The Unix mode fills the upper half and the DOS directory bit sits in the lower. A file with
    // mode 0644 gives 0x81a40000, a directory with 0755 gives 0x41ed0010.
    put32(central, (unix_mode << 16) | (e.type == ArchiveEntry::Type::Directory ? 0x10 : 0));
    put32(central, offset);
    central += name;
    ++count;
  }
  // Read before central is appended, because the end record must say where the directory starts.
  uint32_t central_offset = static_cast<uint32_t>(out.size());
  out += central;
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  put16(out, count);
  put16(out, count);
  put32(out, static_cast<uint32_t>(central.size()));
  put32(out, central_offset);
  put16(out, 0);
  write_file(out_path, out);
}

void write_large_game_tar_gz(const std::string& out_path, uint64_t payload_bytes, uint64_t seed) {
  auto a = open_tar_gz(out_path);
  const std::string script = "#!/bin/sh\necho tovek\n";
  {
    std::unique_ptr<archive_entry, EntryDeleter> e(archive_entry_new());
    archive_entry_set_pathname(e.get(), "Tovek.x86_64");
    archive_entry_set_filetype(e.get(), AE_IFREG);
    archive_entry_set_perm(e.get(), 0755);
    archive_entry_set_size(e.get(), static_cast<la_int64_t>(script.size()));
    check(a.get(), archive_write_header(a.get(), e.get()));
    archive_write_data(a.get(), script.data(), script.size());
  }
  std::unique_ptr<archive_entry, EntryDeleter> e(archive_entry_new());
  archive_entry_set_pathname(e.get(), "data.bin");
  archive_entry_set_filetype(e.get(), AE_IFREG);
  archive_entry_set_perm(e.get(), 0644);
  archive_entry_set_size(e.get(), static_cast<la_int64_t>(payload_bytes));
  check(a.get(), archive_write_header(a.get(), e.get()));
  std::vector<uint64_t> block(1 << 17);  // 1 MiB
  uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
  uint64_t left = payload_bytes;
  while (left > 0) {
    for (auto& w : block) {  // splitmix64
      x += 0x9E3779B97F4A7C15ull;
      uint64_t z = x;
      z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
      z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
      w = z ^ (z >> 31);
    }
    // The block is filled whole but cut at the end: a payload of 1,500,000 bytes is written as
    // 1,048,576 and then 451,424, which matches the size promised in the header. Zero skips the
    // loop and leaves data.bin empty.
    std::size_t n = static_cast<std::size_t>(std::min<uint64_t>(left, block.size() * 8));
    if (archive_write_data(a.get(), block.data(), n) < 0) check(a.get(), ARCHIVE_FATAL);
    left -= n;
  }
  check(a.get(), archive_write_close(a.get()));
}

std::string sha256_hex(const std::string& bytes) {
  Sha s;
  s.update(bytes.data(), bytes.size());
  return s.hex();
}

std::string sha256_file_hex(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path);
  Sha s;
  std::vector<char> buf(1 << 20);
  while (in) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    // The last read can come up short, so gcount and not the buffer size says how much to hash.
    s.update(buf.data(), static_cast<std::size_t>(in.gcount()));
  }
  return s.hex();
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path);
  std::ostringstream ss;
  // An empty file inserts nothing and sets failbit on ss, but str still returns an empty string.
  ss << in.rdbuf();
  return ss.str();
}

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::vector<ChunkFile> split_into_chunks(const std::string& archive_path,
                                         const std::string& out_dir, uint64_t chunk_bytes) {
  std::ifstream in(archive_path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + archive_path);
  std::string base = std::filesystem::path(archive_path).filename().string();
  std::vector<ChunkFile> chunks;
  std::vector<char> buf(1 << 20);
  // peek ends the loop once nothing is left, so an exact multiple gets no empty last chunk and an
  // empty archive gets no chunks: 3,000,000 bytes at 1,500,000 give .part000 and .part001.
  for (uint32_t index = 0; in.peek() != EOF; ++index) {
    char suffix[16];
    // Three digits are the minimum: 7 gives .part007 and 1000 gives .part1000. The longest index
    // has ten digits and with the terminator just fits the 16 bytes.
    std::snprintf(suffix, sizeof suffix, ".part%03u", index);
    ChunkFile chunk{index, base + suffix, {}, 0};
    std::ofstream out(out_dir + "/" + chunk.file_name, std::ios::binary | std::ios::trunc);
    Sha sha;
    while (chunk.size < chunk_bytes && in) {
      auto want = static_cast<std::streamsize>(
          std::min<uint64_t>(buf.size(), chunk_bytes - chunk.size));
      in.read(buf.data(), want);
      auto got = in.gcount();
      if (got <= 0) break;
      out.write(buf.data(), got);
      sha.update(buf.data(), static_cast<std::size_t>(got));
      chunk.size += static_cast<uint64_t>(got);
    }
    if (!out) throw std::runtime_error("cannot write chunk " + chunk.file_name);
    chunk.sha256 = sha.hex();
    chunks.push_back(std::move(chunk));
  }
  return chunks;
}

}  // namespace tovek::fixtures
