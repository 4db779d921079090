/*
 * Looks up UI files in the compiled-in table by exact path and unpacks them whole into memory on
 * each call.
 */
#include "app/embedded_assets.h"

#include <brotli/decode.h>

#include <cstring>

namespace tovek::launcher {

const EmbeddedAsset* find_embedded_asset(const std::string& path) {
  for (std::size_t i = 0; i < kEmbeddedAssetCount; ++i) {
    if (path == kEmbeddedAssets[i].path) return &kEmbeddedAssets[i];
  }
  return nullptr;
}

std::optional<std::string> decompress_asset(const EmbeddedAsset& asset) {
  std::string out(asset.original_size, '\0');
  size_t size = out.size();
  // `size` enters as the buffer's capacity and leaves as the bytes written, so a short result is
  // caught below.
  auto rc = BrotliDecoderDecompress(asset.size, asset.data, &size,
                                    reinterpret_cast<uint8_t*>(out.data()));
  if (rc != BROTLI_DECODER_RESULT_SUCCESS || size != asset.original_size) return std::nullopt;
  return out;
}

}  // namespace tovek::launcher
