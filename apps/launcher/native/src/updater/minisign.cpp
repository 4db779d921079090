/*
 * Decodes minisign key and signature texts and checks a file on disk against them with libsodium.
 * Both kinds of text pass through file_text, which unwraps an optional outer base64 layer, and
 * then through lines_of and decode_base64 for the fields inside. The parsed key carries an id that
 * verify_minisign_file compares before it reads the file. Verification then has two stages: the
 * signature over the file, and the global signature that binds the trusted comment to it.
 */
#include "updater/minisign.h"

#include <sodium.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

namespace tovek::launcher {

namespace {

// sodium_init returns 0 on the first call, 1 when already initialised and -1 on failure, so both
// non-negative results count. The static runs it once, even with several threads, and a failure is
// remembered.
bool sodium_ready() {
  static const bool ok = sodium_init() >= 0;
  return ok;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    // getline removes only the '\n'. A '\r' left from CRLF text would become part of the trusted
    // comment and break the global signature check.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

std::string trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  // Blank text must leave here, since substr throws when its start is npos.
  if (b == std::string::npos) return {};
  size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

// The key/signature files may arrive as their text or as base64 of it.
std::string file_text(const std::string& text_or_base64) {
  std::string t = trim(text_or_base64);
  // The prefix holds a space and a colon, which base64 cannot contain, so plain text is not
  // mistaken for the encoded form. Text that is neither is returned as it is, for the caller's
  // format checks to refuse.
  if (t.rfind("untrusted comment:", 0) == 0) return t;
  auto decoded = decode_base64(t);
  return decoded ? *decoded : t;
}

constexpr const char* kUntrusted = "untrusted comment:";
constexpr const char* kTrusted = "trusted comment: ";

}  // namespace

Result<std::string> decode_base64(const std::string& text) {
  if (!sodium_ready()) return Error{"Could not initialise the signature library."};
  std::string t = trim(text);
  // Four characters decode to at most three bytes, and the extra 3 cover a remainder: 56
  // characters get 45 bytes of room for at most 42.
  std::vector<unsigned char> out(t.size() / 4 * 3 + 3);
  size_t len = 0;
  // With no ignore set and no end pointer, libsodium refuses inner whitespace and trailing
  // characters instead of stopping at them.
  if (sodium_base642bin(out.data(), out.size(), t.data(), t.size(), nullptr, &len, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0) {
    return Error{"invalid base64"};
  }
  return std::string(reinterpret_cast<const char*>(out.data()), len);
}

Result<MinisignPublicKey> parse_minisign_public_key(const std::string& text_or_base64) {
  std::string text = file_text(text_or_base64);
  std::string key_line;
  for (const auto& line : lines_of(text)) {
    std::string l = trim(line);
    if (l.empty() || l.rfind(kUntrusted, 0) == 0) continue;
    key_line = l;
    break;
  }
  auto raw = decode_base64(key_line);
  // The length is 2 + 8 + 32 = 42 bytes, which keeps the fixed offsets 2 and 10 below inside the
  // buffer.
  if (key_line.empty() || !raw || raw->size() != 42 || raw->compare(0, 2, "Ed") != 0) {
    return Error{"The update public key is not a valid minisign public key."};
  }
  MinisignPublicKey key;
  std::memcpy(key.key_id.data(), raw->data() + 2, 8);
  std::memcpy(key.key.data(), raw->data() + 10, 32);
  return key;
}

Result<Unit> verify_minisign_file(const MinisignPublicKey& key, const std::string& signature,
                                  const std::string& path) {
  if (!sodium_ready()) return Error{"Could not initialise the signature library."};
  if (trim(signature).empty()) return Error{"The update has no signature."};

  std::vector<std::string> lines = lines_of(file_text(signature));
  // untrusted comment, signature line, trusted comment, global signature
  if (lines.size() < 4 || lines[0].rfind(kUntrusted, 0) != 0 ||
      lines[2].rfind(kTrusted, 0) != 0) {
    return Error{"The update signature is malformed."};
  }
  auto sig = decode_base64(lines[1]);
  auto global = decode_base64(lines[3]);
  // The signature blob is 2 + 8 + 64 = 74 bytes; the global signature is a bare 64.
  if (!sig || sig->size() != 74 || !global || global->size() != 64) {
    return Error{"The update signature is malformed."};
  }
  const std::string algorithm = sig->substr(0, 2);
  if (algorithm != "ED" && algorithm != "Ed") {
    return Error{"The update signature uses an unsupported algorithm."};
  }
  // The id only gives a clearer error for the wrong key. The proof is the signature check further
  // down.
  if (std::memcmp(sig->data() + 2, key.key_id.data(), 8) != 0) {
    return Error{"The update was signed with a different key."};
  }
  const auto* sig_bytes = reinterpret_cast<const unsigned char*>(sig->data() + 10);

  std::ifstream in(path, std::ios::binary);
  if (!in) return Error{"Could not read the downloaded update."};
  std::vector<unsigned char> message;
  if (algorithm == "ED") {
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
    std::vector<char> buf(1 << 16);
    // Hashing in 64 KiB pieces keeps memory use constant. The last short read sets the stream's
    // fail state but still delivers bytes, so gcount decides what is hashed.
    while (in) {
      in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
      if (in.gcount() > 0) {
        crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(buf.data()),
                                  static_cast<unsigned long long>(in.gcount()));
      }
    }
    if (in.bad()) return Error{"Could not read the downloaded update."};
    message.resize(crypto_generichash_BYTES_MAX);
    crypto_generichash_final(&state, message.data(), message.size());
  } else {
    // The legacy form signs the file's own bytes, so the whole file has to be held in memory.
    message.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) return Error{"Could not read the downloaded update."};
  }
  if (crypto_sign_verify_detached(sig_bytes, message.data(), message.size(), key.key.data()) !=
      0) {
    return Error{"The update signature does not match the downloaded file."};
  }

  // The signed text starts after the prefix and its space, and has no line ending. Any change to
  // it, even trimming, makes the next check fail.
  std::string trusted_comment = lines[2].substr(std::strlen(kTrusted));
  std::string signed_global(sig->data() + 10, 64);
  signed_global += trusted_comment;
  if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(global->data()),
                                  reinterpret_cast<const unsigned char*>(signed_global.data()),
                                  signed_global.size(), key.key.data()) != 0) {
    return Error{"The update signature's trusted comment does not verify."};
  }
  return Unit{};
}

}  // namespace tovek::launcher
