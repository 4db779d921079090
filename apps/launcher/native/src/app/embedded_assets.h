// The UI's built files, Brotli-compressed at build time (tools/embed-assets).
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace tovek::launcher {

struct EmbeddedAsset {
  const char* path;  // relative, "/"-separated, e.g. "index.html", "assets/index-abc.js"
  const char* mime;
  const unsigned char* data;  // Brotli stream
  std::size_t size;
  std::size_t original_size;
};

extern const EmbeddedAsset kEmbeddedAssets[];
extern const std::size_t kEmbeddedAssetCount;

const EmbeddedAsset* find_embedded_asset(const std::string& path);
// Decompressed bytes, or nullopt when the stream is corrupt.
std::optional<std::string> decompress_asset(const EmbeddedAsset& asset);

}  // namespace tovek::launcher
