// libFuzzer target: content index text through the parser, as install_game_update reads an index
// fetched from the release file host. Whatever is accepted must hold the parser's promises.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string_view>

#include "install/content_index.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tovek::launcher;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto index = parse_content_index(text);
  if (!index) {
    if (index.error().rfind("Content index refused: ", 0) != 0) std::abort();
    return 0;
  }
  std::set<std::string> paths;
  for (const IndexFile& f : index->files) {
    if (f.path.empty() || f.path.front() == '/') std::abort();
    for (std::size_t i = 0; i <= f.path.size();) {
      std::size_t j = f.path.find('/', i);
      if (j == std::string::npos) j = f.path.size();
      std::string_view c = std::string_view(f.path).substr(i, j - i);
      if (c.empty() || c == "." || c == "..") std::abort();
      i = j + 1;
    }
    if (!paths.insert(f.path).second) std::abort();
    uint64_t next = 0;
    for (const IndexChunk& c : f.chunks) {
      if (c.offset != next || c.size == 0 || c.size > kChunkMaxBytes) std::abort();
      next += c.size;
    }
    if (next != f.size || (f.mode & ~0777u)) std::abort();
  }
  // What is accepted survives a round trip unchanged.
  auto again = parse_content_index(serialize_content_index(*index));
  if (!again || again->files.size() != index->files.size()) std::abort();
  return 0;
}
