// libFuzzer target: release manifest text through the decoder and the artifact choice, as the
// install_game_update command reads a manifest handed over by the page.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "install/manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tovek::launcher;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)find_duplicate_json_key(text);
  auto manifest = decode_release_manifest_text(text);
  if (!manifest) {
    if (manifest.error().empty()) std::abort();  // every refusal says why
    return 0;
  }
  auto selected = select_game_artifact(*manifest);
  if (!selected) return 0;
  const ReleaseArtifact& artifact = *selected->artifact;
  if (artifact.kind != "game" || artifact.platform != kGamePlatform) std::abort();
  auto chunks = chunks_in_order(artifact);
  if (chunks.size() != artifact.chunks.size()) std::abort();
  for (size_t i = 1; i < chunks.size(); ++i) {
    if (chunks[i - 1].index > chunks[i].index) std::abort();
  }
  return 0;
}
