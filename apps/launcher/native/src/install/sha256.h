// Incremental SHA-256 (OpenSSL) and digest-text comparison.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "core/result.h"
#include "install/progress.h"

namespace tovek::launcher {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;

  void update(const void* data, std::size_t size);
  // 64 lower-case hex digits. The object must not be updated afterwards.
  std::string finish_hex();

 private:
  struct Ctx;
  std::unique_ptr<Ctx> ctx_;
};

// Equal length and equal up to ASCII letter case.
bool digest_text_matches(std::string_view actual, std::string_view expected);

// Streams the file through SHA-256. Errors: the OS's text, or "Checksum mismatch for PATH." with
// the path rendered for display. Reports "verifying" progress when given a throttle.
Result<Unit> verify_file_sha256(const std::string& path, const std::string& expected,
                                ProgressThrottle* progress = nullptr);

}  // namespace tovek::launcher
