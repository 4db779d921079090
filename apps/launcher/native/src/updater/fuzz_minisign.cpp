// libFuzzer target: minisign public keys and signatures as the updater reads them. The first byte
// picks the parser; the rest is the text (a key file, a signature file, or base64 of either).
// Signatures are checked against the development key over a small file, so the parser runs on
// every part of the signature text.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "updater/minisign.h"

namespace {

// The development key of the updater's tests (fixtures/updater-dev.pub).
constexpr const char* kDevKey =
    "untrusted comment: minisign public key D8E963D7BE0709FD\n"
    "RWT9CQe+12Pp2CAJynA20NRpnbXvhpUfDQ4fcCEWR4LzZBlbquIw6ta6\n";

std::string signed_file() {
  static const std::string path = [] {
    std::string p = (std::filesystem::temp_directory_path() /
                     ("tovek-fuzz-minisign-" + std::to_string(::getpid())))
                        .string();
    std::ofstream(p) << "launcher update payload\n";
    return p;
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tovek::launcher;
  if (size == 0) return 0;
  std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] & 1) {
    auto key = parse_minisign_public_key(text);
    if (!key && key.error().empty()) std::abort();
    (void)decode_base64(text);
    return 0;
  }
  static const auto key = parse_minisign_public_key(kDevKey);
  if (!key) std::abort();
  auto verified = verify_minisign_file(*key, text, signed_file());
  if (!verified && verified.error().empty()) std::abort();
  return 0;
}
