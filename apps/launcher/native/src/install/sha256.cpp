/*
 * Computes SHA-256 digests through OpenSSL and checks files against an expected digest text. The
 * file check reads block by block into one hash object, so memory use does not grow with file
 * size, and reports progress on the way.
 */
#include "install/sha256.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "install/layout.h"

namespace tovek::launcher {

struct Sha256::Ctx {
  EVP_MD_CTX* md = nullptr;
  ~Ctx() { EVP_MD_CTX_free(md); }
};

Sha256::Sha256() : ctx_(std::make_unique<Ctx>()) {
  ctx_->md = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx_->md, EVP_sha256(), nullptr);
}
// Defaulted here and not in the header because unique_ptr needs the complete Ctx type to delete
// it.
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(const void* data, std::size_t size) {
  EVP_DigestUpdate(ctx_->md, data, size);
}

std::string Sha256::finish_hex() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx_->md, digest, &len);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < len; ++i) {
    // High half first: byte 0xAF gives "af", and the 32 digest bytes give 64 digits.
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 15];
  }
  return out;
}

bool digest_text_matches(std::string_view actual, std::string_view expected) {
  if (actual.size() != expected.size()) return false;
  for (std::size_t i = 0; i < actual.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
    if (lower(actual[i]) != lower(expected[i])) return false;
  }
  return true;
}

Result<Unit> verify_file_sha256(const std::string& path, const std::string& expected,
                                ProgressThrottle* progress) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Error{install_internal::io_error_text(errno)};
  struct stat st {};
  // When fstat fails the total is 0, which progress treats as unknown; hashing goes on regardless.
  uint64_t total = ::fstat(fd, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  Sha256 sha;
  std::vector<char> buf(1 << 20);
  uint64_t done = 0;
  if (progress) progress->report("verifying", 0, total);
  for (;;) {
    ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved first, because close() may overwrite errno.
      int err = errno;
      ::close(fd);
      return Error{install_internal::io_error_text(err)};
    }
    if (n == 0) break;
    sha.update(buf.data(), static_cast<std::size_t>(n));
    done += static_cast<uint64_t>(n);
    if (progress) progress->report("verifying", done, total);
  }
  ::close(fd);
  // Forced, since the last block often falls within the throttle's interval and its update would
  // be dropped. It is sent before the comparison, so a mismatch also follows a completed count.
  if (progress) progress->report("verifying", done, total, 0, 1, true);
  if (!digest_text_matches(sha.finish_hex(), expected))
    return Error{"Checksum mismatch for " + display_path(path) + "."};
  return Unit{};
}

}  // namespace tovek::launcher
