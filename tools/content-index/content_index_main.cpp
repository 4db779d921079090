// tovek-content-index: writes the content index of a game build and its chunk files, for
// tools/publish-release.
//
//   tovek-content-index --game-dir DIR --chunks-dir DIR --version V --out FILE [--level N]
//
// Chunks already present in the chunks folder (from earlier releases) are kept as they are.
// Prints one JSON object: {"sha256", "sizeBytes", "files", "chunks", "storedBytes"} of the index
// written to FILE. Exits 1 with a message on standard error when anything fails; a build holding
// links or other special files cannot be indexed (exit 2), and is published without an index.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <string>

#include "install/content_index.h"
#include "install/sha256.h"

using namespace tovek::launcher;

int main(int argc, char** argv) {
  std::string game_dir, chunks_dir, version, out;
  int level = 3;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string k = argv[i];
    if (k == "--game-dir")
      game_dir = argv[i + 1];
    else if (k == "--chunks-dir")
      chunks_dir = argv[i + 1];
    else if (k == "--version")
      version = argv[i + 1];
    else if (k == "--out")
      out = argv[i + 1];
    else if (k == "--level")
      level = std::atoi(argv[i + 1]);
    else {
      std::fprintf(stderr, "tovek-content-index: unknown option %s\n", k.c_str());
      return 1;
    }
  }
  if (game_dir.empty() || chunks_dir.empty() || version.empty() || out.empty()) {
    std::fprintf(
        stderr,
        "usage: tovek-content-index --game-dir DIR --chunks-dir DIR --version V --out FILE\n");
    return 1;
  }
  auto index = build_content_index(game_dir, chunks_dir, version, level);
  if (!index) {
    std::fprintf(stderr, "tovek-content-index: %s\n", index.error().c_str());
    return index.error().find("is not a regular file") != std::string::npos ? 2 : 1;
  }
  std::string text = serialize_content_index(*index);
  {
    std::string tmp = out + ".tmp";
    std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
    f << text;
    f.close();
    if (!f || std::rename(tmp.c_str(), out.c_str()) != 0) {
      std::fprintf(stderr, "tovek-content-index: cannot write %s: %s\n", out.c_str(),
                   std::strerror(errno));
      return 1;
    }
  }
  Sha256 sha;
  sha.update(text.data(), text.size());
  std::set<std::string> distinct;
  uint64_t stored = 0, chunks = 0;
  for (const auto& f : index->files)
    for (const auto& c : f.chunks) {
      ++chunks;
      if (distinct.insert(c.sha256).second) stored += c.stored;
    }
  std::printf(
      "{\"sha256\":\"%s\",\"sizeBytes\":%zu,\"files\":%zu,\"chunks\":%llu,\"storedBytes\":%llu}\n",
      sha.finish_hex().c_str(), text.size(), index->files.size(),
      static_cast<unsigned long long>(chunks), static_cast<unsigned long long>(stored));
  return 0;
}
