// install-bench: installs the release described by a manifest file into the data root named by
// the environment (XDG_DATA_HOME / TOVEK_GAME_DIR) and prints one JSON line with the wall time
// in seconds, the peak resident set size in KiB and the outcome.
//
//   install-bench MANIFEST.json     install
//   install-bench --repair          repair the installed game (repaired files, downloaded bytes)
#include <sys/resource.h>

#include <boost/json.hpp>
#include <chrono>
#include <fstream>
#include <iostream>

#include "fixtures.h"
#include "install/delta.h"
#include "install/installer.h"

// This process's own peak: VmHWM of its memory since exec. getrusage's maxrss would also carry
// the peak of the parent that started it (kept across fork and exec).
long peak_rss_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: install-bench MANIFEST.json | --repair\n";
    return 2;
  }
  using namespace tovek::launcher;
  if (std::string(argv[1]) == "--repair") {
    auto start = std::chrono::steady_clock::now();
    auto report = repair_installed_game(nullptr, &GAME_INSTALL_CONTROL);
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    boost::json::object out{{"ok", report.ok()}, {"wallSeconds", wall}};
    if (report) {
      out["repaired"] = report->repaired;
      out["downloadedBytes"] = report->downloaded_bytes;
    } else {
      out["error"] = report.error();
    }
    std::cout << boost::json::serialize(out) << std::endl;
    return report ? 0 : 1;
  }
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
  boost::json::object out{{"ok", result.ok()},
                          {"wallSeconds", wall},
                          {"peakRssKiB", peak_rss_kib()},
                          {"progressEvents", events}};
  if (!result) out["error"] = result.error();
  std::cout << boost::json::serialize(out) << std::endl;
  return result ? 0 : 1;
}
