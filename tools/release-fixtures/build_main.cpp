// release-fixtures: builds a game release in a folder a file server can serve.
//
//   release-fixtures --out DIR --base-url URL [--payload-bytes N] [--chunk-bytes N]
//                    [--version V]
//
// Writes DIR/releases/V/game/linux-x64/tovek-game-linux-x64.tar.gz (an executable
// "Tovek.x86_64" and N pseudo-random bytes), its chunks ".part000", ... when --chunk-bytes is
// given, and DIR/manifest.json: a release manifest whose URLs start with URL.
#include <boost/json.hpp>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>

#include "fixtures.h"

namespace json = boost::json;
using namespace tovek::fixtures;

// Parses the options, then builds outwards from the archive: the tarball first, then its hash,
// size and optional chunks, and finally the manifest that describes them. The exit status is 2 for
// an unknown option or a missing --out or --base-url, and 1 when a build step throws.
int main(int argc, char** argv) {
  std::string out, base_url, version = "0.2.3";
  // Both are in bytes, so the default payload is 1,048,576. A chunk size of zero means no chunks.
  uint64_t payload = 1 << 20, chunk_bytes = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string k = argv[i], v = argv[i + 1];
    if (k == "--out") out = v;
    else if (k == "--base-url") base_url = v;
    else if (k == "--payload-bytes") payload = std::stoull(v);
    else if (k == "--chunk-bytes") chunk_bytes = std::stoull(v);
    else if (k == "--version") version = v;
    else {
      std::cerr << "unknown option " << k << "\n";
      return 2;
    }
  }
  if (out.empty() || base_url.empty()) {
    std::cerr << "usage: release-fixtures --out DIR --base-url URL [--payload-bytes N] "
                 "[--chunk-bytes N] [--version V]\n";
    return 2;
  }
  try {
    // The leading slash lets one string extend both the output folder and the base URL, so a
    // server rooted at --out finds the files under their URLs. --base-url is therefore given
    // without a trailing slash.
    std::string rel = "/releases/" + version + "/game/linux-x64";
    std::filesystem::create_directories(out + rel);
    std::string archive = out + rel + "/tovek-game-linux-x64.tar.gz";
    write_large_game_tar_gz(archive, payload);
    // Hash and size are read back from the file, so the archive must be complete by now;
    // write_large_game_tar_gz closes it before returning.
    json::object artifact{{"platform", "linux"},
                          {"kind", "game"},
                          {"url", base_url + rel + "/tovek-game-linux-x64.tar.gz"},
                          {"sha256", sha256_file_hex(archive)},
                          {"sizeBytes", std::filesystem::file_size(archive)},
                          {"archiveFormat", "tar.gz"}};
    json::array chunks;
    // split_into_chunks needs a size above zero to advance through the archive. Without chunks the
    // manifest still carries an empty array.
    if (chunk_bytes > 0) {
      for (const ChunkFile& c : split_into_chunks(archive, out + rel, chunk_bytes))
        chunks.push_back(json::object{{"index", c.index},
                                      {"url", base_url + rel + "/" + c.file_name},
                                      {"sha256", c.sha256},
                                      {"sizeBytes", c.size}});
    }
    artifact["chunks"] = chunks;
    json::object manifest{{"launcherVersion", version},
                          {"gameVersion", version},
                          {"minimumLauncherVersion", "0.1.0"},
                          {"minimumGameVersion", "0.1.0"},
                          {"notes", "fixture release"},
                          {"publishedAt", "2026-07-16T01:05:52.140Z"},
                          {"artifacts", json::array{artifact}}};
    // Comes last so that an exception in an earlier step leaves no new manifest naming unfinished
    // files.
    write_file(out + "/manifest.json", json::serialize(manifest));
    std::cout << out << "/manifest.json\n";
  } catch (const std::exception& e) {
    std::cerr << "release-fixtures: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
