// libFuzzer target: archive extraction into a temporary staging folder. The first byte picks the
// format ("tar.gz" or "zip"); the rest is the archive. Whatever the archive holds, nothing may
// appear outside staging and no link inside it may point out of it.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "install/extract.h"

namespace fs = std::filesystem;

namespace {

const fs::path& root() {
  static const fs::path path = [] {
    std::string pattern = (fs::temp_directory_path() / "tovek-fuzz-extract-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    return fs::path(pattern);
  }();
  return path;
}

bool inside(const fs::path& base, const fs::path& p) {
  auto rel = p.lexically_normal().lexically_relative(base.lexically_normal());
  return !rel.empty() && *rel.begin() != "..";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const fs::path archive = root() / "archive";
  const fs::path staging = root() / "staging";
  std::error_code ec;
  fs::remove_all(staging, ec);
  fs::create_directories(staging);
  {
    std::ofstream out(archive, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data) + 1, static_cast<std::streamsize>(size - 1));
  }
  const std::string format = (data[0] & 1) ? "zip" : "tar.gz";
  (void)tovek::launcher::extract_game_archive(archive.string(), format, staging.string());

  // Only the archive and staging may exist beside each other.
  for (const auto& entry : fs::directory_iterator(root())) {
    if (entry.path() != archive && entry.path() != staging) std::abort();
  }
  // A hard link to the archive (the one outside file) would raise its link count.
  if (fs::hard_link_count(archive) != 1) std::abort();
  for (auto it = fs::recursive_directory_iterator(staging, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_symlink()) continue;
    fs::path target = fs::read_symlink(it->path(), ec);
    if (ec || target.is_absolute() || !inside(staging, it->path().parent_path() / target)) {
      std::abort();
    }
  }
  return 0;
}
