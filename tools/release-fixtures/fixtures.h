// Builders of release fixtures for tests, demos and benchmarks: game archives (tar.gz, and ZIP
// with any of the methods the launcher reads), chunk files and release manifests.
//
// Archives are written exactly as described, including entries a well-behaved archiver would
// never produce ("../x", absolute paths, links that lead out), so the installer's defences can
// be exercised.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tovek::fixtures {

struct ArchiveEntry {
  enum class Type { File, Directory, Symlink, Hardlink };
  Type type = Type::File;
  std::string path;
  std::string data;  // File only
  std::string link;  // Symlink / Hardlink target
  unsigned mode = 0644;

  static ArchiveEntry file(std::string path, std::string data, unsigned mode = 0644);
  static ArchiveEntry directory(std::string path);
  static ArchiveEntry symlink(std::string path, std::string target);
  static ArchiveEntry hardlink(std::string path, std::string target);
};

// Throws std::runtime_error on any failure.
void write_tar_gz(const std::string& out_path, const std::vector<ArchiveEntry>& entries);

// ZIP compression methods (numbers as stored in the archive).
enum class ZipMethod : uint16_t { Stored = 0, Deflate = 8, Lzma = 14, Zstd = 93, Xz = 95 };

void write_zip(const std::string& out_path, const std::vector<ArchiveEntry>& entries,
               ZipMethod method);

// A tar.gz holding an executable "Tovek.x86_64" and "data.bin" with `payload_bytes` of
// pseudo-random (incompressible) bytes, streamed so memory stays small. gzip level 1.
void write_large_game_tar_gz(const std::string& out_path, uint64_t payload_bytes,
                             uint64_t seed = 1);

std::string sha256_hex(const std::string& bytes);
std::string sha256_file_hex(const std::string& path);
std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);

struct ChunkFile {
  uint32_t index;
  std::string file_name;
  std::string sha256;
  uint64_t size;
};

// Splits `archive_path` into files named "<archive file name>.part000", ... in `out_dir`, each of
// `chunk_bytes` but the last.
std::vector<ChunkFile> split_into_chunks(const std::string& archive_path,
                                         const std::string& out_dir, uint64_t chunk_bytes);

}  // namespace tovek::fixtures
