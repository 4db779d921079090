// The content index of a game build: every regular file (path, size, mode, SHA-256) and its
// content-defined chunks (offset, size, SHA-256, stored size). Each chunk is published once as a
// zstd-compressed file named "<sha256>.zst" in one folder shared by every release, so builds that
// share content share chunks, and an update downloads only the chunks it does not have.
//
// Text form (JSON):
//   {"format":1,"gameVersion":"1.0.1",
//    "files":[{"path":"data/a.pak","size":N,"mode":420,"sha256":"...",
//              "chunks":[{"offset":0,"size":N,"sha256":"...","stored":M}, ...]}, ...]}
// `stored` is the size of the compressed chunk file. Paths are relative, '/'-separated, in name
// order, without ".", ".." or empty components.
//
// Chunk boundaries come from a gear rolling hash over the content (a cut where the hash's top bits
// are zero, with a stricter mask before the average size and a looser one after it), so an edit
// moves only the boundaries next to it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace tovek::launcher {

struct IndexChunk {
  uint64_t offset = 0;
  uint64_t size = 0;
  std::string sha256;
  uint64_t stored = 0;  // compressed size of the chunk file
};

struct IndexFile {
  std::string path;
  uint64_t size = 0;
  uint32_t mode = 0644;
  std::string sha256;
  std::vector<IndexChunk> chunks;
};

struct ContentIndex {
  std::string game_version;
  std::vector<IndexFile> files;
};

// Limits a published index never comes near; anything beyond them is refused as hostile.
inline constexpr uint64_t kIndexMaxTextBytes = 64ull << 20;
inline constexpr std::size_t kIndexMaxFiles = 100000;
inline constexpr std::size_t kIndexMaxChunks = 2000000;
inline constexpr uint64_t kIndexMaxFileBytes = 64ull << 30;
inline constexpr std::size_t kIndexMaxPathBytes = 1024;

// Chunking parameters (bytes).
inline constexpr uint64_t kChunkMinBytes = 32 * 1024;
inline constexpr uint64_t kChunkAvgBytes = 128 * 1024;
inline constexpr uint64_t kChunkMaxBytes = 512 * 1024;

// Parses and checks an index: every path one relative name that stays inside the build (no
// absolute path, no "." or "..", no empty component, no NUL or backslash, no duplicate, no file
// inside another file's path), chunks that tile each file exactly and are no larger than
// kChunkMaxBytes, well-formed digests, mode bits within 0777, and the limits above. Errors read
// "Content index refused: ...".
Result<ContentIndex> parse_content_index(std::string_view text);

std::string serialize_content_index(const ContentIndex& index);

// Length of the next chunk at the start of `data` (all of it when shorter than the minimum).
std::size_t next_chunk_length(const unsigned char* data, std::size_t size);

// zstd helpers. `expected_size` bounds the output; a frame that decodes to another size fails.
Result<std::string> zstd_compress(std::string_view data, int level = 3);
Result<std::string> zstd_decompress(std::string_view frame, uint64_t expected_size);

// Builds the index of `game_dir` and writes every chunk not yet present to `chunks_dir` as
// "<sha256>.zst" (written beside and renamed, so a reader never sees half a chunk). Regular files
// only; a symbolic link or another special file in the build is an error (the build is then
// published without an index). Errors: the OS's text, or a description of the refused entry.
Result<ContentIndex> build_content_index(const std::string& game_dir, const std::string& chunks_dir,
                                         const std::string& game_version, int level = 3);

}  // namespace tovek::launcher
