/*
 * Streams HTTP bodies through a caller's sink and builds the game archive out of one or more such
 * transfers. In http_get_streaming, libcurl calls on_body, which checks the status once and then
 * hands each block to the sink; the sink built by fetch_part hashes the block, appends it to the
 * ArchiveFile and reports progress. download_game_archive runs the parts one after another,
 * because each is appended where the previous one ended and all chunks feed one running digest.
 * The file must be closed before its final check, which opens it again by path.
 */
#include "install/download.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>

#include "core/logs.h"
#include "install/layout.h"
#include "install/sha256.h"

namespace tovek::launcher {

using install_internal::io_error_text;

std::string http_status_text(long code) {
  static const std::pair<long, const char*> reasons[] = {
      {100, "Continue"}, {101, "Switching Protocols"}, {200, "OK"}, {201, "Created"},
      {202, "Accepted"}, {203, "Non Authoritative Information"}, {204, "No Content"},
      {205, "Reset Content"}, {206, "Partial Content"}, {300, "Multiple Choices"},
      {301, "Moved Permanently"}, {302, "Found"}, {303, "See Other"}, {304, "Not Modified"},
      {305, "Use Proxy"}, {307, "Temporary Redirect"}, {308, "Permanent Redirect"},
      {400, "Bad Request"}, {401, "Unauthorized"}, {402, "Payment Required"},
      {403, "Forbidden"}, {404, "Not Found"}, {405, "Method Not Allowed"},
      {406, "Not Acceptable"}, {407, "Proxy Authentication Required"}, {408, "Request Timeout"},
      {409, "Conflict"}, {410, "Gone"}, {411, "Length Required"}, {412, "Precondition Failed"},
      {413, "Payload Too Large"}, {414, "URI Too Long"}, {415, "Unsupported Media Type"},
      {416, "Range Not Satisfiable"}, {417, "Expectation Failed"}, {418, "I'm a teapot"},
      {421, "Misdirected Request"}, {422, "Unprocessable Entity"}, {423, "Locked"},
      {424, "Failed Dependency"}, {426, "Upgrade Required"}, {428, "Precondition Required"},
      {429, "Too Many Requests"}, {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"}, {500, "Internal Server Error"},
      {501, "Not Implemented"}, {502, "Bad Gateway"}, {503, "Service Unavailable"},
      {504, "Gateway Timeout"}, {505, "HTTP Version Not Supported"},
      {506, "Variant Also Negotiates"}, {507, "Insufficient Storage"}, {508, "Loop Detected"},
      {510, "Not Extended"}, {511, "Network Authentication Required"}};
  for (const auto& [c, text] : reasons)
    if (c == code) return std::to_string(code) + " " + text;
  return std::to_string(code);
}

namespace {

// State shared between one http_get_streaming call and its on_body callbacks. The pointers borrow
// the caller's objects, which outlive the transfer because curl_easy_perform blocks until it is
// over.
struct Transfer {
  CURL* curl = nullptr;
  const BodySink* sink = nullptr;
  const std::function<void(std::optional<uint64_t>)>* on_length = nullptr;
  bool started = false;
  bool discard = false;  // non-2xx: the body is not ours to keep
  std::optional<std::string> sink_error;
  long* status_out = nullptr;  // set before the first byte reaches the sink
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  // The status and length are known only once the headers are in, so this work waits for the first
  // body block. A response with an empty body never gets here, and on_length is then not called.
  if (!t->started) {
    t->started = true;
    long code = 0;
    curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &code);
    t->discard = code < 200 || code > 299;
    if (t->status_out) *t->status_out = code;
    if (!t->discard && t->on_length && *t->on_length) {
      // libcurl leaves -1 here when the server announced no length, for instance with a chunked
      // response; that becomes nullopt.
      curl_off_t length = -1;
      curl_easy_getinfo(t->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
      (*t->on_length)(length >= 0 ? std::optional<uint64_t>(static_cast<uint64_t>(length))
                                  : std::nullopt);
    }
  }
  // Claiming the bytes as consumed lets the transfer end normally, so the caller sees the status
  // and not a write error.
  if (t->discard) return n;
  if (auto err = (*t->sink)(data, n)) {
    // Kept here because libcurl itself would report only a generic write error for the aborted
    // transfer.
    t->sink_error = std::move(err);
    return CURL_WRITEFUNC_ERROR;
  }
  return n;
}

// Frees the handle on every return path; curl_easy_cleanup accepts the null left by a failed init.
struct CurlHandle {
  CURL* h = curl_easy_init();
  ~CurlHandle() { curl_easy_cleanup(h); }
};

// The archive file: sequential writes with a cut-back point.
class ArchiveFile {
 public:
  explicit ArchiveFile(int fd) : fd_(fd) {}
  ~ArchiveFile() { close(); }
  ArchiveFile(const ArchiveFile&) = delete;
  ArchiveFile& operator=(const ArchiveFile&) = delete;

  // Loops because write(2) may take only part of the buffer. size_ grows with each partial write,
  // so after an error it still counts what reached the file, and cut_back can remove it.
  std::optional<std::string> write_all(const char* p, std::size_t n) {
    while (n > 0) {
      ssize_t w = ::write(fd_, p, n);
      if (w < 0) {
        if (errno == EINTR) continue;
        return io_error_text(errno);
      }
      p += w;
      n -= static_cast<std::size_t>(w);
      size_ += static_cast<uint64_t>(w);
    }
    return std::nullopt;
  }
  uint64_t size() const { return size_; }
  // Drops everything written after `offset` (best effort: the error that led here matters more).
  void cut_back(uint64_t offset) {
    // ftruncate does not move the file position. Without the seek the next write would land at the
    // old offset and leave a gap of zeros. size_ changes only if both calls succeed.
    if (::ftruncate(fd_, static_cast<off_t>(offset)) == 0 &&
        ::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) >= 0)
      size_ = offset;
  }
  std::optional<std::string> close() {
    if (fd_ < 0) return std::nullopt;
    int rc = ::close(fd_);
    // Cleared before the result is checked, so the destructor cannot close the same descriptor
    // number again after another thread may have been given it.
    fd_ = -1;
    if (rc != 0) return io_error_text(errno);
    return std::nullopt;
  }

 private:
  int fd_;
  uint64_t size_ = 0;
};

// One file of the archive (a chunk, or the whole archive) appended to `file`. On any failure the
// file is cut back to where this part began.
Result<Unit> fetch_part(const std::string& url, ArchiveFile& file, Sha256* part_digest,
                        Sha256* running_digest, const std::function<void(uint64_t)>& on_bytes,
                        const std::function<void(std::optional<uint64_t>)>& on_length,
                        InstallControl* control) {
  uint64_t start = file.size();
  BodySink sink = [&](const char* data, std::size_t n) -> std::optional<std::string> {
    // Waiting inside the callback holds up the transfer itself, since libcurl reads no further
    // until the sink returns.
    if (control && !control->wait_while_paused()) return std::string(kInstallCancelledText);
    if (part_digest) part_digest->update(data, n);
    // The running digest cannot be rewound when the file is cut back, so after a failed part it no
    // longer matches the file and the caller has to give up the whole download.
    if (running_digest) running_digest->update(data, n);
    if (auto err = file.write_all(data, n)) return err;
    on_bytes(n);
    return std::nullopt;
  };
  auto r = http_get_streaming(url, sink, on_length);
  if (!r) file.cut_back(start);
  return r;
}

}  // namespace

Result<Unit> http_get_streaming(const std::string& url, const BodySink& sink,
                                const std::function<void(std::optional<uint64_t>)>& on_length,
                                uint64_t range_from, long* status, long buffer_bytes) {
  static std::once_flag curl_init;
  // Downloads may start on several threads at once, and libcurl's global setup must run once
  // before any handle is created.
  std::call_once(curl_init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  CurlHandle handle;
  if (!handle.h) return Error{"Could not create an HTTP client"};
  CURL* c = handle.h;
  char errbuf[CURL_ERROR_SIZE] = {0};
  Transfer t{c, &sink, &on_length};
  t.status_out = status;
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // Keeps libcurl from using signals for timeouts, which is unsafe in a process with several
  // threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_BUFFERSIZE, buffer_bytes);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  const std::string range = std::to_string(range_from) + "-";
  // An offset of 1000 gives "1000-", from byte 1000 to the end. For 0 no range is sent, so a plain
  // 200 is the normal answer.
  if (range_from > 0) curl_easy_setopt(c, CURLOPT_RANGE, range.c_str());
  CURLcode rc = curl_easy_perform(c);
  long code = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &code);
  // Set again for responses without a body, where on_body never ran; stays 0 if no response
  // arrived.
  if (status) *status = code;
  // Checked before rc, which is also an error when the sink aborts; otherwise the cancel text
  // would be hidden behind a transport message.
  if (t.sink_error) return Error{*t.sink_error};
  if (rc != CURLE_OK) {
    // A status error wins over a transport error that came after the status line.
    if (code != 0 && (code < 200 || code > 299))
      return Error{"Download failed with status " + http_status_text(code) + " for " + url};
    std::string detail = errbuf[0] ? std::string(errbuf) : curl_easy_strerror(rc);
    return Error{"error sending request for url (" + url + "): " + detail};
  }
  // libcurl counts a completed 404 as a success, so the status needs its own check.
  if (code < 200 || code > 299)
    return Error{"Download failed with status " + http_status_text(code) + " for " + url};
  return Unit{};
}

Result<Unit> download_game_archive(const ReleaseArtifact& artifact, const std::string& archive_path,
                                   ProgressThrottle* progress, InstallControl* control) {
  int fd = ::open(archive_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return Error{io_error_text(errno)};
  ArchiveFile file(fd);

  const std::vector<ReleaseArtifactChunk> chunks = chunks_in_order(artifact);
  const uint32_t chunk_count = chunks.empty() ? 1 : static_cast<uint32_t>(chunks.size());

  // The size to show: the manifest's hint, else the chunks' hints, else what servers announce.
  uint64_t total = expected_archive_bytes(artifact);
  // Fixed before any transfer, because on_length later overwrites total and a non-zero value would
  // then no longer mean that hints exist.
  const bool total_from_hints = total != 0;
  uint32_t current = 0;
  auto on_bytes = [&](uint64_t) {
    // The total is raised to the bytes received when a hint was too small: with a hint of 100 and
    // 120 bytes written, 120 of 120 is shown.
    if (progress)
      progress->report("downloading", file.size(), std::max(total, file.size()), current,
                       chunk_count);
  };
  auto on_length = [&](std::optional<uint64_t> length) {
    // Without hints, assume the remaining chunks are as large as this one (all but the last
    // chunk have one size); exact for an archive in one piece.
    if (!total_from_hints && length) total = file.size() + *length * (chunk_count - current);
  };
  if (progress) progress->report("downloading", 0, total, 0, chunk_count);

  if (!chunks.empty()) {
    Sha256 running;
    for (uint32_t i = 0; i < chunks.size(); ++i) {
      const ReleaseArtifactChunk& chunk = chunks[i];
      current = i;
      Sha256 part;
      uint64_t start = file.size();
      auto r = fetch_part(chunk.url, file, &part, &running, on_bytes, on_length, control);
      if (!r) return Error{r.error()};
      if (!digest_text_matches(part.finish_hex(), chunk.sha256)) {
        // fetch_part cuts back only its own failures; a transfer that completed with the wrong
        // content has to be removed here.
        file.cut_back(start);
        return Error{"Chunk " + std::to_string(chunk.index) + " failed checksum verification."};
      }
    }
    // Chunks can each match their own digest and still not add up to the artifact, for example
    // when one is absent from the list.
    if (!digest_text_matches(running.finish_hex(), artifact.sha256))
      return Error{"Downloaded game archive failed checksum verification."};
  } else {
    // No digests are computed on the way; the check of the finished file below covers this case.
    auto r = fetch_part(artifact.url, file, nullptr, nullptr, on_bytes, on_length, control);
    if (!r) return Error{r.error()};
  }
  // Closed explicitly because a write error may surface only at close, and the destructor would
  // drop it.
  if (auto err = file.close()) return Error{*err};
  if (progress)
    progress->report("downloading", file.size(), file.size(), chunk_count - 1, chunk_count, true);

  append_launcher_log("download complete; verifying checksum");
  // Reads the bytes back from the file, whereas the digests above cover only what was received in
  // memory.
  auto verified = verify_file_sha256(archive_path, artifact.sha256, progress);
  if (!verified) return verified;
  append_launcher_log("checksum verified");
  return Unit{};
}

}  // namespace tovek::launcher
