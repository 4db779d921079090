// The release manifest as the installer reads it, and the choice of the game artifact.
//
// Only the keys the installer needs are decoded; every other key (launcherVersion, notes,
// signature, ...) is ignored so the service may add fields freely. A missing required key or a
// value of the wrong JSON type is a decoding error. `sizeBytes` is read leniently and only as a
// hint for progress reporting: a missing or odd value never fails decoding.
#pragma once

#include <boost/json/fwd.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace tovek::launcher {

struct ReleaseArtifactChunk {
  uint32_t index = 0;
  std::string url;
  std::string sha256;
  std::optional<uint64_t> size_bytes;  // progress hint only
};

// The optional "contentIndex" member of a game artifact: where the build's content index and its
// chunk files lie (see install/content_index.h). Read leniently: a member of another shape is
// ignored as if absent, and the archive is installed as before.
struct ContentIndexRef {
  std::string url;
  std::string sha256;
  std::string chunks_url;  // folder address; a chunk is chunks_url + "<sha256>.zst"
  std::optional<uint64_t> size_bytes;
};

struct ReleaseArtifact {
  std::string platform;
  std::string kind;
  std::string url;
  std::string sha256;
  std::optional<std::string> archive_format;
  std::vector<ReleaseArtifactChunk> chunks;  // empty: fetch `url` in one piece
  std::optional<uint64_t> size_bytes;        // progress hint only
  std::optional<ContentIndexRef> content_index;
};

struct ReleaseManifest {
  std::string game_version;
  std::vector<ReleaseArtifact> artifacts;
};

// Decodes an already parsed manifest. Errors read like "missing field `gameVersion`" or
// "invalid type for `artifacts[0].chunks[1].index`: expected u32".
Result<ReleaseManifest> decode_release_manifest(const boost::json::value& value);

// Parses and decodes manifest text, additionally refusing any object with a duplicated key
// (a parsed value has already lost the duplicates).
Result<ReleaseManifest> decode_release_manifest_text(std::string_view text);

// Empty when no object in `text` repeats a key, else "duplicate field `NAME`". Also fails on text
// that is not JSON. Lets the bridge refuse duplicates in a whole request before it is parsed into
// a value.
std::optional<std::string> find_duplicate_json_key(std::string_view text);

// The platform the native installer takes artifacts for.
inline constexpr std::string_view kGamePlatform = "linux";

struct SelectedArtifact {
  const ReleaseArtifact* artifact;
  std::string format;  // archiveFormat, or "tar.gz" when absent
};

// The first artifact with kind "game" and platform "linux" (exact, case-sensitive), in array
// order; else "No game artifact for linux".
Result<SelectedArtifact> select_game_artifact(const ReleaseManifest& manifest);

// The archive's size from the manifest's hints: `sizeBytes`, else the sum of the chunks'
// `sizeBytes` when every chunk has one, else 0 (unknown).
uint64_t expected_archive_bytes(const ReleaseArtifact& artifact);

// The chunks in ascending `index`; equal indexes keep their array order.
std::vector<ReleaseArtifactChunk> chunks_in_order(const ReleaseArtifact& artifact);

}  // namespace tovek::launcher
