// install-bench: installs the release described by a manifest file into the data root named by
// the environment (XDG_DATA_HOME / TOVEK_GAME_DIR) and prints one JSON line with the wall time
// in seconds, the peak resident set size in KiB and the outcome.
#include <sys/resource.h>

#include <boost/json.hpp>
#include <chrono>
#include <iostream>

#include "fixtures.h"
#include "install/installer.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: install-bench MANIFEST.json\n";
    return 2;
  }
  using namespace tovek::launcher;
  auto manifest = decode_release_manifest_text(tovek::fixtures::read_file(argv[1]));
  if (!manifest) {
    std::cerr << manifest.error() << "\n";
    return 1;
  }
  uint64_t events = 0;
  InstallOptions options;
  options.progress = [&](const InstallProgress&) { ++events; };
  auto start = std::chrono::steady_clock::now();
  auto result = install_game_update_blocking(*manifest, options);
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  boost::json::object out{{"ok", result.ok()},
                          {"wallSeconds", wall},
                          {"peakRssKiB", usage.ru_maxrss},
                          {"progressEvents", events}};
  if (!result) out["error"] = result.error();
  std::cout << boost::json::serialize(out) << std::endl;
  return result ? 0 : 1;
}
